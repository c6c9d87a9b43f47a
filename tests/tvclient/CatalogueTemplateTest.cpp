/*
 * Checks template expansion against a small bank of defines. SetUp fills the bank through Define,
 * Expand runs one text through ExpandTemplate, and the tests compare the text or the missing
 * result that comes back. The bank holds plain values as well as values that name other variables,
 * so nesting, cycles and runaway growth can be tried with the same defines. A null result is kept
 * apart from an empty text throughout.
 */
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tvclient/catalogue/CatalogueTemplate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr InterfaceId kUStringComparatorId = 680;

class CatalogueTemplateTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        defines = Create<BankInterface>();
        ASSERT_TRUE(defines);
        const auto comparator = Create<ComparatorInterface>(kUStringComparatorId);
        ASSERT_TRUE(comparator);
        defines->SetKeyComparator(comparator.get());
        Define(u"all_logos_60", u"http://h/logos/%id%.png");
        Define(u"host", u"http://h");
        // a and b name each other, so expanding either comes back to itself and can never finish.
        Define(u"a", u"$b$");
        Define(u"b", u"%a%");
        // Every replacement removes one variable and puts in two, so the text keeps growing.
        Define(u"twice", u"%twice%%twice%");
        Define(u"dollar", u"$host$/d");
        Define(u"empty", u"");
    }
    void TearDown() override
    {
        defines = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    // The strings made here live until Set returns, as temporaries last to the end of the full
    // expression.
    void Define(std::u16string_view name, std::u16string_view value)
    {
        defines->Set(MakeUString(name).get(), MakeUString(value).get());
    }

    // The expansion, or nothing for a null result.
    std::optional<std::u16string> Expand(std::u16string_view text, bool allowDollar = true,
        const char16_t* identifier = u"12")
    {
        // Starts out null, so a refused template and an empty expansion stay distinct: nullopt for
        // the first, an empty string for the second.
        UStringPtr out;
        const UStringPtr id = identifier ? MakeUString(identifier) : nullptr;
        ExpandTemplate(out, defines.get(), MakeUString(text).get(), id.get(), allowDollar);
        if (!out)
            return std::nullopt;
        return std::u16string(TextOf(out.get()));
    }

    QuellarPtr<BankInterface> defines;
};

TEST_F(CatalogueTemplateTest, VariablesTakeTheirValuesExpandedAgain)
{
    // A null expected value means the template is refused as a whole, not left half expanded. In
    // "a%20b%20c" the two percent signs enclose "20b", which is looked up as a name and not found;
    // with one percent sign there is no pair and the text stays.
    struct Case {
        std::u16string_view text;
        bool allowDollar;
        std::optional<std::u16string> expected;
    } cases[] = {
        { u"$all_logos_60$", true, u"http://h/logos/12.png" },
        { u"%host%/tv/%id%", true, u"http://h/tv/12" },
        { u"%host$/x", true, u"http://h/x" },           // either sign closes
        { u"$host%/x", true, u"http://h/x" },
        { u"$host$/x", false, u"$host$/x" },            // dollars not allowed
        { u"%dollar%", false, u"http://h/d" },         // allowed again inside a value put in
        { u"%empty%x", true, u"x" },
        { u"plain text", true, u"plain text" },
        { u"", true, u"" },
        { u"http://h/a%20b", true, u"http://h/a%20b" }, // an opening sign alone stays
        { u"http://h/a%20b%20c", true, std::nullopt },  // "20b" has no value
        { u"%missing%", true, std::nullopt },
        { u"%%", true, std::nullopt },
        { u"$a$", true, std::nullopt },                 // a cycle of defines
        { u"%twice%", true, std::nullopt },             // grows without end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.text, c.allowDollar), c.expected) << std::string(c.text.begin(), c.text.end());
    }
}

TEST_F(CatalogueTemplateTest, TheIdentifierStandsForId)
{
    // The identifier goes in as it is: the ampersand of "a&b" is not escaped.
    EXPECT_EQ(Expand(u"%id%-%id%", true, u"a&b"), u"a&b-a&b");
    EXPECT_EQ(Expand(u"%id%", true, nullptr), std::nullopt);
    EXPECT_EQ(Expand(u"no variable", true, nullptr), u"no variable");

    // Starts with an old value, so the null afterwards proves that the call clears its result when
    // the text is missing.
    UStringPtr out = MakeUString(u"stale");
    ExpandTemplate(out, defines.get(), nullptr, nullptr, true);
    EXPECT_FALSE(out);
    ExpandTemplate(out, nullptr, MakeUString(u"%host%").get(), nullptr, true);
    EXPECT_FALSE(out);
}

TEST_F(CatalogueTemplateTest, ExpansionStopsAtItsLimits)
{
    // A chain with exactly the permitted number of replacements still expands; one more variable
    // makes the whole result null.
    std::u16string chain;
    for (int32_t i = 0; i < kMaxTemplateReplacements; ++i)
        chain += u"%host%";
    EXPECT_TRUE(Expand(chain).has_value());
    EXPECT_EQ(Expand(chain + u"%host%"), std::nullopt);

    // Two units short of the limit: adding "ab" lands exactly on it and passes, adding "abc" is
    // one unit over and is refused.
    Define(u"big", std::u16string(kMaxTemplateUnits - 2, u'x'));
    EXPECT_EQ(Expand(u"%big%ab")->size(), static_cast<size_t>(kMaxTemplateUnits));
    EXPECT_EQ(Expand(u"%big%abc"), std::nullopt);
}

} // namespace
