/*
 * Keeps the player's settings as named properties and moves them between the settings document and
 * a property host. The constructor declares the names with their defaults; changes from a host or
 * another settings object pass through OnPropertyChanged, which takes only names already present.
 * Load reads the document and resets the session values when the stored version is not the running
 * build. Save gathers the properties and module settings into one tree, which WriteDocument puts
 * in place through a temporary file. The module settings store must be set before Load or Save for
 * its section to take part.
 */
#include "ui/skin/QuellarMobilePlayerSettings.h"

#include "os/Clocks.h"
#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/url/UrlText.h"
#include "services/version/VersionInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/properties/PropertyNames.h"

#include <string>
#include <vector>

namespace quellar {

namespace {

constexpr int32_t kUtf16CodePage = 1200;

QuellarPtr<QuellarInt> MakeInt(int32_t value)
{
    auto number = Create<QuellarInt>();
    if (number)
        number->Set(value);
    return number;
}

} // namespace

QuellarMobilePlayerSettings::QuellarMobilePlayerSettings()
    : MobilePlayerSettingsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , properties_(Create<PropertyManagerInterface>())
{
    if (!properties_)
        return;
    // A new setting needs a line here, because OnPropertyChanged drops changes to names that the
    // manager does not have.
    DeclareText(u"currentPageSaved", u"");
    DeclareInt(u"window.top", 50);
    DeclareInt(u"window.left", 50);
    DeclareInt(u"window.bottom", 620);
    DeclareInt(u"window.right", 420);
    DeclareInt(u"button_ontop.seal", 0);
    DeclareInt(u"button-100.seal", 0);
    DeclareInt(u"button-pan.seal", 1);
    DeclareInt(u"manual-speed", -1);
    DeclareInt(u"lsmt", 0);
    DeclareInt(u"brc_brightness.position", 50);
    DeclareInt(u"brc_sharpness.position", 50);
    DeclareInt(u"timeFormat", 0);
    DeclareInt(u"systemInfo", 1);
    DeclareInt(u"batteryDischargeSpeed", 0);
    DeclareText(u"user", u"");
    DeclareText(u"pswd", u"");
    char16_t equaliser[] = u"eq_fq0.position";
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        // Index 5 is the digit in the name, so the loop declares eq_fq0.position to
        // eq_fq9.position.
        equaliser[5] = digit;
        DeclareInt(equaliser, 50);
    }
    DeclareInt(u"volume.position", 100);
    ResetSession(0);
}

QuellarMobilePlayerSettings::~QuellarMobilePlayerSettings() = default;

InterfaceView* QuellarMobilePlayerSettings::QueryInterface(InterfaceId id)
{
    if (id == MobilePlayerSettingsInterface::kId || id == PropertyListenerInterface::kId || id == kAnyInterfaceId)
        return static_cast<MobilePlayerSettingsInterface*>(this);
    return AnswerClassInfo(id);
}

void QuellarMobilePlayerSettings::Declare(const char16_t* name, InterfaceView* value)
{
    properties_->SetProperty(nullptr, LiteralName(name).get(), value);
}

void QuellarMobilePlayerSettings::DeclareInt(const char16_t* name, int32_t value)
{
    Declare(name, MakeInt(value).get());
}

void QuellarMobilePlayerSettings::DeclareText(const char16_t* name, const char16_t* value)
{
    Declare(name, LiteralName(value).get());
}

// Puts back the values that are not carried over to another build and stores the version they now
// belong to. The constructor calls it with 0, so that these names exist before the first Load.
void QuellarMobilePlayerSettings::ResetSession(int32_t version)
{
    DeclareInt(u"version", version);
    Declare(u"set-bank", MakeNameBank().get());
    DeclareText(u"sessionid", u"");
    DeclareText(u"sessionidDomain", u"");
    DeclareText(u"locationID", u"\\");
}

