/*
 * Pins down how a UTF-16 string builder stores, grows, cuts and terminates its text, and how a
 * plain byte buffer grows. A builder is either growable, with a buffer allocated on demand, or
 * fixed, filling memory the caller owns and dropping what does not fit. Text goes in through
 * append and insert calls and is read back with TextOf, while ExpectTerminated checks the closing
 * 0. The builder tests run on a services fixture, except for one plain test that needs the process
 * services to be absent.
 */
#include "kernel/text/StringBuilder.h"

#include "kernel/text/CodePage.h"

#include "tests/support/FakeObject.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace quellar;
using quellar::testing::FakeObject;
using quellar::testing::ServicesFixture;

namespace {

// Kept as a base class because bases are built in the order they are listed, ahead of the members.
// TestString lists this one first, so the text and the block exist before the View constructor
// receives their addresses.
template<class View>
struct TestStringStorage {
    std::basic_string<typename View::UnitType> units;
    RefBlock block;
};

// A string view over test-owned text, so the builder's tests need no string factory.
template<class View>
class TestString final
    : private TestStringStorage<View>
    , public View {
public:
    using Unit = typename View::UnitType;

    // The view's pointers lead into this same object, which must outlive its use. The explicit
    // size keeps an embedded 0 from shortening the text.
    explicit TestString(std::basic_string_view<Unit> text)
        : TestStringStorage<View> { std::basic_string<Unit>(text), {} }
        , View(&this->block, this->units.c_str(), static_cast<int32_t>(text.size()))
    {
    }

    void Destroy() override { }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == View::kId || id == ValueInterface::kId || id == 1 ? this : nullptr;
    }
    uint32_t GetHash() override { return 0; }
    int32_t Equals(InterfaceView*) override { return 0; }
};

using TestUString = TestString<QuellarUString>;
using TestCString = TestString<QuellarString>;

std::u16string TextOf(const QuellarUStringBuilder& builder)
{
    // A builder without a buffer returns null here, and a std::u16string must not be made from
    // null. Passing the length keeps units after an embedded 0.
    return builder.GetText() ? std::u16string(builder.GetText(), builder.length()) : std::u16string();
}

// The builder's invariant: the unit behind the text is 0.
void ExpectTerminated(const QuellarUStringBuilder& builder)
{
    ASSERT_NE(builder.GetText(), nullptr);
    // Strictly below, as the terminator takes one unit of the capacity: a buffer of 128 holds at
    // most 127 units of text.
    EXPECT_LT(builder.length(), builder.capacity());
    EXPECT_EQ(builder.GetText()[builder.length()], 0);
}

} // namespace

class StringBuilder : public ServicesFixture { };

TEST_F(StringBuilder, GrowsByStepsOf128AndAtLeastDoublesOnTheProcessHeap)
{
    QuellarUStringBuilder builder;
    EXPECT_EQ(builder.GetText(), nullptr);
    const int32_t callsBefore = services().memory().allocationCalls();
    // 127 units and the terminator fill the first 128 exactly; the next unit needs 129, which
    // moves the buffer to 256.
    for (int i = 0; i < 127; ++i)
        builder.AppendChar(static_cast<char16_t>(u'a' + i % 26));
    EXPECT_EQ(builder.capacity(), 128);
    ExpectTerminated(builder);
    builder.AppendChar(u'!');
    EXPECT_EQ(builder.capacity(), 256);
    EXPECT_EQ(builder.length(), 128);
    EXPECT_EQ(builder.GetText()[127], u'!');
    EXPECT_EQ(builder.GetText()[26], u'a');
    ExpectTerminated(builder);

    // Then geometrically: appending n units costs about log n reallocations.
    std::vector<int32_t> capacities{builder.capacity()};
    for (int i = 0; i < 5000; ++i) {
        builder.AppendChar(u'x');
        if (builder.capacity() != capacities.back())
            capacities.push_back(builder.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{256, 512, 1024, 2048, 4096, 8192}));
    ExpectTerminated(builder);
    EXPECT_EQ(services().memory().allocationCalls(), callsBefore) << "never the services' allocator";

    // One insert of 128 units into an empty builder needs the second step at once.
    QuellarUStringBuilder second;
    const std::u16string block(128, u'x');
    second.Insert(0, block.data(), 128);
    EXPECT_EQ(second.capacity(), 256);
    ExpectTerminated(second);
}

