/*
 * Checks which message GetInfoText picks from a parsed element while the current language is "ru".
 * The fixture loads a translation table that holds just the language id, and InfoText turns the
 * result into an optional, so a missing text differs from an empty one.
 */
#include "kernel/services/Create.h"
#include "kernel/text/InternationalizerInterface.h"
#include "tests/services/XmlFixture.h"
#include "tvclient/catalogue/CatalogueInfoText.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quellar;
using namespace quellar::testing;

namespace {

class CatalogueInfoTextTest : public XmlFixture {
protected:
    void SetUp() override
    {
        XmlFixture::SetUp();
        const auto translator = Create<InternationalizerInterface>();
        ASSERT_TRUE(translator);
        // Load comes after the base set-up, which provides the services; 0 means success.
        ASSERT_EQ(translator->Load(0, MakeBuffer(BytesOf("LangID \"ru\"\n")).get(), nullptr), 0);
    }

    std::optional<std::u16string> InfoText(const std::string& document)
    {
        const auto element = Parse(document);
        EXPECT_TRUE(element) << document;
        const UStringPtr text = GetInfoText(element.get());
        if (!text)
            return std::nullopt;
        return TextOf(text);
    }
};

TEST_F(CatalogueInfoTextTest, TheLastInfoDecidesInTheCurrentLanguage)
{
    // The rows fix the rules: the last info decides, even when it has no text; inside it the first
    // message of the current language beats the info's own. If that first message is empty the
    // info's own text stands, though a later one has text. Element names and language ids are
    // case-sensitive.
    struct Case {
        const char* document;
        std::optional<std::u16string> expected;
    } cases[] = {
        { "<user/>", std::nullopt },
        { "<user><info message=\"hello\"/></user>", u"hello" },
        { "<user><info message=\"first\"/><other message=\"x\"/><info message=\"second\"/></user>", u"second" },
        { "<user><info message=\"first\"/><info/></user>", std::nullopt },
        { "<user><info message=\"en\"><message langid=\"de\" message=\"de\"/><message langid=\"ru\" "
          "message=\"ru 1\"/><message langid=\"ru\" message=\"ru 2\"/></info></user>",
            u"ru 1" },
        { "<user><info message=\"en\"><message langid=\"ru\"/><message langid=\"ru\" message=\"ru 2\"/></info></user>",
            u"en" },
        { "<user><info><message langid=\"ru\" message=\"only ru\"/></info></user>", u"only ru" },
        { "<user><info message=\"en\"><message langid=\"RU\" message=\"upper\"/></info></user>", u"en" },
        { "<user><INFO message=\"case\"/></user>", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(InfoText(c.document), c.expected) << c.document;
    // A null element gives no text.
    EXPECT_FALSE(GetInfoText(nullptr));
}

} // namespace
