/*
 * Checks the string converter through its interface: bytes in a given code page to UTF-16 and
 * back, and changes of letter case. The fixture registers the platform classes, creates the
 * converter in SetUp and drops it before the base fixture tears down. Decode and Encode wrap the
 * two calls that take raw text with a length, while other tests use the forms that take string
 * objects. Results arrive in an output pointer passed by the caller, and some checks compare
 * object identity instead of text.
 */
#include "kernel/string/StringConverterInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/support/StringFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using quellar::testing::StringFixture;
using quellar::testing::TextOf;
using quellar::testing::VirtualSlot;

namespace {

class StringConverter : public StringFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterPlatformClasses(registry); }

    void SetUp() override
    {
        StringFixture::SetUp();
        converter = Create<StringConverterInterface>();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the
        // converter without checking it.
        ASSERT_TRUE(converter);
    }

    void TearDown() override
    {
        converter = nullptr;
        StringFixture::TearDown();
    }

    UStringPtr Decode(uint32_t codePage, std::string_view bytes)
    {
        UStringPtr out;
        // The length comes from the view and not from a terminator, so zero bytes inside the input
        // are converted too.
        converter->MultiByteToUString(out, codePage, bytes.data(), static_cast<int32_t>(bytes.size()));
        return out;
    }

    StringPtr Encode(uint32_t codePage, std::u16string_view units)
    {
        StringPtr out;
        converter->UStringToMultiByte(out, codePage, units.data(), static_cast<int32_t>(units.size()));
        return out;
    }

    QuellarPtr<StringConverterInterface> converter;
};

TEST_F(StringConverter, IsTheSingletonMadeAtInitialize)
{
    EXPECT_EQ(Create<StringConverterInterface>().get(), converter.get());
    auto info = QueryAs<ClassInfoInterface>(converter);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarStringConverter");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 121);

    using C = StringConverterInterface;
    // Pins virtual table positions: inserting or reordering a virtual method shifts the slots and
    // fails here.
    EXPECT_EQ(VirtualSlot(&C::ToUString), 2u);
    EXPECT_EQ(VirtualSlot(&C::UStringToMultiByte), 5u);
    EXPECT_EQ(VirtualSlot(&C::IsCharacterBoundaryByte), 6u);
    EXPECT_EQ(VirtualSlot(&C::ToLower16), 9u);
    EXPECT_EQ(VirtualSlot(&C::ToUpperText16), 14u);
}

