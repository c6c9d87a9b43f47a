#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

namespace quellar {

// The front end that loads a skin: it keeps the defines, the scale and the base colour of the
// coming loads, reads and parses the skin document, prepares the colour bank (with "baseColor")
// and the bitmap bank, and hands everything to a new skin. Used by one worker thread.
class QuellarMobileSkinSettings final
    : public ObjectBase
    , public MobileSkinSettingsInterface
    , public ClassInfoView<"QuellarMobileSkinSettings", MobileSkinSettingsInterface::kId> {
public:
    // The base colour that stands for the host's system colour.
    static constexpr uint32_t kHostColor = 0xFF000000;

    QuellarMobileSkinSettings();
    ~QuellarMobileSkinSettings() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MobileSkinInterface>& LoadSkin(QuellarPtr<MobileSkinInterface>& out, QuellarUString* url,
        MobilePlayerSettingsInterface* host, QuellarPtr<QuellarUString>* error, intptr_t passThrough,
        InterfaceView* context, XMLTagInterface* root, BankInterface* fallbackImages, BankInterface* defines,
        BankInterface* namedControls) override;
    void SetBaseColor(const uint32_t* colour) override;
    void SetScale(const int32_t* scale) override;
    ResultCode AddDefine(QuellarUString* name) override;

private:
    // The parsed document at url, and the folder its pictures lie in; null with the error set.
    QuellarPtr<XMLTagInterface> ReadDocument(QuellarUString* url, QuellarPtr<QuellarUString>& baseURL,
        QuellarPtr<QuellarUString>* error);

    int32_t scale_ = 256;
    uint32_t baseColor_ = kHostColor;
    QuellarPtr<BankInterface> defines_;
};

} // namespace quellar
