#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"

namespace quellar {

// The video raw converter found under 333: one converter stage (an SVC_Adapter around an
// SVC_Manager) to which it forwards every stage operation.
class SVC_RAW final
    : public LockableObjectBase
    , public RawConverterInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public StatusTextInterface
    , public ClassInfoView<"SVC_RAW", RawConverterInterface::kId> {
public:
    SVC_RAW();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode ConnectOutput(MediaReceiverInterface* next) override;
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // Made once in the constructor and never replaced, so it is read without the lock.
    QuellarPtr<SVCAdapterInterface> adapter_;
};

} // namespace quellar
