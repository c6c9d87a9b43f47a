#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/SkinBankInterfaces.h"
#include "ui/skin/SkinBankMessage.h"

namespace quellar {

// The named colours of one skin load. Names are exact; definitions made after a PushScope go
// again at the matching PopScope. Only the first message of a run is kept: once a reference has
// failed, every hand-over reports it until the next LoadElement ends. Used by the loading thread
// only.
class MobileSkinColorBank final
    : public ObjectBase
    , public SkinColorBankInterface
    , public ClassInfoView<"MobileSkinColorBank", SkinColorBankInterface::kId> {
public:
    MobileSkinColorBank();
    ~MobileSkinColorBank() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message) override;
    ResultCode Define(QuellarUString* name, const SkinColor* colour) override;
    ResultCode Remove(QuellarUString* name) override;
    SkinColor* ParseColor(SkinColor* out, QuellarUString* text, QuellarPtr<QuellarUString>* message) override;
    int32_t ParsePercent(QuellarUString* text, QuellarPtr<QuellarUString>* message) override;
    ResultCode Clear() override;
    int32_t PushScope() override;
    ResultCode PopScope(int32_t scope) override;
    QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) override;

private:
    // The colour an element computes from its attributes.
    SkinColor Compute(XMLTagInterface& element);
    SkinColor ColourOf(XMLTagInterface& element, const char16_t* attribute, SkinColor absent);
    int32_t PercentOf(XMLTagInterface& element, const char16_t* attribute, int32_t absent);

    QuellarPtr<QuellarSmartSimpleBank> colors_;
    SkinBankMessage message_;
};

} // namespace quellar
