#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// Interface 345: a renderer whose own path may play a type without conversion.
class HWCapabilityInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 345;

    // 0 or more when the renderer's own path takes the type unconverted, negative otherwise.
    virtual ResultCode CheckInputType(MediaFormatInterface* type) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HWCapabilityInterface() = default;
};

// Interface 344: whether the device can play a type without software conversion.
class HWDecodingInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 344;

    virtual ResultCode AddCapability(HWCapabilityInterface* capability) = 0;
    // Removes every entry that is this very view.
    virtual ResultCode RemoveCapability(HWCapabilityInterface* capability) = 0;
    // The first capability that accepts the type, else null.
    virtual QuellarPtr<HWCapabilityInterface>& FindCapability(QuellarPtr<HWCapabilityInterface>& out,
        MediaFormatInterface* type) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HWDecodingInfoInterface() = default;
};

// The renderers with a path of their own, asked in order. A shared instance: every converter
// stage gets the same object from the module cache. The renderers are created by class name at
// construction; a name that no module registers is skipped, so without such renderers the list
// is empty and converter stages use their software rules.
class MediaHWDecodingInfo final
    : public LockableObjectBase
    , public HWDecodingInfoInterface
    , public ClassInfoView<"MediaHWDecodingInfo", HWDecodingInfoInterface::kId, 2> {
public:
    MediaHWDecodingInfo();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddCapability(HWCapabilityInterface* capability) override;
    ResultCode RemoveCapability(HWCapabilityInterface* capability) override;
    QuellarPtr<HWCapabilityInterface>& FindCapability(QuellarPtr<HWCapabilityInterface>& out,
        MediaFormatInterface* type) override;

private:
    void AddRenderer(const char* className, InterfaceId id);

    QuellarPtr<QuellarSmartArray> capabilities_;
};

} // namespace quellar
