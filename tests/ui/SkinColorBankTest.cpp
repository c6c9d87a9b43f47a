/*
 * Exercises a skin's colour bank: reading colour and percent texts, defining names in nested
 * scopes, and deriving colours from an element's attributes. The helpers differ in the bank they
 * use. Parse makes a throwaway one, Load replaces the fixture's bank with a new one, and Colour
 * reads from whichever bank the fixture holds at that moment. Results are compared as whole
 * colours, with the message text where a call can fail.
 */
#include "kernel/services/Create.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/TestControls.h"
#include "tests/ui/UiFixture.h"
#include "ui/interfaces/SkinBankInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quellar {

// This operator and PrintTo sit in the namespace of SkinColor, so that argument-dependent lookup
// finds them from inside GoogleTest's templates.
static bool operator==(const SkinColor& a, const SkinColor& b)
{
    return a.blue == b.blue && a.green == b.green && a.red == b.red && a.alpha == b.alpha;
}

// Prints blue, green, red, alpha, the order in which the expected colours are written below.
static void PrintTo(const SkinColor& c, std::ostream* out)
{
    *out << "{" << c.blue << ", " << c.green << ", " << c.red << ", " << c.alpha << "}";
}

namespace testing {
namespace {

std::u16string Text(const QuellarPtr<QuellarUString>& text)
{
    return text ? std::u16string(text->text(), text->length()) : u"(null)";
}

class SkinColorBankTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        bank = Create<SkinColorBankInterface>();
        ASSERT_TRUE(bank);
    }
    void TearDown() override
    {
        bank = nullptr;
        UiFixture::TearDown();
    }

    // The tag defaults to the name the bank accepts; one test passes another to see it refused.
    static QuellarPtr<XMLTagInterface> Element(
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes, const char16_t* tag = u"color")
    {
        auto element = Create<XMLTagInterface>();
        element->SetName(UText(tag).get());
        for (const auto& [name, value] : attributes)
            element->SetAttribute(name, UText(value).get());
        return element;
    }
    // A fresh bank's reading of a text, with the message it hands back.
    std::pair<SkinColor, std::u16string> Parse(const char16_t* text)
    {
        // A bank holds on to its first message, so a shared one would report an earlier text's
        // error for a later text.
        auto fresh = Create<SkinColorBankInterface>();
        SkinColor colour;
        QuellarPtr<QuellarUString> message;
        fresh->ParseColor(&colour, UText(text).get(), &message);
        return {colour, Text(message)};
    }
    // Asks for no message. An unknown name simply reads as {0, 0, 0, 0}, the same as a fully
    // transparent black.
    SkinColor Colour(const char16_t* name)
    {
        SkinColor colour;
        bank->ParseColor(&colour, UText(name).get(), nullptr);
        return colour;
    }
    // Loads the element and answers the colour it defined under "c".
    SkinColor Load(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        // Each load defines "c", and a second definition of a name fails, so every call needs a
        // bank of its own.
        bank = Create<SkinColorBankInterface>();
        auto element = Element(attributes);
        element->SetAttribute(u"name", UText(u"c").get());
        QuellarPtr<QuellarUString> message;
        EXPECT_EQ(bank->LoadElement(element.get(), &message), 0);
        return Colour(u"c");
    }

    QuellarPtr<SkinColorBankInterface> bank;
};

