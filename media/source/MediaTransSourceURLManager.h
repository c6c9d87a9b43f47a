#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ClassConstantInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "media/codec/CodecInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "media/source/SourceInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/XStreamInterfaces.h"

#include <vector>

namespace quellar {

// The first node of the playback graph. For each URL it tries the source managers (358) in
// implementation order until one opens it or fails with a final code, keeps the sources that
// opened, forwards control and queries to them and stamps their events with the current request.
class MediaTransSourceURLManager final
    : public LockableObjectBase
    , public SourceURLManagerInterface
    , public MediaSourceManagerInterface
    , public MediaStateInterface
    , public StreamOriginInterface
    , public MediaPositionInterface
    , public SeekCapabilityInterface
    , public CancelInterface
    , public DropAdvisorTargetInterface
    , public MediaClockUserInterface
    , public FastStreamInterface
    , public InputTargetInterface
    , public SourceItemsInterface
    , public BookmarkSourceInterface
    , public SourceParametersInterface
    , public EventSinkInterface
    , public ClassConstantInterface
    , public ClassInfoView<"MediaTransSourceURLManager", SourceURLManagerInterface::kId> {
public:
    // Source codes from -60 to -71 say the URL itself is wrong: no other source is tried.
    static constexpr ResultCode kFirstFinalCode = -71;
    static constexpr ResultCode kLastFinalCode = -60;
    static constexpr ResultCode kPartlyOpened = 14;

    MediaTransSourceURLManager();
    ~MediaTransSourceURLManager() override;

    bool IsComplete() const { return bool(eventStamp_); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetEventTarget(InterfaceView* target) override;
    ResultCode Open(const QuellarUString* url) override;
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode OpenURLs(QuellarSmartArray* urls, InterfaceView* request) override;
    ResultCode SetFailureListener(SourceFailureListenerInterface* listener) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out, InterfaceView* decoderNode,
        InterfaceView* bufferNode) override;
    // This node has neither a splitter nor a source object of its own.
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override;
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;

    Ticks GetDuration() override;
    ResultCode SetPosition(Ticks time, int32_t direction) override;
    Ticks GetPosition() override;

    int32_t CanSeek() override;
    ResultCode Cancel() override;
    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;
    ResultCode SetClock(MediaClockInterface* clock) override;
    int32_t IsFast() override;
    ResultCode Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<FileBookmarkInterface>& GetBookmark(QuellarPtr<FileBookmarkInterface>& out, int32_t force) override;
    ResultCode ApplyBookmark(InterfaceView* bookmark) override;
    ResultCode SetSourceParameters(int32_t minimumSize, int32_t parameterB, const int32_t* level) override;

    ResultCode HandleEvent(InterfaceView* event) override;

    int32_t GetClassConstant() override { return 5000; }

private:
    using SourcePtr = QuellarPtr<MediaSourceManagerInterface>;
    using SourceList = std::vector<SourcePtr>;

    // The outcome of one URL: 0 or more opened, negative the code it failed with.
    ResultCode OpenOne(const QuellarUString* url);
    // Implementation `index` of 358 made ready for this node; null when there is none.
    SourcePtr PrepareSource(int32_t index);
    // Stops and disconnects every source; the caller releases them after unlocking.
    SourceList TakeSources();
    SourceList CopySources();
    void RemoveSource(MediaSourceManagerInterface* source);
    void AppendSourceText(std::u16string& text, MediaSourceManagerInterface* source, InterfaceView* bufferNode,
        int32_t index);
    // The lines of a streaming source: its handler (the current object from then on), its buffer,
    // its splitter, the buffer's overhead over the buffer node's stages and the reception quality.
    void AppendStreamingText(std::u16string& text, StringConstructorInterface& strings,
        MediaSourceManagerInterface& source, InterfaceView* bufferNode, QuellarPtr<>& current);

    // Takes the sources' events and passes them on stamped with the request. An object of its
    // own, so that the sources do not hold the node they belong to.
    class EventStamp;

    SourceList sources_;
    // Set by Cancel and kept until the node is stopped: a caller may cancel from another thread
    // just before its opener calls OpenURLs, and that open must give up as well.
    bool cancelled_ = false;
    int32_t minimumSize_ = 0;
    int32_t parameterB_ = 0x7FFFFFFF;
    int32_t levelParameter_ = 384;
    QuellarPtr<> nextNode_;
    QuellarPtr<SourceFailureListenerInterface> failureListener_;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    QuellarPtr<EventStamp> eventStamp_;
};

} // namespace quellar
