#pragma once

#include "controls/ControlButton.h"

namespace quellar {

// The skin's "sealbutton": a button that stays down. A press seals it (the pressed look stays)
// and the next press releases it. Its state is the property ".seal" (1 sealed, 0 not), set on
// every change and followed when someone else sets it; ".sealsilent" changes the state without
// setting ".seal" back, and "global.event.unseal" releases it.
class ControlSealButton final : public ControlButton {
public:
    static constexpr const char* kClassName = "ControlSealButton";

    ControlSealButton() = default;

    const char* GetClassName() override { return kClassName; }

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"sealbutton"; }
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    int32_t GetKeyPressState() override;
    int32_t GetIdleState() override;
    ResultCode SetButtonState(int32_t state, int32_t click, int32_t animate, int32_t notify, int32_t publish) override;
    ResultCode ChangeButtonState(int32_t state) override;

    bool sealed() const { return state() == ButtonState::Pressed; }

private:
    ControlSealButton(const ControlSealButton& source) = default;

    // Sets ".seal" at the host when the sealed state differs from `wasSealed`.
    void PublishSeal(bool wasSealed);
};

} // namespace quellar
