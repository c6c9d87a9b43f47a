/*
 * Turns a skin URL or an already parsed root tag into a loaded skin. The setters and AddDefine
 * only store values that LoadSkin reads later, so they have to run before the load they are meant
 * for. LoadSkin merges the caller's defines into the stored bank, gets the document through
 * ReadDocument when no root is given, and fills the banks before the new skin loads from them.
 * Failure shows as a null result.
 */
#include "ui/skin/QuellarMobileSkinSettings.h"

#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/StringFunctions.h"
#include "services/url/URLManagerInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinBankInterfaces.h"
#include "ui/properties/PropertyNames.h"

namespace quellar {

QuellarMobileSkinSettings::QuellarMobileSkinSettings()
    : MobileSkinSettingsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , defines_(MakeNameBank())
{
}

QuellarMobileSkinSettings::~QuellarMobileSkinSettings() = default;

InterfaceView* QuellarMobileSkinSettings::QueryInterface(InterfaceId id)
{
    // kAnyInterfaceId gets the same pointer as the settings interface, so both queries lead to one
    // base of the object.
    if (id == MobileSkinSettingsInterface::kId || id == kAnyInterfaceId)
        return static_cast<MobileSkinSettingsInterface*>(this);
    return AnswerClassInfo(id);
}

void QuellarMobileSkinSettings::SetBaseColor(const uint32_t* colour)
{
    // Null keeps the colour that is already stored.
    if (colour)
        baseColor_ = *colour;
}

void QuellarMobileSkinSettings::SetScale(const int32_t* scale)
{
    if (scale)
        scale_ = *scale;
}

ResultCode QuellarMobileSkinSettings::AddDefine(QuellarUString* name)
{
    // The name is stored as its own value, so a lookup finds a string, which is enough for a
    // condition that tests whether the define exists.
    return defines_ ? defines_->Set(name, name) : Result::Failed;
}

QuellarPtr<XMLTagInterface> QuellarMobileSkinSettings::ReadDocument(QuellarUString* url,
    QuellarPtr<QuellarUString>& baseURL, QuellarPtr<QuellarUString>* error)
{
    // Parse, ToDirectory and Format work on one parser in this order. If a step fails, baseURL
    // keeps its value and reading goes on, since the stream is opened from url itself.
    if (const auto parser = Create<URLManagerInterface>(); parser && parser->Parse(url) >= 0 && parser->ToDirectory() >= 0) {
        UStringPtr folder;
        baseURL = parser->Format(folder);
    }
    LogLine(u"Loading Skin XML...");
    const auto files = Create<FileSystemInterface>();
    QuellarPtr<ReadStreamInterface> stream;
    if (files && url)
        files->Open(stream, url, 0);
    if (!stream) {
        if (error) {
            UStringPtr prefix;
            UString::FromLiteral(prefix, u"Cannot create reader ");
            UString::ConcatView(*error, prefix, url);
        }
        return {};
    }
    auto root = Create<XMLTagInterface>();
    if (!root || root->Load(stream.get(), error) < 0) {
        // Replaces any text that Load may have left in the slot.
        if (error)
            UString::FromLiteral(*error, u"Cannot parse xml");
        return {};
    }
    return root;
}

QuellarPtr<MobileSkinInterface>& QuellarMobileSkinSettings::LoadSkin(QuellarPtr<MobileSkinInterface>& out,
    QuellarUString* url, MobilePlayerSettingsInterface* host, QuellarPtr<QuellarUString>* error, intptr_t passThrough,
    InterfaceView* context, XMLTagInterface* root, BankInterface* fallbackImages, BankInterface* defines,
    BankInterface* namedControls)
{
    // Cleared first, so every early return hands back null.
    out = nullptr;
    QuellarPtr<EnumeratorInterface> names;
    QuellarPtr<EnumeratorInterface> values;
    // The entries go into the member bank and so remain for later loads. Keys and values come from
    // two enumerators advanced in step, and the loop ends with the shorter one.
    if (defines && defines_ && defines->EnumerateKeys(names, 1) && defines->EnumerateValues(values, 1)) {
        while (names->MoveNext() == 1 && values->MoveNext() == 1) {
            InterfaceView* name = nullptr;
            InterfaceView* value = nullptr;
            names->Current(name);
            values->Current(value);
            defines_->Set(name, value);
        }
    }

    // With a given root, url is not read and baseURL stays null.
    QuellarPtr<XMLTagInterface> document(root);
    QuellarPtr<QuellarUString> baseURL;
    if (!document) {
        document = ReadDocument(url, baseURL, error);
        if (!document)
            return out;
    }
    LogLine(u"Skin: Parsing Skin...");
    const auto colours = Create<SkinColorBankInterface>();
    const auto images = Create<SkinBitmapBankInterface>();
    auto skin = Create<MobileSkinInterface>();
    if (!colours || !images || !skin)
        return out;
    // The host's colour goes into a local copy, so baseColor_ keeps kHostColor and the next load
    // asks its host again. Without a host the constant itself is used.
    uint32_t colour = baseColor_;
    if (colour == kHostColor && host)
        host->GetSystemColor(&colour);
    // Splits the colour from the lowest byte up: 0xFF102030 gives 48, 32, 16, 255.
    const SkinColor record {static_cast<int16_t>(colour & 255), static_cast<int16_t>((colour >> 8) & 255),
        static_cast<int16_t>((colour >> 16) & 255), static_cast<int16_t>(colour >> 24)};
    UStringPtr name;
    UString::FromLiteral(name, u"baseColor");
    // Has to come before skin->Load, which receives this bank.
    colours->Define(name.get(), &record);

    const int32_t scale = scale_;
    // The skin moves to out only on success; otherwise the local pointer drops it on return.
    if (skin->Load(document.get(), baseURL.get(), colours.get(), images.get(), host, error, passThrough, nullptr, &scale,
            defines_.get(), context, fallbackImages, namedControls)
        >= 0)
        out = std::move(skin);
    return out;
}

} // namespace quellar