TEST_F(SkinColorBankTest, ReadsLiteralsBuiltInNamesAndDefinedNames)
{
    struct Case {
        const char16_t* text;
        SkinColor colour;
        const char16_t* message;
    };
    // Six digits give an opaque colour, and eight put alpha first: 0x80 is 128. "#F00" isn't
    // widened to "#FF0000" but read as the number 0x000F00, which gives green 15. Built-in names
    // need their exact spelling, so "(gray)" is known and "(grey)" isn't.
    const Case cases[] = {
        {u"#FF0000", {0, 0, 255, 255}, u"(null)"},
        {u"#80FF0000", {0, 0, 255, 128}, u"(null)"},
        {u"#F00", {0, 15, 0, 255}, u"(null)"},
        {u"(gray)", {128, 128, 128, 255}, u"(null)"},
        {u"(transparent)", {0, 0, 0, 0}, u"(null)"},
        {u"(grey)", {0, 0, 0, 0}, u"Color isn't defined< (grey)>"},
        {u"name", {0, 0, 0, 0}, u"Color isn't defined< name>"},
        {u"", {0, 0, 0, 0}, u"Color isn't defined< >"},
    };
    for (const Case& c : cases) {
        const auto [colour, message] = Parse(c.text);
        EXPECT_EQ(colour, c.colour) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(message, c.message);
    }
    const SkinColor defined {1, 2, 3, 4};
    ASSERT_EQ(bank->Define(UText(u"mine").get(), &defined), 0);
    EXPECT_EQ(Colour(u"mine"), defined);
    EXPECT_EQ(Colour(u"Mine"), (SkinColor {0, 0, 0, 0})) << "names are exact";
}

TEST_F(SkinColorBankTest, ReadsPercentagesOnlyWithALeadingSign)
{
    QuellarPtr<QuellarUString> message;
    // Percentages become 256ths: 50 * 256 / 100 = 128. The sign is kept, and %100 is 256, not 255.
    EXPECT_EQ(bank->ParsePercent(UText(u"%50").get(), &message), 128);
    EXPECT_EQ(bank->ParsePercent(UText(u"%100").get(), &message), 256);
    EXPECT_EQ(bank->ParsePercent(UText(u"%-50").get(), &message), -128);
    EXPECT_FALSE(message);
    // A syntax error answers 0, the same as a valid "%0", so only the message tells the two apart.
    EXPECT_EQ(bank->ParsePercent(UText(u"50%").get(), &message), 0);
    EXPECT_EQ(Text(message), u"Percent Syntax Error <50%>");
    // Only the first message is kept until a load ends.
    EXPECT_EQ(bank->ParsePercent(UText(u"50").get(), &message), 0);
    // The text still names "50%", though the last call was given "50".
    EXPECT_EQ(Text(message), u"Percent Syntax Error <50%>");
}

TEST_F(SkinColorBankTest, DefinitionsFailTwiceButNotInSiblingScopes)
{
    QuellarPtr<QuellarUString> message;
    const auto element = Element({{u"name", u"x"}, {u"base", u"#102030"}});
    ASSERT_EQ(bank->LoadElement(element.get(), &message), 0);
    // The same element again fails, because "x" is already defined in this scope.
    EXPECT_EQ(bank->LoadElement(element.get(), &message), -1);
    EXPECT_EQ(Text(message), u"Color is already defined< x>");

    const int32_t scope = bank->PushScope();
    const auto inner = Element({{u"name", u"y"}});
    ASSERT_EQ(bank->LoadElement(inner.get(), &message), 0);
    ASSERT_EQ(bank->PopScope(scope), 0);
    // Popping the scope removed "y", so the name reads as undefined.
    EXPECT_EQ(Colour(u"y"), (SkinColor {0, 0, 0, 0}));
    const int32_t sibling = bank->PushScope();
    EXPECT_EQ(bank->LoadElement(inner.get(), &message), 0) << "a sibling scope may reuse the name";
    bank->PopScope(sibling);
    // Definitions made outside the popped scopes survive them. The literal #102030 is red 0x10,
    // green 0x20, blue 0x30.
    EXPECT_EQ(Colour(u"x"), (SkinColor {0x30, 0x20, 0x10, 255}));

    EXPECT_EQ(bank->LoadElement(Element({{u"base", u"#102030"}}).get(), &message), -1);
    EXPECT_EQ(Text(message), u"Undefined parameter: name");
    // Each load that ends clears the kept message, so this one reports its own failure and not the
    // one before.
    EXPECT_EQ(bank->LoadElement(Element({{u"name", u"z"}}, u"colour").get(), &message), -1);
    EXPECT_EQ(Text(message), u"Colors loading failed");
    EXPECT_EQ(bank->LoadElement(nullptr, &message), -1);

    // A failed reference inside an element fails the element.
    EXPECT_EQ(bank->LoadElement(Element({{u"name", u"w"}, {u"base", u"nothing"}}).get(), &message), -1);
    EXPECT_EQ(Text(message), u"Color isn't defined< nothing>");
}