// Leaves `out` untouched when it returns false; the reset in Load relies on the result to fall
// back to the stored version.
bool QuellarMobilePlayerSettings::CurrentVersion(int32_t& out)
{
    const auto version = Create<VersionInterface>();
    if (!version)
        return false;
    out = version->GetBuild();
    return true;
}

// A version that is missing or not a QuellarInt counts as not current, and so does a build that
// cannot be determined; Load then resets the session.
bool QuellarMobilePlayerSettings::IsCurrentVersion()
{
    QuellarPtr<> loaded;
    int32_t current = 0;
    const auto number = QueryAs<QuellarInt>(GetValue(loaded, LiteralName(u"version").get()));
    return number && CurrentVersion(current) && number->Get() == current;
}

template<class Step>
void QuellarMobilePlayerSettings::ForEachName(Step step)
{
    QuellarPtr<EnumeratorInterface> names;
    if (!GetNames(names))
        return;
    while (names->MoveNext() == 1) {
        InterfaceView* name = nullptr;
        names->Current(name);
        if (name)
            step(static_cast<QuellarUString*>(name));
    }
}

ResultCode QuellarMobilePlayerSettings::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    if (!properties_ || !name || !properties_->Has(name))
        return 1;
    properties_->SetProperty(nullptr, name, value);
    return Result::Ok;
}

QuellarPtr<>& QuellarMobilePlayerSettings::GetValue(QuellarPtr<>& out, QuellarUString* name)
{
    out = nullptr;
    if (properties_)
        properties_->GetProperty(out, nullptr, name);
    return out;
}

QuellarPtr<EnumeratorInterface>& QuellarMobilePlayerSettings::GetNames(QuellarPtr<EnumeratorInterface>& out)
{
    out = nullptr;
    if (properties_)
        properties_->GetAll(out);
    return out;
}

ResultCode QuellarMobilePlayerSettings::CopyTo(PropertyHostInterface* host)
{
    if (!host)
        return Result::InvalidArgument;
    ForEachName([&](QuellarUString* name) {
        QuellarPtr<> value;
        host->SetProperty(nullptr, name, GetValue(value, name).get());
    });
    return Result::Ok;
}

// The old host is unsubscribed before host_ is replaced, and null only detaches. No values are
// exchanged here: CopyTo pushes them to a host. A name added later is not subscribed until the
// next call.
ResultCode QuellarMobilePlayerSettings::AttachHost(PropertyHostInterface* host)
{
    PropertyListenerInterface* listener = this;
    if (host_)
        ForEachName([&](QuellarUString* name) { host_->Unsubscribe(listener, name); });
    host_ = QuellarPtr<PropertyHostInterface>(host);
    if (host_)
        ForEachName([&](QuellarUString* name) { host_->Subscribe(listener, name); });
    return Result::Ok;
}

ResultCode QuellarMobilePlayerSettings::CopyFrom(MobilePlayerSettingsInterface* other)
{
    if (!other)
        return Result::InvalidArgument;
    QuellarPtr<EnumeratorInterface> names;
    if (!other->GetNames(names))
        return Result::Ok;
    while (names->MoveNext() == 1) {
        InterfaceView* name = nullptr;
        names->Current(name);
        auto* text = static_cast<QuellarUString*>(name);
        QuellarPtr<> value;
        // Going through OnPropertyChanged leaves out names that the other object has and this one
        // does not.
        if (text)
            OnPropertyChanged(text, other->GetValue(value, text).get());
    }
    return Result::Ok;
}

ResultCode QuellarMobilePlayerSettings::SetModuleSettings(ModuleSettingsInterface* store)
{
    moduleSettings_ = QuellarPtr<ModuleSettingsInterface>(store);
    return Result::Ok;
}