// Before the services exist, and while their allocator is the one failing, a builder still works.
TEST(StringBuilderWithoutServices, KeepsEveryUnit)
{
    ASSERT_EQ(ProcessServices(), nullptr);
    QuellarUStringBuilder builder;
    const std::u16string text(300, u'q');
    builder.Insert(0, text.data(), -1);
    builder.AppendInt(-42);
    EXPECT_EQ(TextOf(builder), text + u"-42");
    ExpectTerminated(builder);
    builder.Free();
    EXPECT_EQ(builder.GetText(), nullptr);
}

// The buffer is filled with # first, so a call that returned early for its empty text would leave
// # in buffer[0] instead of the terminator. Null for %ls or %s prints nothing.
TEST_F(StringBuilder, AnEmptyAppendStillTerminatesAFixedBuilder)
{
    std::array<char16_t, 8> buffer;
    const char16_t* noText16 = nullptr;
    const char* noText8 = nullptr;
    for (int round = 0; round < 3; ++round) {
        buffer.fill(u'#');
        QuellarUStringBuilder builder(buffer.data(), 8);
        if (round == 0)
            builder.AppendFormat(u"%ls", noText16);
        else if (round == 1)
            builder.AppendFormat(u"%s", noText8);
        else
            builder.AppendPadded(u"", -1, 0, 0);
        EXPECT_EQ(builder.length(), 0) << round;
        EXPECT_EQ(buffer[0], 0) << round;
    }
}

TEST_F(StringBuilder, InsertKeepsTheTextAroundThePosition)
{
    QuellarUStringBuilder builder;
    builder.InitWith(u"abef", -1);
    builder.Insert(2, u"cd", -1);
    EXPECT_EQ(TextOf(builder), u"abcdef");
    // Position 6 equals the length and appends. The next three calls change nothing: 8 lies behind
    // the 7 units now present, -1 lies before them, and null text is ignored even with a count of
    // 3.
    builder.Insert(6, u"!", 1);
    builder.Insert(8, u"never", -1);
    builder.Insert(-1, u"never", -1);
    builder.Insert(0, nullptr, 3);
    EXPECT_EQ(TextOf(builder), u"abcdef!");

    // Growing in the middle copies both halves around the inserted units.
    const std::u16string filler(126, u'.');
    builder.Assign(filler.data(), -1);
    // 126 + 3 units and the terminator are 130, over the 128 in hand, so this insert moves the
    // text to a new buffer: one dot before XYZ, 125 after it.
    builder.Insert(1, u"XYZ", -1);
    EXPECT_EQ(builder.capacity(), 256);
    EXPECT_EQ(TextOf(builder), u"." + std::u16string(u"XYZ") + std::u16string(125, u'.'));
    ExpectTerminated(builder);

    // Inserting the builder's own text while it grows reads it before the old buffer goes.
    builder.Assign(filler.data(), -1);
    builder.Insert(0, builder.GetText(), 10);
    EXPECT_EQ(TextOf(builder), std::u16string(136, u'.'));
}

TEST_F(StringBuilder, FixedBuilderCutsAtItsCapacity)
{
    std::array<char16_t, 12> buffer;
    buffer.fill(u'#');
    // The array has 12 units but the builder is told 8, so the last four act as a guard that must
    // still read # after the cuts.
    QuellarUStringBuilder builder(buffer.data(), 8);
    EXPECT_FALSE(builder.isGrowable());
    // Ten units are offered and seven fit, since the eighth place belongs to the terminator. The
    // appends that follow find no room and leave text and capacity as they are.
    builder.Insert(0, u"abcdefghij", -1);
    EXPECT_EQ(TextOf(builder), u"abcdefg");
    EXPECT_EQ(buffer[7], 0);
    builder.AppendChar(u'z');
    builder.AppendSpaces(5);
    builder.AppendInt(12345);
    EXPECT_EQ(TextOf(builder), u"abcdefg");
    EXPECT_EQ(builder.capacity(), 8);

    // An insert into a full fixed builder pushes the tail out past the cut.
    builder.Assign(u"abcdef", -1);
    // abXYZcdef would be nine units, so e and f fall off the end. In the next insert the new text
    // is itself too long: a stays, six digits fit and the old bc is lost.
    builder.Insert(2, u"XYZ", -1);
    EXPECT_EQ(TextOf(builder), u"abXYZcd");
    builder.Assign(u"abc", -1);
    builder.Insert(1, u"0123456789", -1);
    EXPECT_EQ(TextOf(builder), u"a012345");
    EXPECT_EQ(std::u16string(buffer.data() + 8, 4), u"####");

    // A fixed builder of capacity 0 takes nothing and writes nothing.
    char16_t none = u'#';
    QuellarUStringBuilder empty(&none, 0);
    empty.AppendChar(u'a');
    empty.Insert(0, u"abc", -1);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(none, u'#');
}

