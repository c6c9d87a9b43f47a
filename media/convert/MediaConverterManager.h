#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/convert/ConverterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/quality/MediaHWDecodingInfo.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The converter stage of one stream. At every type change it chooses again how the stream reaches
// the next node: unconverted when a renderer's own path takes the type, else through a raw video
// converter for decoded video that is not raw, or a PCM converter that turns audio into 16-bit
// PCM; side streams pass untouched. Samples go to the converter's input, or straight downstream,
// outside the lock.
class MediaConverterManager final
    : public LockableObjectBase
    , public ConverterStageInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransConnectInterface
    , public MediaReceiverExInterface
    , public PreferredMediaTypeInterface
    , public FilterSourceInterface
    , public StatusTextInterface
    , public ClassInfoView<"MediaConverterManager", ConverterStageInterface::kId> {
public:
    MediaConverterManager();

    bool IsComplete() const { return mediaOps_ && typeConstructor_ && dsTypes_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main and receiver views.
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode BuildConverter(MediaOutputConnectInterface* upstream) override;
    QuellarPtr<>& GetConverter(QuellarPtr<>& out) override;
    ResultCode SetConversionFlags(uint8_t noVideo, uint8_t noAudio) override;
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override;
    ResultCode GetFilter(QuellarPtr<>& out, uint8_t* front) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // Under the lock.
    ResultCode ChangeType(MediaFormatInterface* type, DeferredReleases& dropped);
    ResultCode TryHardwarePath(MediaFormatInterface* type);
    ResultCode ConvertVideo(MediaFormatInterface* type, DeferredReleases& dropped);
    ResultCode ConvertAudio(MediaFormatInterface* type, DeferredReleases& dropped);
    // The type reaches the next node unconverted: 0, or the downstream's answer.
    ResultCode PassUnconverted(MediaFormatInterface* type, DeferredReleases& dropped);
    ResultCode TellDownstream(MediaFormatInterface* type);
    QuellarPtr<AudioFormatInterface> PcmOutputType(MediaTypeInterface* type);
    void UseConverter(QuellarPtr<> converter, DeferredReleases& dropped);
    void SetCurrentType(MediaFormatInterface* type, DeferredReleases& dropped);
    void ChooseReceiver(DeferredReleases& dropped);
    QuellarPtr<MediaReceiverExInterface> ReceiverEx();

    QuellarPtr<HWDecodingInfoInterface> hwInfo_;
    QuellarPtr<HWCapabilityInterface> hwPath_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<DSTypeConstructorInterface> dsTypes_;
    QuellarPtr<MediaFormatInterface> currentType_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaReceiverInterface> receiver_;
    QuellarPtr<MediaReceiverExInterface> receiverEx_;
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    QuellarPtr<MediaOutputConnectInterface> pendingUpstream_;
    QuellarPtr<> converter_;
    QuellarPtr<MediaReceiverInterface> converterInput_;
    uint8_t noVideoConversion_ = 0;
    uint8_t noAudioConversion_ = 0;
};

} // namespace quellar