TEST_F(StringConverter, Utf8BothWays)
{
    auto e = Decode(kCodePageUtf8, "\xC3\xA9");
    ASSERT_TRUE(e);
    EXPECT_EQ(TextOf(e), u"\u00E9");
    StringPtr back;
    converter->ToString(back, kCodePageUtf8, e.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(TextOf(back), "\xC3\xA9");

    const std::u16string high = u"\u0800\u4E2D\uFFFD\uFFFF";
    auto encoded = Encode(kCodePageUtf8, high);
    ASSERT_TRUE(encoded);
    // Units from U+0800 to U+FFFF take three UTF-8 bytes, so these four give 12.
    EXPECT_EQ(encoded->length(), 3 * static_cast<int32_t>(high.size()));
    EXPECT_EQ(TextOf(Decode(kCodePageUtf8, TextOf(encoded))), high);
}

TEST_F(StringConverter, CodePageZeroKeepsEveryByte)
{
    std::string all;
    for (int byte = 0; byte <= 0xFF; ++byte)
        all.push_back(static_cast<char>(byte));
    // The input includes the zero byte, so this also shows that the given length decides where the
    // text ends.
    auto wide = Decode(kCodePageDefault, all);
    ASSERT_TRUE(wide);
    auto back = Encode(kCodePageDefault, TextOf(wide));
    ASSERT_TRUE(back);
    EXPECT_EQ(TextOf(back), all);
}

TEST_F(StringConverter, OtherCodePagesGoThroughTheSystemTables)
{
    EXPECT_EQ(TextOf(Decode(1252, "\x80\xE9")), u"\u20AC\u00E9");
    EXPECT_EQ(TextOf(Encode(1252, u"\u20AC\u00E9")), "\x80\xE9");
    EXPECT_EQ(TextOf(Decode(1251, "\xC0")), u"\u0410");
    EXPECT_EQ(TextOf(Decode(20866, "\xE1")), u"\u0410");
    EXPECT_EQ(TextOf(Decode(28592, "\xA1")), u"\u0104");
    EXPECT_EQ(TextOf(Decode(932, "\x82\xA0")), u"\u3042");
    // What a code page cannot hold, or a pair cut short, becomes a replacement character.
    EXPECT_EQ(TextOf(Encode(1252, u"a\u0410\U0001F600b")), "a??b");
    // In code page 932 the byte 0x82 opens a two-byte character; with no second byte after it, one
    // U+FFFD stands in for it.
    EXPECT_EQ(TextOf(Decode(932, "a\x82")), u"a\uFFFD");
}

TEST_F(StringConverter, CharacterBoundaries)
{
    struct Case {
        uint32_t codePage;
        uint8_t byte;
        int32_t expected;
    };
    // The answer depends on the encoding. In UTF-8 a continuation byte such as 0xA9 gives 0 and
    // the lead byte 0xC3 gives 1, but in 932 it is the lead byte 0x82 that gives 0. Single-byte
    // pages give 1.
    for (const Case& c : {
             Case { 65001, 0xA9, 0 },
             Case { 65001, 0x80, 0 },
             Case { 65001, 0xC3, 1 },
             Case { 65001, 'a', 1 },
             Case { 932, 0x82, 0 },
             Case { 932, 0xA0, 1 },
             Case { 932, 'a', 1 },
             Case { 1252, 0xC3, 1 },
             Case { 0, 0xA9, 1 },
         }) {
        EXPECT_EQ(converter->IsCharacterBoundaryByte(c.codePage, c.byte), c.expected)
            << c.codePage << " " << int(c.byte);
    }
}

TEST_F(StringConverter, CaseChangesAsciiLettersOnly)
{
    UStringPtr wide;
    converter->ToLowerText16(wide, u"A\u00C9\u0410z", -1);
    ASSERT_TRUE(wide);
    EXPECT_EQ(TextOf(wide), u"a\u00C9\u0410z");
    // The characters @ [ ` { sit right beside the ASCII letter ranges, so a range check that is
    // off by one would change them.
    auto source = Make16(u"aZ@[`{\u00E9");
    converter->ToUpper16(wide, source.get());
    EXPECT_EQ(TextOf(wide), u"AZ@[`{\u00E9");

    StringPtr bytes;
    converter->ToUpperText(bytes, "ab\xE9z", -1);
    EXPECT_EQ(TextOf(bytes), "AB\xE9Z");
    // The length 4 keeps the embedded zero, and the C after it must still be lowered.
    auto mixed = Make8("Ab\0C", 4);
    converter->ToLower(bytes, mixed.get());
    EXPECT_EQ(TextOf(bytes), std::string_view("ab\0c", 4));
}

TEST_F(StringConverter, NullGivesNullAndEmptyTheSharedEmptyString)
{
    UStringPtr empty16;
    factory->Empty16(empty16);
    StringPtr empty8;
    factory->Empty8(empty8);

    UStringPtr wide = Make16(u"stale");
    EXPECT_FALSE(converter->MultiByteToUString(wide, kCodePageUtf8, nullptr, -1));
    EXPECT_FALSE(converter->ToUString(wide, kCodePageUtf8, nullptr));
    // Null text gives null even when a length is passed with it.
    EXPECT_FALSE(converter->ToLowerText16(wide, nullptr, 3));
    // Compares pointers: the result must be the very object the factory hands out, not merely
    // another empty string.
    EXPECT_EQ(converter->MultiByteToUString(wide, kCodePageUtf8, "", -1).get(), empty16.get());
    EXPECT_EQ(converter->ToUpperText16(wide, u"abc", 0).get(), empty16.get());

    StringPtr bytes = Make8("stale");
    EXPECT_FALSE(converter->ToString(bytes, kCodePageUtf8, nullptr));
    EXPECT_EQ(converter->UStringToMultiByte(bytes, 1252, u"", -1).get(), empty8.get());
    EXPECT_EQ(converter->ToLower(bytes, Make8("", 0).get()).get(), empty8.get());
}

} // namespace
