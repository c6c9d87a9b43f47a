#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/PropertyManagerInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

namespace quellar {

// The application's persisted settings: a fixed set of named settings with their defaults,
// loaded from and saved to the settings document together with the module settings store's
// section, and following the properties of the host it is attached to. The document holds the
// service password and the session cookie: it is written readable by its owner only, and whole
// or not at all. User-interface thread only.
class QuellarMobilePlayerSettings final
    : public ObjectBase
    , public MobilePlayerSettingsInterface
    , public ClassInfoView<"QuellarMobilePlayerSettings", MobilePlayerSettingsInterface::kId> {
public:
    static constexpr int32_t kPlayerVersion = 2200;
    // The colour the skin's "baseColor" falls back to when the device cannot tell its own.
    static constexpr uint32_t kFallbackSystemColor = 0xFF86E0F0;

    QuellarMobilePlayerSettings();
    ~QuellarMobilePlayerSettings() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) override;
    QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) override;
    ResultCode CopyTo(PropertyHostInterface* host) override;
    ResultCode AttachHost(PropertyHostInterface* host) override;
    ResultCode CopyFrom(MobilePlayerSettingsInterface* other) override;
    ResultCode SetModuleSettings(ModuleSettingsInterface* store) override;
    ResultCode Load(QuellarUString* url) override;
    ResultCode Save(QuellarUString* url) override;
    uint32_t* GetSystemColor(uint32_t* out) override;
    QuellarPtr<QuellarUString>& GetPlatformName(QuellarPtr<QuellarUString>& out) override;
    int32_t GetPlayerVersion() override;
    QuellarPtr<QuellarSmartArray>& GetSkinCandidates(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarUString>& GetWorkingURL(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetWorkingURL(InterfaceView* value) override;

private:
    void Declare(const char16_t* name, InterfaceView* value);
    void DeclareInt(const char16_t* name, int32_t value);
    void DeclareText(const char16_t* name, const char16_t* value);
    // The session settings back at their defaults, "version" at `version`.
    void ResetSession(int32_t version);
    // The version service's number, or nothing when there is no version service.
    static bool CurrentVersion(int32_t& out);
    bool IsCurrentVersion();
    // Calls `step` with every setting name, in name order.
    template<class Step>
    void ForEachName(Step step);
    ResultCode WriteDocument(XMLTagInterface& root, QuellarUString* url);
    static void KeepDamaged(QuellarUString* url, QuellarUString* error);

    QuellarPtr<PropertyHostInterface> host_;
    QuellarPtr<ModuleSettingsInterface> moduleSettings_;
    QuellarPtr<PropertyManagerInterface> properties_;
};

} // namespace quellar
