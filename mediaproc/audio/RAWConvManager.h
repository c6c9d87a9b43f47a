#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"

namespace quellar {

// Interface 581: a stage that converts nothing itself but finds a raw converter (an
// implementation of 333) that takes its input type and its downstream, and forwards to it.
class RAWConvManagerInterface : public RawConverterInterface {
public:
    static constexpr InterfaceId kId = 581;

    // The chosen raw converter, or null.
    virtual QuellarPtr<RawConverterInterface>& GetConverter(QuellarPtr<RawConverterInterface>& out) = 0;

protected:
    using RawConverterInterface::RawConverterInterface;
    ~RAWConvManagerInterface() = default;
};

class RAWConvManager final
    : public LockableObjectBase
    , public RAWConvManagerInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaReceiverExInterface
    , public StatusTextInterface
    , public ClassInfoView<"RAWConvManager", RAWConvManagerInterface::kId> {
public:
    RAWConvManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    QuellarPtr<RawConverterInterface>& GetConverter(QuellarPtr<RawConverterInterface>& out) override;
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override;
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // The first raw converter, in index order, that takes the type and (when given) the
    // receiver; `result` gets the last failure (-1 when nothing was tried).
    static QuellarPtr<RawConverterInterface> FindConverter(MediaFormatInterface* type,
        MediaReceiverInterface* receiver, ResultCode* result);
    QuellarPtr<RawConverterInterface> converter();

    QuellarPtr<RawConverterInterface> converter_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaFormatInterface> inputType_;
};

} // namespace quellar