TEST_F(StringBuilder, PaddingAndSpaces)
{
    QuellarUStringBuilder builder;
    builder.AppendPadded(u"ab", -1, 5, 0);
    builder.AppendChar(u'|');
    // Left justification wins over zero fill: the three padding units come on the right and are
    // spaces.
    builder.AppendPadded(u"ab", -1, 5, FormatFlag::LeftJustify | FormatFlag::ZeroFill);
    builder.AppendChar(u'|');
    builder.AppendPadded(u"abcdef", 3, 2, 0);
    builder.AppendChar(u'|');
    builder.AppendSpaces(0);
    builder.AppendSpaces(-4);
    // Width counts decoded units, not bytes: C3 A9 becomes one unit, so two spaces go before it.
    builder.AppendPadded8("\xC3\xA9", -1, 3, 0);
    EXPECT_EQ(TextOf(builder), u"   ab|ab   |abc|  \u00E9");

    // A long run of spaces grows the buffer once, to the step above the new length.
    QuellarUStringBuilder spaces;
    spaces.AppendChar(u'a');
    // 302 units are needed with the terminator. Doubling 128 gives only 256, so the next multiple
    // of 128 wins: 384.
    spaces.AppendSpaces(300);
    EXPECT_EQ(spaces.length(), 301);
    EXPECT_EQ(spaces.capacity(), 384);
    EXPECT_EQ(TextOf(spaces), u"a" + std::u16string(300, u' '));
    ExpectTerminated(spaces);
}

// Bytes enter as code page 0 whatever their length or mix, and grow a builder exactly as the
// same units inserted at once would.
TEST_F(StringBuilder, BytesDecodeAsCodePageZeroAtEveryLength)
{
    const std::string ascii(600, 'q');
    // The lengths 255, 256 and 257 sit around one boundary, and the last case puts the two bytes
    // of one character at offsets 255 and 256, across it. The split literal keeps b out of the hex
    // escape, and the explicit length 3 keeps the embedded 0.
    const std::string cases[] = { "", "width", ascii.substr(0, 255), ascii.substr(0, 256), ascii.substr(0, 257),
        ascii, "caf\xC3\xA9", "a\xFF" "b", std::string("a\0b", 3), ascii.substr(0, 255) + "\xC3\xA9" };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const std::u16string units = DecodeCodePage0(bytes);
        QuellarUStringBuilder plain;
        plain.AppendChar(u'<');
        plain.AppendMultiByte(bytes.data(), static_cast<int32_t>(bytes.size()));
        QuellarUStringBuilder expected;
        expected.AppendChar(u'<');
        expected.Insert(1, units.data(), static_cast<int32_t>(units.size()));
        EXPECT_EQ(TextOf(plain), TextOf(expected));
        EXPECT_EQ(plain.capacity(), expected.capacity());

        QuellarUStringBuilder padded;
        padded.AppendPadded8(bytes.data(), static_cast<int32_t>(bytes.size()), 300, FormatFlag::LeftJustify);
        // Sizes are unsigned, so 300 minus 600 would wrap round to a huge count; from 300 units
        // on, no padding is expected.
        EXPECT_EQ(TextOf(padded), units + std::u16string(units.size() < 300 ? 300 - units.size() : 0, u' '));

        std::array<char16_t, 8> buffer;
        QuellarUStringBuilder fixed(buffer.data(), static_cast<int32_t>(buffer.size()));
        fixed.AppendMultiByte(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(TextOf(fixed), units.substr(0, 7));
    }
}

TEST_F(StringBuilder, StringObjectsAreClampedToTheirText)
{
    const TestUString hello(u"hello");
    const TestCString bytes("k\xC3\xA9!");
    struct Case {
        int32_t start;
        int32_t count;
        const char16_t* fromUString;
        const char16_t* fromCString;
    };
    // Start and count are clamped: -4 starts at 0, 99 stops at the end, and 9 lies behind the text
    // and gives nothing. For the 8-bit string they count bytes, so 1,3 takes C3 A9 and the ! and
    // yields two units, while -4,2 cuts the character apart and its lone C3 becomes 0xDC00 + 0xC3
    // = 0xDCC3. A count of 0 selects nothing from the UTF-16 string but the whole text of the
    // 8-bit one.
    const Case cases[] = {
        { 0, -1, u"hello", u"k\u00E9!" },
        { 1, 3, u"ell", u"\u00E9!" },
        { 3, 99, u"lo", u"!" },
        { 9, 2, u"", u"" },
        { -4, 2, u"he", u"k\xDCC3" },
        { 0, 0, u"", u"k\u00E9!" },
    };
    for (const Case& c : cases) {
        QuellarUStringBuilder fromU;
        fromU.AppendUString(&hello, c.start, c.count);
        EXPECT_EQ(TextOf(fromU), c.fromUString) << c.start << "," << c.count;
        QuellarUStringBuilder fromC;
        fromC.AppendCStringObject(&bytes, c.start, c.count);
        EXPECT_EQ(TextOf(fromC), c.fromCString) << c.start << "," << c.count;
    }
    QuellarUStringBuilder none;
    none.AppendUString(nullptr);
    none.AppendCStringObject(nullptr);
    EXPECT_EQ(none.length(), 0);
}