ResultCode QuellarMobilePlayerSettings::Load(QuellarUString* url)
{
    int32_t version = 0;
    // The stored version is read before ResetSession overwrites it. It is kept when there is no
    // version service, and 0 is used when there is no stored one either.
    const auto resetSession = [&] {
        QuellarPtr<> current;
        const auto kept = QueryAs<QuellarInt>(GetValue(current, LiteralName(u"version").get()));
        if (!CurrentVersion(version))
            version = kept ? kept->Get() : 0;
        ResetSession(version);
    };
    const auto files = Create<FileSystemInterface>();
    QuellarPtr<ReadStreamInterface> stream;
    if (files && url)
        files->Open(stream, url, 0);
    const auto root = Create<XMLTagInterface>();
    // A file that cannot be opened ends here too: the other settings keep the values they had, and
    // only the session is reset.
    if (!stream || !root || !properties_) {
        resetSession();
        return Result::Failed;
    }
    QuellarPtr<QuellarUString> error;
    const ResultCode parsed = root->Load(stream.get(), &error);
    if (parsed < 0) {
        // Released first, so that this stream no longer holds the file open when KeepDamaged moves
        // it.
        stream = nullptr;
        KeepDamaged(url, error.get());
        resetSession();
        return parsed;
    }
    const ResultCode result = properties_->LoadXML(root.get(), 0);
    // This must follow LoadXML, which brings in the stored version, and precede resetSession,
    // which replaces it. With a document from build 100 and a running build of 101, `sessionid`,
    // `sessionidDomain`, `set-bank` and `locationID` return to their defaults, while window.top
    // keeps its loaded value.
    const bool keepSession = result >= 0 && IsCurrentVersion();
    if (moduleSettings_) {
        QuellarPtr<XMLTagInterface> section;
        root->FindChild(section, LiteralName(u"modulesettings").get());
        // A document without the section still leads to a Load of the store, with a new, empty
        // element.
        if (!section)
            section = Create<XMLTagInterface>();
        moduleSettings_->Load(section.get());
    }
    if (!keepSession)
        resetSession();
    return result;
}

// The next save replaces a file that does not parse; what the user had is kept beside it, so
// that it can still be looked at or mended by hand.
void QuellarMobilePlayerSettings::KeepDamaged(QuellarUString* url, QuellarUString* error)
{
    const auto manage = QueryAs<FileManagementInterface>(Create<FileSystemInterface>());
    // The suffix is the wall clock in whole seconds, so 5000 ms gives `.damaged-5`, and files set
    // aside in different seconds get different names.
    const std::u16string kept = std::u16string(TextOf(url)) + u".damaged-"
        + DecodeUtf8(std::to_string(os::WallClockNowMs() / 1000));
    const UStringPtr keptUrl = MakeUString(kept);
    // A failed move is only logged; Load resets the session and returns the parse error either
    // way.
    const bool moved = manage && keptUrl && manage->MoveFile(url, keptUrl.get()) >= 0;
    std::u16string line = u"Settings: " + std::u16string(TextOf(url)) + u" is damaged ("
        + std::u16string(error ? TextOf(error) : u"it does not parse") + u")";
    line += moved ? u"; kept as " + kept : u"; it could not be kept aside";
    LogLine(line.c_str());
}

ResultCode QuellarMobilePlayerSettings::Save(QuellarUString* url)
{
    if (!url || !properties_)
        return Result::InvalidArgument;
    QuellarPtr<XMLTagInterface> root;
    if (!properties_->SaveXML(root))
        return Result::Failed;
    if (moduleSettings_) {
        // A document without the records would drop them with the file it replaces.
        QuellarPtr<XMLTagInterface> section;
        if (!moduleSettings_->Save(section) || root->Add(section.get()) < 0)
            return Result::Failed;
    }
    return WriteDocument(*root, url);
}

