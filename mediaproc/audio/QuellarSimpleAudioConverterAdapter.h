#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "mediaproc/audio/AudioConverterInterfaces.h"

namespace quellar {

// Puts one PCM converter into the pipeline as a stage: collects the received bytes into whole
// blocks of the size the converter wants, converts all whole blocks of a sample with one call into
// one buffer of the downstream (lent through a destination allocator) and passes it on, its start
// time moved back by the bytes carried over from the previous sample. Fed by one thread at a time.
class QuellarSimpleAudioConverterAdapter final
    : public LockableObjectBase
    , public AudioConverterAdapterInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public StatusTextInterface
    , public ClassInfoView<"QuellarSimpleAudioConverterAdapter", AudioConverterAdapterInterface::kId> {
public:
    QuellarSimpleAudioConverterAdapter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode SetConverter(AudioConverterInterface* converter) override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    // Frames and bytes of one input block, and bytes carried over (tests and status).
    int32_t BlockFrames();
    int32_t BlockBytes();
    int32_t PendingBytes();

    // Whole blocks of blockBytes in size bytes: a shift for the block sizes 2 to 64 that are powers
    // of two, 0 for a block of 0 bytes.
    static int32_t BlocksIn(int32_t size, int32_t blockBytes);

private:
    // Derives the block from the converter's granularity and the input type; nothing while the
    // adapter has no input type.
    void ComputeBlock();
    QuellarPtr<AudioConverterInterface> converter();
    // Converts the carried-over whole frames as they are and passes them on: the stream ended.
    void PassTail(MediaReceiverExInterface* path, AudioConverterInterface* current);

    QuellarPtr<AudioConverterInterface> converter_;
    QuellarPtr<MediaFormatInterface> inputType_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaReceiverExInterface> outputPath_;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
    int32_t outBlockBytes_ = 0;
    int32_t outBlockFrames_ = 0;
    int32_t blockFrames_ = 0;
    int32_t blockBytes_ = 0;
    // Duration of one input byte in 100-ns units with four fraction bits.
    int64_t byteTime_ = 0;
    QuellarMemBlock pending_;
    // The media time of the first carried-over byte.
    Ticks pendingStart_ = NoMediaTime;
    Ticks firstTime_;
    Ticks lastTime_;
    int32_t sentCount_ = 0;
};

} // namespace quellar
