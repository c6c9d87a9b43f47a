#pragma once

#include "kernel/log/StatusRequestInterface.h"
#include "kernel/object/ClassConstantInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/codec/CodecInterfaces.h"
#include "media/stage/XStreamInterfaces.h"

#include <atomic>
#include <vector>

namespace quellar {

// The source of a playback for a URL the file system opens as a byte stream (a recording, or
// «remote::» and a path): the stream, a page cache in front of a stored one, and a
// MediaSimpleSplitterManager reading it. Answers the status request "/splittermanager".
class MediaSplitterManager final
    : public LockableObjectBase
    , public MediaSourceManagerInterface
    , public MediaTransConnectInterface
    , public MediaStateInterface
    , public StreamOriginInterface
    , public StatusTextInterface
    , public MediaPositionInterface
    , public SamplePositionInterface
    , public DropAdvisorTargetInterface
    , public StatusRequestInterface
    , public ClassConstantInterface
    , public CancelInterface
    , public ClassInfoView<"MediaSplitterManager", MediaSourceManagerInterface::kId> {
public:
    static constexpr int32_t kImplementation = 1;

    MediaSplitterManager();
    ~MediaSplitterManager() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Both views' Connect.
    ResultCode Connect(InterfaceView* nextNode) override;
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetEventTarget(InterfaceView* target) override;
    ResultCode Open(const QuellarUString* url) override;
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override;
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override;
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    // An open waiting for the stream's header gives up: the user left before the film came.
    ResultCode Cancel() override;

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    Ticks GetDuration() override;
    ResultCode SetPosition(Ticks time, int32_t direction) override;
    Ticks GetPosition() override;

    int64_t StreamSize();
    ResultCode StreamSeek(int64_t position);
    int64_t StreamPosition();

    int64_t GetSampleCount() override;
    ResultCode SetSamplePosition(int64_t sample) override;
    int64_t GetSamplePosition() override;

    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;

    QuellarPtr<DataBufferInterface>& HandleRequest(QuellarPtr<DataBufferInterface>& out, StatusRequest* request) override;
    QuellarPtr<QuellarSmartArray>& GetRequestPaths(QuellarPtr<QuellarSmartArray>& out) override;

    int32_t GetClassConstant() override { return 5000; }

private:
    using SourceList = std::vector<QuellarPtr<>>;

    // Opens the origin and puts a cache in front of a stored stream.
    ResultCode OpenSourcesLocked();
    // Tries the splitter managers in turn; the refused ones go to `dropped`.
    ResultCode StartInnerLocked(SourceList& dropped);
    // StartInnerLocked again while the source has not yet brought the whole stream header.
    ResultCode StartWhenHeaderArrivesLocked(SourceList& dropped);
    // Empties the source list and hands the inner manager to `dropped`, stopped.
    void CloseLocked(SourceList& sources, QuellarPtr<SplitterManagerInterface>& dropped);
    template<class View>
    QuellarPtr<View> InnerView();

    SeekableStreamAdapter<MediaSplitterManager> seekable_;
    QuellarPtr<QuellarUString> url_;
    QuellarPtr<QuellarUString> origin_;
    SourceList sources_;
    QuellarPtr<SplitterManagerInterface> inner_;
    QuellarPtr<> next_;
    QuellarPtr<EventSinkInterface> eventTarget_;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    // Read without the lock, which the waiting open holds.
    std::atomic<bool> cancelled_ = false;
};

} // namespace quellar
