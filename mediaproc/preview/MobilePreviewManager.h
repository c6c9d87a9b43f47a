#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "mediaproc/preview/MobilePreviewNotifier.h"
#include "mediaproc/preview/PreviewInterfaces.h"

namespace quellar {

// The live previews of the TV client: owns one item per shown channel and, on the event 440
// that the notifier sends through the event target, hands every new picture to its item's
// property on the thread that delivers the event.
class MobilePreviewManager final
    : public LockableObjectBase
    , public MobilePreviewManagerInterface
    , public ClassInfoView<"MobilePreviewManager", MobilePreviewManagerInterface::kId> {
public:
    MobilePreviewManager();
    // Stops every item: no item announces a picture afterwards.
    ~MobilePreviewManager() override;

    bool IsComplete() const { return static_cast<bool>(items_); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleEvent(InterfaceView* event) override;
    ResultCode SetEventTarget(EventSinkInterface* target) override;
    ResultCode SetInterval(int32_t milliseconds) override;
    QuellarPtr<MobilePreviewItemInterface>& CreateItem(QuellarPtr<MobilePreviewItemInterface>& out) override;
    ResultCode RemoveItem(MobilePreviewItemInterface* item) override;

private:
    void Present();

    MobilePreviewNotifier notifier_;
    QuellarPtr<BankInterface> items_;
};

} // namespace quellar