ResultCode QuellarMobilePlayerSettings::WriteDocument(XMLTagInterface& root, QuellarUString* url)
{
    // The document is written beside the old one and then takes its place, so a failure on the
    // way never leaves half a settings file. The file system creates new files for their owner
    // only.
    const auto files = Create<FileSystemInterface>();
    const auto create = QueryAs<FileCreateInterface>(files);
    const auto manage = QueryAs<FileManagementInterface>(files);
    UStringPtr temporary;
    // The temporary name is the target with `.new` added, so both lie in the same folder and the
    // final move stays within it.
    if (!create || !manage || !UString::ConcatText(temporary, QuellarPtr<QuellarUString>(url), u".new"))
        return Result::Failed;
    const auto failed = [&](std::u16string_view step, ResultCode result) {
        LogLine((u"Settings: cannot save " + std::u16string(TextOf(url)) + u": " + std::u16string(step) + u" (result "
            + DecodeUtf8(std::to_string(result)) + u")")
                .c_str());
        return result;
    };
    ResultCode result = Result::Failed;
    {
        // The stream lives only in this block, so it is released before the file is moved or
        // deleted below.
        QuellarPtr<WriteStreamInterface> stream;
        create->Create(stream, temporary.get(), 3);
        // The data folder may have been deleted while the program ran: it is made again, with its
        // parents, as at start (for the user alone, like every folder the file system makes).
        if (!stream) {
            if (files->CreateFolderPath(url) < 0)
                return failed(u"its folder is missing and cannot be made", Result::Refused);
            create->Create(stream, temporary.get(), 3);
        }
        if (!stream)
            return failed(u"the file cannot be created (a read-only or full folder, or another user's)", Result::Refused);
        result = root.Save(stream.get(), kUtf16CodePage, 0);
    }
    if (result < 0) {
        manage->DeleteFile(temporary.get());
        return failed(u"it cannot be written", result);
    }
    result = manage->MoveFile(temporary.get(), url);
    if (result < 0) {
        manage->DeleteFile(temporary.get());
        return failed(u"the old file cannot be replaced", result);
    }
    return result;
}

// A null `out` is returned as it came; otherwise it receives the fallback colour when the service
// is missing or fails.
uint32_t* QuellarMobilePlayerSettings::GetSystemColor(uint32_t* out)
{
    if (!out)
        return out;
    const auto info = Create<SystemInfoInterface>();
    if (!info || info->GetSystemColour(out) < 0)
        *out = kFallbackSystemColor;
    return out;
}

QuellarPtr<QuellarUString>& QuellarMobilePlayerSettings::GetPlatformName(QuellarPtr<QuellarUString>& out)
{
    out = LiteralName(u"Q2M");
    return out;
}

// A fixed number, separate from the build that CurrentVersion reads and Load compares.
int32_t QuellarMobilePlayerSettings::GetPlayerVersion()
{
    return kPlayerVersion;
}

// The archive comes before the folder, and neither is tested for existence. The names are joined
// directly to the application folder, so its text must end with a separator. Without that folder
// the array is empty; it is null only when it cannot be created.
QuellarPtr<QuellarSmartArray>& QuellarMobilePlayerSettings::GetSkinCandidates(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    const auto folders = QueryAs<ApplicationPathInterface>(Create<FileSystemInterface>());
    UStringPtr folder;
    if (!out || !folders || !folders->GetApplicationFolder(folder))
        return out;
    for (const char16_t* document : {u"skin.zip::skin.xml", u"skin\\skin.xml"}) {
        UStringPtr candidate;
        if (UString::ConcatText(candidate, folder, document))
            out->Add(candidate.get());
    }
    return out;
}

// The constructor does not declare workingURL, so this is null until something sets it, and also
// when the value is not a string.
QuellarPtr<QuellarUString>& QuellarMobilePlayerSettings::GetWorkingURL(QuellarPtr<QuellarUString>& out)
{
    QuellarPtr<> value;
    GetValue(value, LiteralName(u"workingURL").get());
    out = QueryAs<QuellarUString>(value);
    return out;
}

// Uses Declare because OnPropertyChanged would refuse a name that is not present yet.
ResultCode QuellarMobilePlayerSettings::SetWorkingURL(InterfaceView* value)
{
    Declare(u"workingURL", value);
    return Result::Ok;
}

} // namespace quellar
