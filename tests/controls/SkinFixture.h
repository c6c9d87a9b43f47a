/*
 * Gives tests a way to turn skin XML into live controls. A fixture registers the codec, platform
 * and control classes on top of the user-interface ones, parses a document, hands it to a new skin
 * and returns the result, error text and skin together. Free helpers convert texts, look up
 * translated messages and build banks of defines. A template control lets a test supply its own
 * attribute reading, which reports through a global pointer that the fixture sets for the length
 * of a test.
 */
#pragma once

#include "codecs/CodecsClasses.h"
#include "controls/ControlBody.h"
#include "controls/ControlsClasses.h"
#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/StringFunctions.h"
#include "platform/linux/PlatformClasses.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/TestControls.h"
#include "tests/ui/UiFixture.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <string>
#include <string_view>
#include <vector>

namespace quellar::testing {

// Copies by length, not up to a terminator. A null pointer gives "(null)", so a failed comparison
// tells it apart from an empty text.
inline std::u16string TextOf(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : u"(null)";
}

// A document parsed by the XML reader; null when it does not parse.
inline QuellarPtr<XMLTagInterface> ParseDocument(std::string_view xml)
{
    const auto source = Create<DataBufferInterface>();
    auto tag = Create<XMLTagInterface>();
    if (!source || !tag)
        return {};
    source->CopyIn(xml.data(), static_cast<int32_t>(xml.size()));
    QuellarPtr<QuellarUString> error;
    // A negative result means failure. The reader's own error text is dropped, so a caller learns
    // only that there is no document.
    if (tag->Load(source.get(), &error) < 0)
        return {};
    return tag;
}

// Expected messages go through a lookup by key with a fallback, so tests need not assume that the
// fallback wording is in use.
inline std::u16string Translated(const char* key, const char16_t* fallback)
{
    UStringPtr text;
    TranslateOr(text, key, fallback);
    return TextOf(text.get());
}

inline QuellarPtr<BankInterface> MakeDefines(std::initializer_list<std::u16string_view> names)
{
    // Each name is stored as both key and value. The comparator is set before the first entry, so
    // that the entries go in under it.
    auto bank = Create<BankInterface>();
    bank->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    for (std::u16string_view name : names)
        bank->Set(UText(name).get(), UText(name).get());
    return bank;
}

// What reading controls saw; the controls go at the end of the load, the record stays.
struct Recorded {
    std::vector<int32_t> numbers;
    std::vector<std::u16string> texts;
};
// The reading functions are template arguments and cannot capture a fixture, so they reach its
// record through this pointer. It is null outside a running test.
inline Recorded* gRecorded = nullptr;

using ReadAttributes = ResultCode (*)(XMLTagInterface*, SkinParserInterface*);

// A "text" control whose attribute reading a test writes.
template<ReadAttributes Read>
class ReadingText final : public ControlBody {
public:
    const char16_t* GetTag() override { return u"text"; }
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override
    {
        // The test's function runs first, and a negative result from it ends the load before the
        // body reads its own attributes.
        const ResultCode result = Read(element, parser);
        return result < 0 ? result : ControlBody::LoadAttributes(element, parser);
    }
};

template<ReadAttributes Read>
ClassInfoInterface* MakeReader()
{
    // Gives null when memory runs out; otherwise the new control passes to the caller.
    return new (std::nothrow) ReadingText<Read>;
}

// A services object with the user-interface classes, the platform's (canvas fonts, URLs, files)
// and the skin controls.
class SkinFixture : public UiFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        RegisterCodecsClasses(registry);
        RegisterPlatformClasses(registry);
        RegisterControlsClasses(registry);
    }

    struct Loaded {
        ResultCode result = 0;
        std::u16string error;
        QuellarPtr<MobileSkinInterface> skin;
    };

    // Loads a document with the given host, defines and scale.
    Loaded LoadDocument(std::string_view xml, MobilePlayerSettingsInterface* host, BankInterface* defines = nullptr,
        int32_t scale = 256, BankInterface* namedControls = nullptr)
    {
        // A load that fails is returned rather than asserted, so tests can check the error. The
        // error is empty when the loader gave none, and a scale of 256 leaves lengths as written.
        Loaded loaded;
        const auto root = ParseDocument(xml);
        EXPECT_TRUE(root) << xml;
        loaded.skin = Create<MobileSkinInterface>();
        QuellarPtr<QuellarUString> error;
        loaded.result = loaded.skin->Load(root.get(), nullptr, nullptr, nullptr, host, &error, 0, nullptr, &scale,
            defines, nullptr, nullptr, namedControls);
        loaded.error = error ? TextOf(error.get()) : u"";
        return loaded;
    }

    static QuellarPtr<ControlInterface> Stored(MobileSkinInterface& skin, const char16_t* name)
    {
        QuellarPtr<ControlInterface> control;
        skin.GetStoredControl(control, name);
        return control;
    }

    void SetUp() override
    {
        UiFixture::SetUp();
        gRecorded = &recorded;
    }
    void TearDown() override
    {
        UiFixture::TearDown();
        // Cleared only after the base teardown, so that anything still running during it finds the
        // record.
        gRecorded = nullptr;
    }

    static QuellarPtr<QuellarSmartArray> ChildrenOf(ControlInterface* control)
    {
        QuellarPtr<QuellarSmartArray> children;
        // A control without the child list interface gives null, not an empty array.
        if (const auto list = QueryAs<ChildListInterface>(control))
            list->GetChildren(children);
        return children;
    }

    Recorded recorded;
};

} // namespace quellar::testing
