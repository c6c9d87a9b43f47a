#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/QuellarString.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// Interface 340: which decoded types a platform decoder's sink takes.
class DShowDecoderAcceptorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 340;
    static constexpr ResultCode kRefused = -24;

    // 0 accepts, -24 refuses, -1 when the type has no DirectShow form.
    virtual ResultCode AcceptMediaType(MediaFormatInterface* type) = 0;
    // The owner's input type, which the decoded picture format is worked out from.
    virtual ResultCode SetInputType(MediaFormatInterface* type) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DShowDecoderAcceptorInterface() = default;
};

// Interface 607: the name of the pin a sink is connected to; null when not connected.
class ConnectionNameInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 607;

    virtual ResultCode SetConnectionName(QuellarUString* name) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ConnectionNameInterface() = default;
};

// Interface 341: the decoded-format mask of a connection name (null for the default "").
class OutputFormatMaskInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 341;

    virtual ResultCode SetFormatMask(QuellarUString* key, int32_t mask) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~OutputFormatMaskInterface() = default;
};

// Bits of the decoded-format mask.
namespace DecodedFormat {
constexpr int32_t Planar420 = 0x1;
constexpr int32_t YUY2 = 0x2;
constexpr int32_t YVYU = 0x4;
constexpr int32_t UYVY = 0x8;
constexpr int32_t RGB32 = 0x10;
constexpr int32_t RGB24 = 0x20;
constexpr int32_t RGB565 = 0x40;
constexpr int32_t RGB555 = 0x80;
constexpr int32_t AnyVideo = 0x100;
constexpr int32_t Pcm16 = 0x200;
constexpr int32_t AnyAudio = 0x400;
constexpr int32_t All = -1;
constexpr int32_t Default = 0x2FF;
} // namespace DecodedFormat

// Decides which decoded formats the platform decoder's sink takes, by a mask per connection name.
class DShowDecoderAcceptor final
    : public LockableObjectBase
    , public DShowDecoderAcceptorInterface
    , public DirectShowTypeInterface
    , public ConnectionNameInterface
    , public OutputFormatMaskInterface
    , public ClassInfoView<"DShowDecoderAcceptor", DShowDecoderAcceptorInterface::kId> {
public:
    DShowDecoderAcceptor();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AcceptMediaType(MediaFormatInterface* type) override;
    ResultCode SetInputType(MediaFormatInterface* type) override;
    QuellarPtr<MediaFormatInterface>& GetDecodedType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override;
    ResultCode SetConnectionName(QuellarUString* name) override;
    ResultCode SetFormatMask(QuellarUString* key, int32_t mask) override;

private:
    ~DShowDecoderAcceptor() override = default;

    int32_t MaskOf(QuellarUString* key);
    int32_t CurrentMask();
    bool AcceptsVideo(int32_t mask, const Guid& subtype) const;
    bool AcceptsAudio(int32_t mask, const MediaTypeRecord& record);

    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<DSTypeConstructorInterface> types_;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
    QuellarPtr<MediaFormatInterface> inputType_;
    QuellarPtr<BankInterface> masks_;
    QuellarPtr<QuellarUString> connectionName_;
};

} // namespace quellar
