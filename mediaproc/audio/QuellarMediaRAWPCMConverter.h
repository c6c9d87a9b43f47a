#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"
#include "mediaproc/audio/AudioConverterInterfaces.h"

#include <array>

namespace quellar {

// The PCM conversion chain: one pipeline stage that compares the decoder's PCM type with the type
// its downstream wants and builds the converter stages between them (to 16 bits, sample rate,
// channel count), or none ("Hollow"). An upmix runs before resampling and a downmix after it, so
// the rate converter always works on the fewer channels.
class QuellarMediaRAWPCMConverter final
    : public LockableObjectBase
    , public PcmConversionChainInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public StatusTextInterface
    , public ClassInfoView<"QuellarMediaRAWPCMConverter", PcmConversionChainInterface::kId> {
public:
    static constexpr int32_t kMaxStages = 3;

    QuellarMediaRAWPCMConverter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    // The stage at index (processing order), null beyond the chain.
    QuellarPtr<AudioConverterAdapterInterface> GetStage(int32_t index);
    int32_t StageCount();

private:
    using Stages = std::array<QuellarPtr<AudioConverterAdapterInterface>, kMaxStages>;

    // Builds the stages from input_ to output_ into `stages`; false when a stage cannot be made
    // or refuses its types.
    bool BuildChain(Stages& stages, int32_t* count);
    // A stage around a new converter of that id, given its input and output records.
    QuellarPtr<AudioConverterAdapterInterface> MakeStage(InterfaceId converterId, const AudioFormatRecord& in,
        const AudioFormatRecord& out);
    QuellarPtr<MediaFormatInterface> NewFormat(const AudioFormatRecord& record);
    // The receiver samples go to: the first stage, or the downstream when hollow; null while the
    // chain is not configured and connected.
    QuellarPtr<MediaReceiverInterface> entry();

    QuellarPtr<MediaReceiverInterface> downstream_;
    AudioFormatRecord input_ {};
    AudioFormatRecord output_ {};
    bool inputSet_ = false;
    bool outputSet_ = false;
    int32_t stageCount_ = 0;
    Stages stages_;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
};

} // namespace quellar
