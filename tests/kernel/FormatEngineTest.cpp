/*
 * Feeds format strings to QuellarUStringBuilder and compares both the UTF-16 text it builds and
 * the conversion count it returns. Tables of cases pack their arguments with MakeFormatArg and go
 * through Check, which gives each row a builder of its own. The variadic Format and AppendFormat
 * have separate tests, as does the line that a mismatched argument leaves in a CapturingLogger. A
 * recognised conversion counts even when its argument is missing or of another kind, so text and
 * count have to be read together.
 */
#include "kernel/text/StringBuilder.h"

#include "kernel/services/Create.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/FakeObject.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace quellar;
using quellar::testing::CapturingLogger;
using quellar::testing::FakeObject;
using quellar::testing::ServicesFixture;

namespace {

// A base rather than members of LocalString, because bases are constructed in declaration order.
// View's constructor takes pointers to the block and the text, and members of LocalString would
// not exist yet at that point.
template<class View>
struct StringStorage {
    std::basic_string<typename View::UnitType> units;
    RefBlock block;
};

// A string object with automatic storage, so Destroy has to stay empty: a reference count that
// falls to zero must not free it. It has to outlive the arguments that point at it.
template<class View>
class LocalString final
    : private StringStorage<View>
    , public View {
public:
    using Unit = typename View::UnitType;

    // The view points into the stored copy, not at `text`, so the caller's buffer may go away and
    // the units end with a terminator even when `text` has none.
    explicit LocalString(std::basic_string_view<Unit> text)
        : StringStorage<View> { std::basic_string<Unit>(text), {} }
        , View(&this->block, this->units.c_str(), static_cast<int32_t>(text.size()))
    {
    }

    void Destroy() override { }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers for its own string interface and for the general ones with `this`, without
        // touching the reference count. Null for other ids is how a wide string turns down a
        // request for a narrow one.
        return id == View::kId || id == ValueInterface::kId || id == 1 ? this : nullptr;
    }
    uint32_t GetHash() override { return 0; }
    int32_t Equals(InterfaceView*) override { return 0; }
};

template<class... Args>
std::u16string Format(const char16_t* format, const Args&... args)
{
    QuellarUStringBuilder builder;
    builder.Format(format, args...);
    // GetText may be null, and a std::u16string must not be built from a null pointer, so that
    // case becomes the empty string. The text is copied because the builder ends with this
    // function.
    return builder.GetText() ? std::u16string(builder.GetText(), builder.length()) : u"";
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text)
        out += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "\\u" + std::to_string(unit);
    return out;
}

} // namespace

class FormatEngine : public ServicesFixture {
protected:
    struct Case {
        const char16_t* format;
        std::vector<FormatArg> args;
        std::u16string expected;
        // What FormatV must return. It can exceed the number of arguments, since "%%" takes none
        // and a conversion without an argument still counts.
        int32_t conversions;
    };

    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // A new builder for each row keeps one row's text out of the next. EXPECT rather than
            // ASSERT lets the rows after a failure run, and the format in the message tells which
            // row failed.
            QuellarUStringBuilder builder;
            const int32_t conversions = builder.FormatV(c.format, c.args);
            const std::u16string text = builder.GetText() ? std::u16string(builder.GetText(), builder.length()) : u"";
            EXPECT_EQ(Narrow(text), Narrow(c.expected)) << Narrow(c.format);
            EXPECT_EQ(conversions, c.conversions) << Narrow(c.format);
        }
    }
};

TEST_F(FormatEngine, Integers)
{
    // Passes the value on with its static type intact, so width, signedness and pointer kind reach
    // MakeFormatArg. The expected texts depend on those types.
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // Width includes the sign, and zero padding goes after it: -42 under "%05d" is "-0042". The
    // space flag gives a positive number a leading blank, so "%i % d" with -7 and 7 has two blanks
    // in the middle.
    Check({
        { u"%d|%5d|%-5d|%05d|%+d", { arg(42), arg(42), arg(42), arg(-42), arg(42) }, u"42|   42|42   |-0042|+42", 5 },
        { u"%i % d", { arg(-7), arg(7) }, u"-7  7", 2 },
        { u"%x %X %b %o", { arg(255), arg(255), arg(5), arg(8) }, u"ff FF 101 10", 4 },
        { u"%llx", { arg(uint64_t { 1 } << 40) }, u"10000000000", 1 },
        { u"%lld", { arg(std::numeric_limits<int64_t>::min()) }, u"-9223372036854775808", 1 },
        { u"%llu", { arg(~uint64_t { 0 }) }, u"18446744073709551615", 1 },
        // A 32-bit conversion reads the 32 bits with its own signedness.
        { u"%u %d", { arg(-1), arg(0xFFFFFFFFu) }, u"4294967295 -1", 2 },
        // "ll" changes nothing for a typed argument: 32 bits stay 32 bits.
        { u"%lld %llx", { arg(-1), arg(0xFFFFFFFFu) }, u"-1 ffffffff", 2 },
        // "h", "hh" and "t" are accepted and change nothing.
        { u"%hd %hhu %tx", { arg(70000), arg(300), arg(255) }, u"70000 300 ff", 3 },
        { u"%08X", { arg(0xBEEF) }, u"0000BEEF", 1 },
        // A width beyond the number area acts as 128 units.
        { u"%200d", { arg(1) }, std::u16string(127, u' ') + u"1", 1 },
    });
}

