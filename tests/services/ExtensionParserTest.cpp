/*
 * Checks how the extension parser splits a name at its last point and joins a name and an
 * extension, and that the service is one shared object with fixed method positions. The fixture
 * creates the parser and a string maker, since the parser takes and returns the library's own
 * strings.
 */
#include "kernel/services/Create.h"
#include "kernel/text/ExtensionParserInterface.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;

namespace {

class ExtensionParserTest : public quellar::testing::ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        parser = Create<ExtensionParserInterface>();
        strings = Create<StringConstructorInterface>();
        ASSERT_TRUE(parser && strings);
    }
    void TearDown() override
    {
        // Both services are released before the base shuts down what they came from.
        parser = nullptr;
        strings = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    // Passes the length explicitly, so an empty text works as well and no terminator is relied on.
    UStringPtr Text(const std::u16string& text)
    {
        UStringPtr out;
        return strings->FromText16(out, text.data(), static_cast<int32_t>(text.size()));
    }
    static std::u16string Of(const UStringPtr& text) { return { text->text(), static_cast<size_t>(text->length()) }; }

    QuellarPtr<ExtensionParserInterface> parser;
    QuellarPtr<StringConstructorInterface> strings;
};

} // namespace

TEST_F(ExtensionParserTest, SplitsAndJoinsExtensions)
{
    struct Case {
        std::u16string text;
        std::u16string extension;
        std::u16string withoutExtension;
    };
    // The last point decides, even behind a "/" or in a query. An extension stops at a "?", so
    // "photo.JPG?size=2" gives "JPG", and removal cuts everything from the point on. Without a
    // point the extension is empty and the name stays whole.
    const Case cases[] = {
        { u"photo.JPG?size=2", u"JPG", u"photo" },
        { u"dir.old/readme", u"old/readme", u"dir" },
        { u"readme", u"", u"readme" },
        { u"a.b.c", u"c", u"a.b" },
        { u"a.b?x=1.5", u"5", u"a.b?x=1" }, // a "." in the query wins
        { u"plugin.dylib", u"dylib", u"plugin" },
        { u"trailing.", u"", u"trailing" },
        { u"", u"", u"" },
    };
    for (const Case& c : cases) {
        UStringPtr out;
        // The temporary string lives until the end of the full expression, so the raw pointer is
        // valid during the call.
        EXPECT_EQ(Of(parser->GetExtension(out, Text(c.text).get())), c.extension) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(Of(parser->RemoveExtension(out, Text(c.text).get())), c.withoutExtension)
            << std::string(c.text.begin(), c.text.end());
    }
    UStringPtr out;
    EXPECT_EQ(Of(parser->AddExtension(out, Text(u"name").get(), Text(u"png").get())), u"name.png");
    // A null argument gives a null result, unlike an empty text, which gives an empty string.
    EXPECT_FALSE(parser->GetExtension(out, nullptr));
    EXPECT_FALSE(parser->RemoveExtension(out, nullptr));
    EXPECT_FALSE(parser->AddExtension(out, Text(u"name").get(), nullptr));
    EXPECT_FALSE(parser->AddExtension(out, nullptr, Text(u"png").get()));
}

TEST_F(ExtensionParserTest, IsOneSharedInstanceWithItsSlots)
{
    EXPECT_EQ(Create<ExtensionParserInterface>().get(), parser.get());
    // Pins each method's place in the interface, so reordering the declarations or inserting a
    // method before them fails here.
    quellar::testing::ExpectSlots({
        quellar::testing::Slot("GetExtension", &ExtensionParserInterface::GetExtension, 2),
        quellar::testing::Slot("RemoveExtension", &ExtensionParserInterface::RemoveExtension, 3),
        quellar::testing::Slot("AddExtension", &ExtensionParserInterface::AddExtension, 4),
    });
}