TEST_F(StringBuilder, NumbersAndObjects)
{
    QuellarUStringBuilder builder;
    // The sign counts towards the width and comes before the zeros: - and 00042 make six units.
    builder.AppendInt(-42, 6, FormatFlag::ZeroFill);
    builder.AppendChar(u'|');
    builder.AppendInt64(std::numeric_limits<int64_t>::min());
    builder.AppendChar(u'|');
    builder.AppendUInt(255, 16, 4, FormatFlag::LowerHex | FormatFlag::ZeroFill);
    builder.AppendChar(u'|');
    builder.AppendUInt64(uint64_t { 1 } << 40, 2);
    EXPECT_EQ(TextOf(builder), u"-00042|-9223372036854775808|00ff|1" + std::u16string(40, u'0'));

    // A width beyond the number area acts as the area's 128 units.
    QuellarUStringBuilder wide;
    wide.AppendInt(7, 1000);
    EXPECT_EQ(TextOf(wide), std::u16string(127, u' ') + u"7");

    TestUString text(u"text");
    TestCString bytes("b\xC3\xA9");
    std::atomic<int> destroyed { 0 };
    QuellarPtr<> other(static_cast<InterfaceView*>((new FakeObject("Other", 500, {}, &destroyed))->mainView()));
    QuellarUStringBuilder objects;
    objects.AppendObject(nullptr);
    objects.AppendObject(&text);
    objects.AppendObject(&bytes);
    objects.AppendObject(other.get());
    EXPECT_EQ(TextOf(objects), u"L(null)textb\u00E9(unknown)");
}

TEST_F(StringBuilder, ClearingKeepsTheBufferAndInitStartsOver)
{
    QuellarUStringBuilder builder;
    builder.Assign(u"hello", -1);
    const char16_t* buffer = builder.GetText();
    builder.Assign(u"hi", -1);
    EXPECT_EQ(builder.GetText(), buffer);
    EXPECT_EQ(TextOf(builder), u"hi");
    builder.AppendMultiByte("\xC3\xA9", 2);
    builder.AppendMultiByte(nullptr, -1);
    EXPECT_EQ(TextOf(builder), u"hi\u00E9");

    std::array<char16_t, 4> fixed {};
    builder.Attach(fixed.data(), static_cast<int32_t>(fixed.size()));
    builder.AppendChar(u'x');
    EXPECT_EQ(builder.GetText(), fixed.data());
    // Init lets go of the attached array without clearing it and returns to a growable builder
    // with no buffer, so fixed[0] still holds the x.
    builder.Init();
    EXPECT_TRUE(builder.isGrowable());
    EXPECT_EQ(builder.GetText(), nullptr);
    EXPECT_EQ(fixed[0], u'x');
}

TEST_F(StringBuilder, ToUStringMakesANewStringOfTheText)
{
    QuellarUStringBuilder builder;
    builder.AppendFormat(u"n=%d", 5);
    QuellarPtr<QuellarUString> made;
    builder.ToUString(made);
    ASSERT_TRUE(made);
    EXPECT_EQ(std::u16string(made->text(), made->length()), u"n=5");
}

TEST(ByteBufferTest, GrowsByDoublingFromEight)
{
    ByteBuffer buffer;
    buffer.Append("abc", 3);
    EXPECT_EQ(buffer.capacity(), 8);
    const std::string twenty(20, 'z');
    // 3 + 20 = 23 bytes do not fit 16 either, so the capacity goes from 8 straight on to 32.
    buffer.Append(twenty.data(), 20);
    EXPECT_EQ(buffer.capacity(), 32);
    EXPECT_EQ(buffer.length(), 23);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 23), "abc" + twenty);
    // A count of 0 and a null source both leave the length alone, even when null comes with a
    // count of 5.
    buffer.Append("x", 0);
    buffer.Append(nullptr, 5);
    EXPECT_EQ(buffer.length(), 23);
    buffer.Append("0123456789", 10);
    EXPECT_EQ(buffer.capacity(), 64);
    EXPECT_EQ(buffer.length(), 33);
}