// Only the top bit is set, so a cut to 32 bits would print 0 instead of a 1 and 63 zeros.
// SmallCode covers the opposite end: a negative 8-bit value that has to be sign-extended.
enum class WideCode : uint64_t { Top = uint64_t { 1 } << 63 };
enum SmallCode : int8_t { Negative = -3 };

// Every C++ integer type is taken by every integer conversion, at its own width: up to 32 bits as
// C promotes them, 64-bit types never cut, with or without "l", "ll", "h", "hh".
TEST_F(FormatEngine, EveryIntegerTypeAtItsOwnWidth)
{
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // Promotion explains the narrow rows: int8_t -1 becomes the int -1 and prints as ffffffff,
    // eight digits, while a long -1 prints sixteen. The shifts by 40 on long rely on a 64-bit
    // long.
    Check({
        { u"%d|%i|%u", { arg(int64_t { -5'000'000'000 }), arg(long { 1 } << 40), arg(size_t { 1 } << 40) },
            u"-5000000000|1099511627776|1099511627776", 3 },
        { u"%x|%X|%o", { arg(long { -1 }), arg(0xABCDEF0123ull), arg(uint64_t { 1 } << 63) },
            u"ffffffffffffffff|ABCDEF0123|1000000000000000000000", 3 },
        { u"%b", { arg(WideCode::Top) }, u"1" + std::u16string(63, u'0'), 1 },
        { u"%d|%u", { arg(ptrdiff_t { -1 } << 33), arg(static_cast<unsigned long long>(-1)) },
            u"-8589934592|18446744073709551615", 2 },
        { u"%ld|%lu|%lld", { arg(long { 7 }), arg(size_t { 8 }), arg(int16_t { -2 }) }, u"7|8|-2", 3 },
        { u"%hd|%hhx", { arg(int64_t { 1 } << 40), arg(uint64_t { 0x1FF }) }, u"1099511627776|1ff", 2 },
        { u"%d|%u|%d|%X", { arg(int8_t { -100 }), arg(uint8_t { 200 }), arg(SmallCode::Negative), arg(uint16_t { 0xBEEF }) },
            u"-100|200|-3|BEEF", 4 },
        { u"%x|%d", { arg(int8_t { -1 }), arg(0xFFFFFFFFu) }, u"ffffffff|-1", 2 },
        { u"%5d|%-5u|%05x", { arg(int64_t { 12 }), arg(uint64_t { 3 }), arg(size_t { 255 }) }, u"   12|3    |000ff", 3 },
    });
}

TEST_F(FormatEngine, CharactersAndTexts)
{
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // Typed null pointers say whether the missing text is 8-bit or 16-bit, which a bare nullptr
    // cannot. Both forms print as empty text, and a width still pads it.
    const char16_t* nullText16 = nullptr;
    const char* nullText8 = nullptr;
    // "%c" keeps the low 8 bits, so 0x141 gives 0x41, 'A'; "%lc" keeps the low 16, so 0x12345
    // gives 0x2345. A byte that does not decode becomes 0xDC00 plus the byte, as 0xFF does in the
    // last row. For "%s" and "%ls" the width is a minimum and does not cut.
    Check({
        { u"%c%lc", { arg(65), arg(0x416) }, u"A\u0416", 2 },
        // Without "l" the byte is unsigned and decodes as code page 0 decodes a lone byte.
        { u"%c|%c|%c", { arg('\xE9'), arg(static_cast<unsigned char>(0xDD)), arg('\x7F') }, u"\xDCE9|\xDCDD|\x7F", 3 },
        { u"%c", { arg(int64_t { 0x141 }) }, u"A", 1 },
        { u"%lc", { arg(0x12345) }, u"\u2345", 1 },
        { u"[%ls]", { arg(nullText16) }, u"[]", 1 },
        { u"[%ls]", { arg(nullptr) }, u"[]", 1 },
        { u"[%5ls][%-5ls]", { arg(u"ab"), arg(u"ab") }, u"[   ab][ab   ]", 2 },
        { u"[%1ls]", { arg(u"abc") }, u"[abc]", 1 },
        { u"[%s][%3s]", { arg("k\xC3\xA9"), arg(nullText8) }, u"[k\u00E9][   ]", 2 },
        { u"%s", { arg("\xFF") }, u"\xDCFF", 1 },
    });
}

TEST_F(FormatEngine, StringViews)
{
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // The views taken from this text stop before "-cut" with no terminator there. A formatter that
    // looked for a terminator instead of using the view's length would print the tail.
    const std::string_view bytes = "k\xC3\xA9-cut";
    const std::u16string_view units = u"wide-cut";
    const std::string owned = "own";
    // The width of "%2S" counts bytes before decoding: it keeps 'k' and 0xC3, and the broken
    // sequence yields 0xDCC3. "%s" accepts a 16-bit view here, though "%ls" writes nothing for a
    // plain 8-bit pointer. The temporaries in the table live until Check returns.
    Check({
        { u"[%s][%5s][%-4s]", { arg(bytes.substr(0, 3)), arg(std::string_view("ab")), arg(owned) },
            u"[k\u00E9][   ab][own ]", 3 },
        { u"[%ls][%6ls][%s]", { arg(units.substr(0, 4)), arg(std::u16string_view(u"ab")), arg(std::u16string(u"u")) },
            u"[wide][    ab][u]", 3 },
        // "S" takes the view's units, a width the first ones of them.
        { u"[%lS][%2lS][%S][%2S]", { arg(units), arg(units), arg(bytes.substr(0, 3)), arg(bytes) },
            u"[wide-cut][wi][k\u00E9][k\xDCC3]", 4 },
        { u"[%s]", { arg(std::string_view()) }, u"[]", 1 },
    });
}

TEST_F(FormatEngine, StringObjectsAndObjects)
{
    LocalString<QuellarUString> hello(u"hello");
    LocalString<QuellarString> bytes("b\xC3\xA9!");
    const QuellarUString* nullString = nullptr;
    QuellarPtr<> other(static_cast<InterfaceView*>((new FakeObject("Other", 500, {}))->mainView()));
    // Hides the string type from MakeFormatArg, so the formatter has to find the text through
    // QueryInterface.
    InterfaceView* helloAsObject = &hello;
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // For string objects the width is a maximum: "%3lS" cuts "hello" to "hel" and "%10lS" adds no
    // padding. "%$" tells a null, which prints L(null), from an object with no string behind it,
    // which prints (unknown).
    Check({
        { u"%3lS|%lS|%10lS", { arg(&hello), arg(&hello), arg(&hello) }, u"hel|hello|hello", 3 },
        { u"%S|%2S", { arg(&bytes), arg(&bytes) }, u"b\u00E9!|b\xDCC3", 2 },
        { u"[%lS][%S]", { arg(nullString), arg(nullptr) }, u"[][]", 2 },
        // An object view is asked for the string it stands for.
        { u"%lS|%S", { arg(helloAsObject), arg(helloAsObject) }, u"hello|", 2 },
        { u"%$|%$|%$|%$|%$", { arg(nullptr), arg(other.get()), arg(&hello), arg(&bytes), arg(nullString) },
            u"L(null)|(unknown)|hello|b\u00E9!|L(null)", 5 },
        { u"%$", { arg(QuellarPtr<QuellarUString>()) }, u"L(null)", 1 },
    });
}

TEST_F(FormatEngine, FixedPoint)
{
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // Finite values get five decimals, and width and flags have no effect. The integer part of
    // -0.25 is 0, so the sign cannot be taken from it. 1e20 does not fit in 64 bits either, so its
    // digits cannot come from one integer conversion.
    Check({
        { u"%f", { arg(3.25) }, u"3.25000", 1 },
        { u"%f", { arg(-0.5) }, u"-0.50000", 1 },
        { u"%f", { arg(1.00001) }, u"1.00001", 1 },
        { u"%f", { arg(0.0f) }, u"0.00000", 1 },
        // -0 is not negative; a negative fraction keeps its sign.
        { u"%f|%f", { arg(-0.0), arg(-0.25) }, u"0.00000|-0.25000", 2 },
        { u"%10f|%-+f", { arg(2.5), arg(2.5) }, u"2.50000|2.50000", 2 },
        // Integer parts beyond 32 bits keep their digits.
        { u"%f", { arg(3000000000.5) }, u"3000000000.50000", 1 },
        { u"%f", { arg(-1e20) }, u"-100000000000000000000.00000", 1 },
        { u"%f", { arg(std::numeric_limits<double>::infinity()) }, u"inf", 1 },
    });
}

TEST_F(FormatEngine, UnrecognisedConversionsAreDroppedUncounted)
{
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // The unknown character goes together with its '%', and the text after it is copied: "%.2f"
    // loses "%." and leaves "2f". No argument is used up, so in "%q%d" the 4 still reaches "%d".
    Check({
        { u"%.2f", { arg(1.5) }, u"2f", 0 },
        { u"%*d", { arg(1) }, u"d", 0 },
        { u"50%%", {}, u"50%", 1 },
        { u"%5%", {}, u"%", 1 },
        { u"ab%", {}, u"ab", 0 },
        { u"ab%-0", {}, u"ab", 0 },
        { u"%q%d", { arg(4) }, u"4", 1 },
        // Ten width digits at most: the eleventh stands where the conversion is expected.
        { u"%12345678901d", { arg(4) }, u"d", 0 },
        { u"", {}, u"", 0 },
    });
}

TEST_F(FormatEngine, ArgumentsOfAnotherKindOrMissingWriteNothingButCount)
{
    LocalString<QuellarUString> wide(u"w");
    const auto arg = [](const auto& value) { return MakeFormatArg(value); };
    // The kind is checked before the value is used, so the integer 5 is not read as a pointer
    // under "%s". Literal text around an empty conversion stays, as "1 |" shows.
    Check({
        { u"[%d][%s][%f][%ls]", { arg(u"text"), arg(5), arg(7), arg("bytes") }, u"[][][][]", 4 },
        { u"[%d][%lS][%$][%x]", { arg(2.5), arg(u"x"), arg(3), arg(nullptr) }, u"[][][][]", 4 },
        { u"[%S]", { arg(&wide) }, u"[]", 1 },
        { u"%d %d|%s", { arg(1) }, u"1 |", 3 },
        { u"%c", { arg(1.0) }, u"", 1 },
    });
}

class FormatEngineWithLog : public FormatEngine {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // Puts CapturingLogger behind the logger interface id. The unchecked cast in Logged is
        // valid only because of this registration.
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }
    std::vector<std::u16string> Logged()
    {
        auto view = Create<LoggerInterface>();
        return static_cast<CapturingLogger*>(view.get())->loggedLines();
    }
};

TEST_F(FormatEngineWithLog, AMismatchIsLoggedWithItsFormat)
{
    QuellarUStringBuilder builder;
    builder.Format(u"size %d of %s", 12, 34);
    EXPECT_EQ(std::u16string(builder.GetText(), builder.length()), u"size 12 of ");
    const std::vector<std::u16string> lines = Logged();
    // ASSERT, because the next check indexes lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"\"size %d of %s\""), std::u16string::npos);

    builder.Format(u"%d %s", int64_t { 5 }, std::string_view("fine"));
    // Captured lines accumulate, so a size that is still 1 means this matching call logged
    // nothing.
    EXPECT_EQ(Logged().size(), 1u) << "nothing to report";
}

TEST_F(FormatEngine, FormatClearsAndAppendFormatAppends)
{
    QuellarUStringBuilder builder;
    builder.Assign(u"old text", -1);
    EXPECT_EQ(builder.Format(u"%d", 1), 1);
    EXPECT_EQ(std::u16string(builder.GetText(), builder.length()), u"1");
    // Returns the conversions of this call alone, 2, although the text now holds the output of
    // three.
    EXPECT_EQ(builder.AppendFormat(u"+%s=%llu", "x", 2ull), 2);
    EXPECT_EQ(std::u16string(builder.GetText(), builder.length()), u"1+x=2");
    EXPECT_EQ(builder.AppendFormat(nullptr), 0);

    // The variadic front end classifies the usual C++ types.
    const std::u16string shortText = u"sv";
    EXPECT_EQ(Format(u"%d %u %lld %c %lc %ls", static_cast<short>(-3), static_cast<unsigned char>(200), 5L, 'q',
                  u'\u0416', shortText.c_str()),
        u"-3 200 5 q \u0416 sv");
}
