#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/PlatformSignal.h"
#include "media/source/SourceInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <vector>

namespace quellar {

// Interface 569: the size, shape and picture of the first frame a chain end caught.
class FrameGrabInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 569;

    // {0, 0} without a video format.
    virtual Size GetFrameSize() = 0;                                                          // 2
    // The picture aspect ratio of the format; {0, 0} when it carries none.
    virtual Size GetPictureAspect() = 0;                                                      // 3
    virtual QuellarPtr<ImageSurfaceInterface>& GetPicture(QuellarPtr<ImageSurfaceInterface>& out) = 0; // 4

protected:
    using InterfaceView::InterfaceView;
    ~FrameGrabInterface() = default;
};

// One video stream's end of the chain: turns the first frame it accepts into a 32-bit picture and
// refuses every later one. While it blocks, the delivering thread is held after that frame until
// the chain stops, so that nothing overwrites the decoder's output meanwhile.
class ThumbFrameReceiver final
    : public LockableObjectBase
    , public MediaReceiverInterface
    , public MediaStateInterface
    , public FrameGrabInterface {
public:
    ThumbFrameReceiver();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode ConnectTo(MediaOutputConnectInterface* stream);

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    Size GetFrameSize() override;
    Size GetPictureAspect() override;
    QuellarPtr<ImageSurfaceInterface>& GetPicture(QuellarPtr<ImageSurfaceInterface>& out) override;

    bool HasFrame();
    void SetNonBlocking(bool on);

private:
    ResultCode Convert(const uint8_t* data, QuellarPtr<ImageSurfaceInterface>& picture);

    bool gotFrame_ = false;
    bool nonBlocking_ = false;
    QuellarPtr<ImageSurfaceInterface> picture_;
    int32_t state_ = 2;
    QuellarPtr<VideoFormatInterface> format_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<PlatformSignalInterface> pause_;
    QuellarPtr<MediaTypeConstructorInterface> formatConstructor_;
    QuellarPtr<DSTypeConstructorInterface> typeConstructor_;
};

// The last node of the generator's chain: a receiver per video stream, in the order added.
class ThumbFrameSink final
    : public LockableObjectBase
    , public MediaTransNodeInterface
    , public FrameGrabInterface
    , public MediaStateInterface {
public:
    ThumbFrameSink();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // -30 for audio, -1 for any other stream that is not video.
    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface*) override { return NotImplementedStub(); }
    ResultCode Flush() override { return 0; }

    Size GetFrameSize() override;
    Size GetPictureAspect() override;
    QuellarPtr<ImageSurfaceInterface>& GetPicture(QuellarPtr<ImageSurfaceInterface>& out) override;

    // 0 also drops the receivers.
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override { return 0; }

    bool HasFrame();
    void SetNonBlocking(bool on);

private:
    // Held by their main views, which are the receiver views.
    using ReceiverList = std::vector<QuellarPtr<MediaReceiverInterface>>;
    ReceiverList Receivers();
    static ThumbFrameReceiver& Of(const QuellarPtr<MediaReceiverInterface>& view)
    {
        return static_cast<ThumbFrameReceiver&>(*view);
    }

    ReceiverList receivers_;
    bool nonBlocking_ = false;
    QuellarPtr<DSTypeConstructorInterface> typeConstructor_;
};

// Makes a still picture of a stream (561): a private chain opens the URL, seeks to the middle,
// catches the first decoded video frame and hands back the stream's information record with the
// stream's facts, its frame size and the encoded thumbnail.
class QuellarThumbGenerator final
    : public LockableObjectBase
    , public ThumbGeneratorInterface
    , public EventSinkInterface
    , public ClassInfoView<"QuellarThumbGenerator", ThumbGeneratorInterface::kId> {
public:
    // Steps of the chain taken on the calling thread before it is set playing.
    static constexpr int32_t kSynchronousSteps = 300;
    // How long Generate waits for a frame once the chain plays.
    static constexpr uint32_t kFrameWaitMs = 5000;

    QuellarThumbGenerator();
    ~QuellarThumbGenerator() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Cancel() override;
    QuellarPtr<FileInfoInterface>& Generate(QuellarPtr<FileInfoInterface>& out, QuellarUString* url,
        QuellarUString* key) override;
    ResultCode SetSize(const Size* size) override;
    QuellarPtr<ThumbEncoderInterface>& GetEncoder(QuellarPtr<ThumbEncoderInterface>& out) override;

    ResultCode HandleEvent(InterfaceView* event) override;

private:
    ResultCode Open(QuellarUString* url, QuellarUString* key);
    void Close();
    void ReadResults();
    // Both run under the inner lock with a chain whose source opened.
    // The middle of the stream when its length is known; `again`: its start otherwise.
    void SeekToStart(bool again);
    // Steps the stream on the calling thread until a frame arrives; without one, sets the chain
    // playing and leaves `running_` set.
    void CatchFrame();
    static ThumbFrameSink* Sink(const QuellarPtr<MediaTransNodeInterface>& view)
    {
        return static_cast<ThumbFrameSink*>(view.get());
    }

    QuellarPtr<SourceURLManagerInterface> source_;
    QuellarPtr<> decoderNode_;
    QuellarPtr<> converterNode_;
    // The sink's main view.
    QuellarPtr<MediaTransNodeInterface> frameSink_;
    QuellarPtr<ThumbEncoderInterface> encoder_;
    QuellarPtr<FileSettingsManagerInterface> fileSettings_;
    QuellarPtr<LockInterface> callLock_;
    QuellarPtr<PlatformSignalInterface> pause_;
    QuellarPtr<FileInfoInterface> record_;
    bool running_ = false;
    bool cancelled_ = false;
    Size size_ { 256, 192 };
};

} // namespace quellar
