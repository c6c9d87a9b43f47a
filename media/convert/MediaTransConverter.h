#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/convert/ConverterInterfaces.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The converter node after the decoder node: one converter stage per stream. The conversion mode
// lets the first video stream (mode 4), the first two (mode 5) or the first audio stream (mode 1)
// pass unconverted, for devices that play them on their own path.
class MediaTransConverter final
    : public LockableObjectBase
    , public ConverterNodeInterface
    , public MediaTransConnectInterface
    , public StatusTextInterface
    , public ClassInfoView<"MediaTransConverter", ConverterNodeInterface::kId> {
public:
    MediaTransConverter();

    bool IsComplete() const { return stages_ && mediaOps_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface* stream) override;
    ResultCode Flush() override;
    QuellarPtr<QuellarSmartArray>& GetStages(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetConversionMode(int32_t mode, uint8_t forceAudioConversion) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // The number of stages whose output is of the class (ClassifyType); under the lock.
    int32_t CountStagesOfClass(int32_t typeClass);
    void ChooseFlags(MediaOutputConnectInterface* stream, uint8_t& noVideo, uint8_t& noAudio);

    QuellarPtr<QuellarSmartArray> stages_;
    QuellarPtr<InterfaceView> nextNode_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    int32_t conversionMode_ = 0;
    uint8_t forceAudioConversion_ = 0;
};

} // namespace quellar
