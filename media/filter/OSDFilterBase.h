#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/HeldVideoFormat.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// The base of a filter that draws an on-screen display into every frame that passes: it makes sure
// the frame lies in memory that may be written (a frame flagged ReferencePicture is copied, first
// into a buffer the downstream lends, else into a buffer of its own), calls DrawOSD and hands the
// frame on. The lock is held while a frame is copied and drawn and let go around every call to the
// output. A concrete filter supplies DrawOSD and adds the class-information view.
class OSDFilterBase
    : public LockableObjectBase
    , public OSDFilterMainInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public FilterReadyInterface
    , public MediaReceiverExInterface
    , public StatusTextInterface
    , public FilterUsageInterface
    , public ExtraCallInterface {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view.
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode SetBypass(int32_t flag) override;
    int32_t GetBypass() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode OnSetInputType() override { return Result::Ok; }
    ResultCode OnFlush() override { return Result::Ok; }
    ResultCode DrawOSD(uint8_t*, int32_t, Ticks, uint32_t) override { return Result::Failed; }
    ResultCode OnDisconnect() override;
    ResultCode OnExtraCall(int32_t, int32_t) override { return NotImplementedStub(); }
    int32_t IsBypassed() override { return bypass_ ? 1 : 0; }
    int32_t IsUnchanged() override { return changed_ ? 0 : 1; }

    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override;

    // Output type view: the filter never changes the format.
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface*) override { return NotImplementedStub(); }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    int32_t IsReady() override;
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;
    int32_t IsUnused(int32_t first, int32_t second) override;
    ResultCode ExtraCall(int32_t first, int32_t second) override;

protected:
    OSDFilterBase();
    ~OSDFilterBase() override = default;

    // The current input picture; null while untyped.
    const VideoPictureRecord* inputRecord() const { return inputFormat_.record(); }

private:
    // Where a frame flagged ReferencePicture is copied to: a lent buffer (kept in `lent` for the
    // call) or the own buffer; null without memory.
    uint8_t* WritableCopyTarget(int32_t size, Ticks* start, uint32_t* flags, QuellarPtr<>& lent);
    bool IsTypedAndConnected() const { return output_ && inputFormat_.record(); }

    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<MediaReceiverInterface> output_;
    QuellarPtr<MediaReceiverExInterface> outputEx_;
    QuellarPtr<DataBufferInterface> ownBuffer_;
    QuellarPtr<> lentBuffer_;
    uint8_t bypass_ = 0;
    uint8_t changed_ = 0;
    HeldVideoFormat inputFormat_;
    DeferredReleases retired_;
};

} // namespace quellar
