#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/fs/RegistryDword.h"
#include "services/platform/BacklightInterface.h"

#include <optional>

namespace quellar {

// The display brightness while a video plays, kept in the backlight settings of the registry
// store, and the user's own values put back afterwards. Supported only on the one device model
// where this is known to be safe; this host has no backlight driver, so only the settings
// change and a log line stands for the driver's notification.
class BacklightControl final
    : public LockableObjectBase
    , public BacklightControlInterface
    , public ClassInfoView<"BacklightControl", BacklightControlInterface::kId> {
public:
    static constexpr const char16_t* kSupportedModel = u"HTC MAX 4G";

    BacklightControl();
    ~BacklightControl() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetBrightness(int32_t percent) override;
    int32_t GetLevel() override;

private:
    // Under the lock.
    void Apply();

    // A user's value as found at construction.
    using SavedValue = DwordValue;

    static void Restore(const char16_t* url, const SavedValue& saved);

    int32_t level_ = -1;
    bool supported_ = false;
    const SavedValue brightness_;
    const SavedValue acBrightness_;
};

} // namespace quellar
