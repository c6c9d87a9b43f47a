#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/platform/PlayerSettingsInterface.h"

namespace quellar {

// This device's player tuning record (582), a shared instance filled once by its constructor.
class QuellarPlayerSettings final
    : public ObjectBase
    , public PlayerSettingsInterface
    , public ClassInfoView<"QuellarPlayerSettings", PlayerSettingsInterface::kId, 1> {
public:
    QuellarPlayerSettings();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    const PlayerTuning* GetTuning() override { return &tuning_; }

private:
    const PlayerTuning tuning_;
};

} // namespace quellar
