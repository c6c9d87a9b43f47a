#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"

namespace quellar {

// One stream of a splitter as a graph output: the next node connects its own receiver to it, and
// the splitter manager flushes, disconnects and ends it. The stream keeps delivering to whatever
// receiver is connected.
class SplitterOutput final
    : public LockableObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public BufferingAdviceInterface
    , public StatusTextInterface
    , public SamplePositionInterface
    , public MediaTransConnectInterface {
public:
    // `typeClass` is QuellarMediaOps' class of the stream's type (1 video, 2 audio). `fast`: the
    // source is flagged fast, so an audio stream needs no buffer stage.
    SplitterOutput(QuellarPtr<XSplitterStreamInterface> stream, int32_t typeClass, bool fast);

    static SplitterOutput* From(const QuellarPtr<MediaOutputConnectInterface>& view)
    {
        return static_cast<SplitterOutput*>(view.get());
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Null only disconnects (0); a refused connection leaves none.
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    int32_t GetBufferingAdvice() override { return fast_ && isAudio_ ? 0 : 1; }
    int32_t Reserved3() override { return 1; }

    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    int64_t GetSampleCount() override;
    ResultCode SetSamplePosition(int64_t sample) override;
    int64_t GetSamplePosition() override;

    // The node the output is handed to.
    ResultCode Connect(InterfaceView* nextNode) override { return SetNextNode(nextNode); }
    ResultCode SetNextNode(InterfaceView* node);

    void Flush();
    void Disconnect();
    // Hands the receiver one empty end-of-stream sample, then disconnects it; the Receive result.
    ResultCode EndOfStream();

    bool IsVideo() const { return isVideo_; }
    XSplitterStreamInterface* stream() const { return stream_.get(); }

private:
    // Takes the receiver away, so that the end sample and the disconnection reach it once.
    void TakeReceiver(QuellarPtr<MediaReceiverInterface>& receiver, QuellarPtr<MediaTransNodeInterface>& node);
    // Clears the stream's connection, disconnects the receiver and removes it from the node.
    void Release(MediaReceiverInterface* receiver, MediaTransNodeInterface* node);
    QuellarPtr<SamplePositionInterface> ReceiverPosition();

    const QuellarPtr<XSplitterStreamInterface> stream_;
    const QuellarPtr<MediaOutputConnectInterface> streamOutput_;
    const bool fast_;
    const bool isAudio_;
    const bool isVideo_;
    QuellarPtr<MediaReceiverInterface> receiver_;
    QuellarPtr<MediaTransNodeInterface> node_;
    int64_t frames_ = 0;
};

} // namespace quellar