TEST_F(SkinColorBankTest, DerivesColoursFromTheirAttributes)
{
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes;
        SkinColor colour;
    };
    // Merge at %50 takes 128/256 of the way from 0 to 255, which is 127. Brightness %110 expects
    // 64 + 25 = 89, while scaling 64 by 1.1 would give 70. In the grey-base case the merge alone
    // gives 64, 64, 191, and setSaturation leaves it so. Alpha %100 is 256, one above an opaque
    // literal's 255. Plus and minus work on each channel: 16 + 5 = 21 for blue and 16 - 1 = 15 for
    // green.
    const Case cases[] = {
        {"only a name", {}, {0, 0, 0, 255}},
        {"merge", {{u"base", u"(black)"}, {u"base2", u"(white)"}, {u"merge", u"%50"}}, {127, 127, 127, 255}},
        {"brightness", {{u"base", u"#404040"}, {u"brightness", u"%110"}}, {89, 89, 89, 255}},
        // Y of (0, 0, 255) is (77 * 255) >> 8 = 76.
        {"saturation 0", {{u"base", u"#FF0000"}, {u"saturation", u"%0"}}, {76, 76, 76, 255}},
        {"set saturation on a grey base",
            {{u"base", u"#808080"}, {u"base2", u"#FF0000"}, {u"merge", u"%50"}, {u"setSaturation", u"%0"}},
            {64, 64, 191, 255}},
        {"alpha 50", {{u"base", u"(white)"}, {u"alpha", u"%50"}}, {255, 255, 255, 128}},
        {"alpha 100", {{u"base", u"(white)"}, {u"alpha", u"%100"}}, {255, 255, 255, 256}},
        {"plus and minus", {{u"base", u"#101010"}, {u"plus", u"#000005"}, {u"minus", u"#000100"}},
            {21, 15, 16, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.attributes), c.colour) << c.what;
}

TEST_F(SkinColorBankTest, SetSaturationOfAChromaticBaseKeepsItsLuma)
{
    // Here the base has a hue, so a saturation of zero must bring all three channels to one level;
    // on the grey base above the same attribute changed nothing.
    const SkinColor grey = Load({{u"base", u"#C04040"}, {u"setSaturation", u"%0"}});
    EXPECT_EQ(grey.red, grey.green);
    EXPECT_EQ(grey.green, grey.blue);
}

TEST_F(SkinColorBankTest, AnswersItsViewsAndNames)
{
    auto info = QueryAs<ClassInfoInterface>(bank);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "MobileSkinColorBank");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 390);
    const SkinColor colour {1, 2, 3, 4};
    bank->Define(UText(u"a").get(), &colour);
    bank->Define(UText(u"b").get(), &colour);
    QuellarPtr<EnumeratorInterface> names;
    // The enumerator stays alive through Remove and Clear below, so one that is still held must
    // not keep the bank from changing.
    ASSERT_TRUE(bank->GetNames(names));
    ASSERT_EQ(bank->Remove(UText(u"a").get()), 0);
    EXPECT_EQ(Colour(u"a"), (SkinColor {0, 0, 0, 0}));
    bank->Clear();
    EXPECT_EQ(Colour(u"b"), (SkinColor {0, 0, 0, 0}));
}

} // namespace
} // namespace testing
} // namespace quellar
