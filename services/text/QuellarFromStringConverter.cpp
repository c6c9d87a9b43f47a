/*
 * Turns display texts back into values: byte counts, rates, rectangles, fixed-point numbers,
 * durations, percentages and dates, and a nested brace-and-bracket text into a tree of XML tags.
 * The parsers find the separators in a Span over the text and read the fields between them;
 * numeric fields that do not read count as 0, while dates and percentages report failure. Unit
 * words are compared with the translations the constructor stored, which the parsers only read.
 * For trees, TreeReader fills one element and calls itself for each bracketed value inside it.
 */
#include "services/text/QuellarFromStringConverter.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextCore.h"

#include <cmath>
#include <limits>

namespace quellar {

namespace {

// In the order of the Word enum: the constructor stores the translation of entry i in words_[i],
// and IsWord looks it up by enum value. With a key too few, the constructor would read past the
// end of this array.
constexpr const char* kWordKeys[] = {
    "hours", "min", "TB", "GB", "MB", "KB", "Bytes", "GBPS", "MBPS", "KBPS", "BPS",
};

// The years a typed date may name: the four-digit years the date texts write.
constexpr int32_t kFirstDateYear = 1;
constexpr int32_t kLastDateYear = 9999;

// A view of part of a text; every index stays within [0, length].
struct Span {
    const char16_t* text = nullptr;
    int32_t length = 0;

    char16_t operator[](int32_t index) const { return text[index]; }
    int32_t Find(char16_t unit, int32_t from) const
    {
        for (int32_t i = from; i < length; ++i) {
            if (text[i] == unit)
                return i;
        }
        return -1;
    }
    // Lets a missing separator mean that the field runs to the end. `from` may lie past the end,
    // and the answer is still `length`.
    int32_t FindOrEnd(char16_t unit, int32_t from) const
    {
        const int32_t at = Find(unit, from);
        return at < 0 ? length : at;
    }
};

Span SpanOf(const QuellarUString* text)
{
    return text ? Span { text->text(), text->length() } : Span {};
}

// The system's integer rule on [start, end); 0 when it does not read as a number.
int32_t IntField(const Span& s, int32_t start, int32_t end)
{
    if (start >= end)
        return 0;
    int32_t error = 0;
    const int32_t value = ScanInt32(s.text + start, end - start, &error, nullptr);
    return error == 0 ? value : 0;
}

// Clock and calendar fields are written with leading zeros ("08"), which the system's integer
// rule would take for octal, so they are read in base 10; 0 when they do not read.
int32_t DecimalField(const Span& s, int32_t start, int32_t end)
{
    while (start < end && s[start] == u' ')
        ++start;
    int32_t stop = start;
    while (stop < end && s[stop] != u' ')
        ++stop;
    if (start >= stop)
        return 0;
    int32_t error = 0;
    const uint64_t value = ScanUnsigned(s.text + start, stop - start, 10, &error, nullptr);
    // A value above 2147483647 counts as unreadable and gives 0 rather than wrapping to a negative
    // number.
    return error == 0 && value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
        ? static_cast<int32_t>(value)
        : 0;
}

struct NumberWithUnit {
    double number = 0;
    int32_t unitStart = 0; // the unit word runs from here to the end
};

// Splits at the first dot and the first space. In "1.5 GB" these are at 1 and 3, so the integer
// part is 1, the fraction 0.5 and the unit word starts at 4. Without a space, no unit word is
// left.
NumberWithUnit ReadNumberWithUnit(const Span& s)
{
    NumberWithUnit result;
    if (!s.text) {
        return result;
    }
    const int32_t dot = s.Find(u'.', 0);
    const int32_t space = s.FindOrEnd(u' ', 0);
    result.unitStart = space < s.length ? space + 1 : s.length;
    const int32_t integer = IntField(s, 0, dot < 0 ? s.length : dot);
    double fraction = 0;
    if (dot >= 0 && space > dot + 1) {
        double scale = 0.1;
        for (int32_t i = dot + 1; i < space; ++i) {
            // One unit that is no digit drops the whole fraction, not just the rest of it: "1.5x"
            // reads as 1.
            if (s[i] < u'0' || s[i] > u'9') {
                fraction = 0;
                break;
            }
            fraction += (s[i] - u'0') * scale;
            scale /= 10;
        }
    }
    // The sign is taken from the text because the integer part of "-0.5" is 0 and cannot carry it.
    // The fraction is then subtracted, giving -0.5 instead of 0.5.
    int32_t first = 0;
    while (first < s.length && s[first] == u' ')
        ++first;
    const bool negative = first < s.length && s[first] == u'-';
    result.number = negative ? integer - fraction : integer + fraction;
    return result;
}

// Truncation toward zero, clamped to the target's range: a huge number with a large unit would
// otherwise leave the range and its conversion would be undefined.
template<typename T>
T Truncated(double value)
{
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    // The largest double not above the maximum; for 64 bits 2^63 itself is out of range.
    constexpr double high = std::numeric_limits<T>::max() == std::numeric_limits<int64_t>::max()
        ? 9223372036854774784.0
        : static_cast<double>(std::numeric_limits<T>::max());
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value <= low)
        return std::numeric_limits<T>::min();
    if (value >= high)
        return static_cast<T>(high);
    return static_cast<T>(value);
}

bool IsWhitespace(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

bool EndsPlainToken(char16_t unit)
{
    switch (unit) {
    case u':':
    case u',':
    case u'=':
    case u';':
    case u'{':
    case u'}':
    case u']':
        return true;
    default:
        return IsWhitespace(unit);
    }
}

// The brace-and-bracket reader over one text. Each bracketed value is parsed one level deeper;
// at the nesting limit a bracket adds nothing, as any unit that cannot be placed.
class TreeReader {
public:
    explicit TreeReader(const Span& text)
        : text_(text)
    {
    }

    // The value in [begin, end) has to start with a bracket after any whitespace; anything else
    // leaves the element as it is. Nested values come back here with their own range and a depth
    // one higher.
    void Parse(XMLTagInterface* element, int32_t begin, int32_t end, int32_t depth)
    {
        int32_t at = SkipWhitespace(begin, end);
        if (at >= end || depth >= kXmlMaxDepth)
            return;
        if (text_[at] == u'{')
            ParseObject(element, at + 1, end, depth);
        else if (text_[at] == u'[')
            ParseArray(element, at + 1, end, depth);
    }

private:
    struct Token {
        int32_t begin = 0;
        int32_t end = 0;
        bool Opens(const Span& s) const { return end > begin && (s[begin] == u'{' || s[begin] == u'['); }
    };

    int32_t SkipWhitespace(int32_t at, int32_t end) const
    {
        while (at < end && IsWhitespace(text_[at]))
            ++at;
        return at;
    }

    // Reads one token from `at`, leaving `at` behind it and the whitespace that follows.
    Token ReadToken(int32_t& at, int32_t end) const
    {
        at = SkipWhitespace(at, end);
        Token token { at, at };
        if (at >= end)
            return token;
        const char16_t first = text_[at];
        if (first == u'"') {
            // No escapes are recognised: the next quote ends the token, and the quotes stay out of
            // it. Without a closing quote the token runs to `end`.
            int32_t close = at + 1;
            while (close < end && text_[close] != u'"')
                ++close;
            token = { at + 1, close };
            at = close < end ? close + 1 : end;
        } else if (first == u'{' || first == u'[') {
            // Counting levels finds the bracket that closes this one, so the token covers the
            // nested value with both its brackets: in `{a:{b:1}}` the value of `a` is `{b:1}`.
            // Both kinds of bracket share one count.
            int32_t level = 0;
            int32_t i = at;
            for (; i < end; ++i) {
                const char16_t unit = text_[i];
                if (unit == u'{' || unit == u'[') {
                    ++level;
                } else if ((unit == u'}' || unit == u']') && --level == 0) {
                    ++i;
                    break;
                }
            }
            token = { at, i };
            at = i;
        } else {
            int32_t i = at;
            while (i < end && !EndsPlainToken(text_[i]))
                ++i;
            token = { at, i };
            at = i;
        }
        at = SkipWhitespace(at, end);
        return token;
    }

    UStringPtr TextOf(const Token& token) const
    {
        UStringPtr out;
        UString::FromText(out, text_.text + token.begin, token.end - token.begin);
        return out;
    }

    QuellarPtr<XMLTagInterface> AddChild(XMLTagInterface* element, const UStringPtr& name) const
    {
        auto child = Create<XMLTagInterface>();
        if (!child || !name || child->SetName(name.get()) != 0 || element->Add(child.get()) != 0)
            return nullptr;
        return child;
    }

    // `{a:1; b:{c:2}}` sets the attribute a to 1 and adds a child b with the attribute c. The
    // closing '}' reads as an empty key with no separator behind it, which ends the loop; a key
    // without ':' or '=' ends it the same way, and what was read before stays.
    void ParseObject(XMLTagInterface* element, int32_t at, int32_t end, int32_t depth)
    {
        while (at < end) {
            const Token key = ReadToken(at, end);
            if (at >= end || (text_[at] != u':' && text_[at] != u'='))
                return;
            ++at;
            const Token value = ReadToken(at, end);
            if (at < end && (text_[at] == u',' || text_[at] == u';'))
                ++at;
            const UStringPtr name = TextOf(key);
            if (value.Opens(text_)) {
                if (const auto child = AddChild(element, name))
                    Parse(child.get(), value.begin, value.end, depth + 1);
            } else if (name) {
                element->SetAttribute(name.get(), TextOf(value).get());
            }
        }
    }

    // Items become children named by their position from 0: `[5,{a:1}]` gives child 0 the text 5
    // and child 1 the attribute a. Commas are only skipped, so `[5,,6]` numbers its items 0 and 1.
    void ParseArray(XMLTagInterface* element, int32_t at, int32_t end, int32_t depth)
    {
        for (int32_t k = 0; at < end;) {
            at = SkipWhitespace(at, end);
            if (at >= end || text_[at] == u']')
                return;
            if (text_[at] == u',') {
                ++at;
                continue;
            }
            // Kept to notice a token that consumed nothing; without that test the loop would add
            // empty children without end.
            const int32_t before = at;
            const Token token = ReadToken(at, end);
            // A unit no token can start with (':' and the like) cannot be placed.
            if (at == before)
                return;
            UStringPtr name;
            UString::FromInt(name, k++);
            const auto child = AddChild(element, name);
            if (!child)
                return;
            if (token.Opens(text_))
                Parse(child.get(), token.begin, token.end, depth + 1);
            else
                child->SetText(TextOf(token).get());
        }
    }

    const Span text_;
};

} // namespace

QuellarFromStringConverter::QuellarFromStringConverter()
    : FromStringConverterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    for (size_t i = 0; i < words_.size(); ++i)
        Translate(words_[i], kWordKeys[i]);
}

InterfaceView* QuellarFromStringConverter::QueryInterface(InterfaceId id)
{
    if (id == FromStringConverterInterface::kId || id == kAnyInterfaceId)
        return static_cast<FromStringConverterInterface*>(this);
    return AnswerClassInfo(id);
}

// The whole rest of the text from `start` has to match exactly, so a trailing space or another
// case makes it a different word.
bool QuellarFromStringConverter::IsWord(const QuellarUString* text, int32_t start, Word word) const
{
    const QuellarUString* expected = words_[word].get();
    if (!text || !expected)
        return false;
    const int32_t length = text->length() - start;
    if (length != expected->length())
        return false;
    for (int32_t i = 0; i < length; ++i) {
        if (text->text()[start + i] != expected->text()[i])
            return false;
    }
    return true;
}

// The first matching unit word sets the multiplier; an unknown or missing one leaves it at 1.
// "1.5" with the word for KiloBytes gives 1536. Truncated is needed because 8388608 with the word
// for TeraBytes is already 2^63, beyond int64_t.
template<size_t N>
int64_t QuellarFromStringConverter::ScaledNumber(QuellarUString* text, const std::array<Scale, N>& scales) const
{
    const NumberWithUnit read = ReadNumberWithUnit(SpanOf(text));
    int64_t multiplier = 1;
    for (const Scale& scale : scales) {
        if (IsWord(text, read.unitStart, scale.word)) {
            multiplier = scale.multiplier;
            break;
        }
    }
    return Truncated<int64_t>(read.number * static_cast<double>(multiplier));
}

int64_t QuellarFromStringConverter::ParseBytes(QuellarUString* text)
{
    static constexpr std::array<Scale, 5> kScales { { { TeraBytes, int64_t { 1 } << 40 },
        { GigaBytes, int64_t { 1 } << 30 }, { MegaBytes, int64_t { 1 } << 20 }, { KiloBytes, 1024 }, { Bytes, 1 } } };
    return ScaledNumber(text, kScales);
}

int64_t QuellarFromStringConverter::ParseRate(QuellarUString* text)
{
    static constexpr std::array<Scale, 4> kScales { { { GigaBitRate, int64_t { 1 } << 30 },
        { MegaBitRate, int64_t { 1 } << 20 }, { KiloBitRate, 1024 }, { BitRate, 1 } } };
    return ScaledNumber(text, kScales);
}

// `result` needs room for four values. In "{1, 2, 3, 4}" the first three fields end at a comma and
// the last at '}'; fields the text lacks stay 0.
int32_t* QuellarFromStringConverter::ParseRectText(int32_t* result, QuellarUString* text)
{
    if (!result)
        return result;
    for (int32_t i = 0; i < 4; ++i)
        result[i] = 0;
    const Span s = SpanOf(text);
    if (!s.text)
        return result;
    const int32_t brace = s.Find(u'{', 0);
    // Without a brace the start is the end of the text, so the loop does not run.
    int32_t at = brace < 0 ? s.length : brace + 1;
    for (int32_t field = 0; field < 4 && at < s.length; ++field) {
        while (at < s.length && s[at] == u' ')
            ++at;
        const int32_t end = s.FindOrEnd(field < 3 ? u',' : u'}', at);
        result[field] = IntField(s, at, end);
        at = end + 1;
    }
    return result;
}

// Stores the number in steps of 1/256: "1.5" gives 384 and "-0.5" gives -128. What is left below
// one step is cut off toward zero.
int32_t* QuellarFromStringConverter::ParseFixed8(int32_t* result, QuellarUString* text)
{
    if (result)
        *result = Truncated<int32_t>(ReadNumberWithUnit(SpanOf(text)).number * 256.0);
    return result;
}

// Reads hours, minutes and seconds, or minutes and seconds: "1:02:03" is (1 * 60 + 2) * 60 + 3 =
// 3723 seconds, "4:05" is 245.
Ticks QuellarFromStringConverter::ParseDuration(QuellarUString* text)
{
    const Span s = SpanOf(text);
    if (!s.text)
        return 0;
    const int32_t space = s.FindOrEnd(u' ', 0);
    const int32_t unitStart = space < s.length ? space + 1 : s.length;
    // Without a known unit word the length up to the first space decides: "1:02:03" has seven
    // units and starts with hours, "02:03" has five and starts with minutes. A word overrules
    // this, so "1:02" with the word for Hours is 3720 seconds.
    bool hours = space >= 6;
    if (IsWord(text, unitStart, Hours))
        hours = true;
    else if (IsWord(text, unitStart, Minutes))
        hours = false;

    // A missing colon moves the later starts to the end, where fields read as 0: "90" with the
    // word for Minutes is 90 * 60 + 0 = 5400 seconds.
    const int32_t firstEnd = s.FindOrEnd(u':', 0);
    const int32_t secondStart = firstEnd < s.length ? firstEnd + 1 : s.length;
    const int32_t secondEnd = s.FindOrEnd(u':', secondStart);
    const int32_t thirdStart = secondEnd < s.length ? secondEnd + 1 : s.length;
    const int32_t thirdEnd = s.FindOrEnd(u' ', thirdStart);
    // The fields come from outside text: the total is worked out wide and saturates.
    const __int128 first = DecimalField(s, 0, firstEnd);
    const __int128 second = DecimalField(s, secondStart, secondEnd);
    const __int128 seconds = hours ? (first * 60 + second) * 60 + DecimalField(s, thirdStart, thirdEnd)
                                   : first * 60 + second;
    const __int128 ticks = seconds * kTicksPerSecond;
    // Fields are unsigned decimal digits, so only the upper end can be passed.
    return ticks > std::numeric_limits<Ticks>::max() ? std::numeric_limits<Ticks>::max() : static_cast<Ticks>(ticks);
}

// Without a trailing '%' the answer is -1 and `result` keeps its value. Otherwise `result` is
// written even when the scanner's error code, which is returned, is not 0.
ResultCode QuellarFromStringConverter::ParsePercent(QuellarUString* text, int32_t* result)
{
    if (!text || !result || text->length() == 0 || text->text()[text->length() - 1] != u'%')
        return -1;
    int32_t error = 0;
    *result = ScanInt32(text->text(), text->length() - 1, &error, nullptr);
    return error;
}

WallClockMs QuellarFromStringConverter::ParseDate(QuellarUString* text)
{
    const Span whole = SpanOf(text);
    if (!whole.text)
        return -1;
    // Only the part before the first space counts, so a time written behind the date is ignored.
    const Span s { whole.text, whole.FindOrEnd(u' ', 0) };
    int32_t fields[3] = {};
    int32_t at = 0;
    for (int32_t& field : fields) {
        // Too few fields end here: after "31.12" the next start is 6, past the length of 5.
        if (at >= s.length)
            return -1;
        const int32_t end = s.FindOrEnd(u'.', at);
        if (end == at)
            return -1;
        field = DecimalField(s, at, end);
        at = end + 1;
    }
    DateTimeParts parts;
    parts.month = fields[1];
    // A first field in this range cannot be a day, so it is taken as the year: "2024.12.31" and
    // "31.12.2024" name the same date. Years outside the range are read only from the last place.
    if (fields[0] >= 1701 && fields[0] <= 2499) {
        parts.year = fields[0];
        parts.day = fields[2];
    } else {
        parts.year = fields[2];
        parts.day = fields[0];
    }
    // The calendar carries fields over (the 30th of February is the 1st of March), which would
    // pass a mistyped date for another one: a date is taken only when it reads back as itself.
    if (parts.year < kFirstDateYear || parts.year > kLastDateYear)
        return -1;
    const auto calendar = Create<SystemDateTimeInterface>();
    if (!calendar)
        return -1;
    const WallClockMs ms = calendar->ToWallClock(&parts);
    DateTimeParts back;
    calendar->FromWallClock(ms, &back);
    return back.year == parts.year && back.month == parts.month && back.day == parts.day ? ms : -1;
}

// Null when there is no text or the root cannot be made. Text without an opening bracket still
// gives a bare root, so a result that is not null does not prove that anything was read.
QuellarPtr<XMLTagInterface>& QuellarFromStringConverter::ParseTree(QuellarPtr<XMLTagInterface>& out,
    QuellarUString* text)
{
    out = nullptr;
    if (!text)
        return out;
    auto root = Create<XMLTagInterface>();
    UStringPtr name;
    UString::FromLiteral(name, u"root");
    if (!root || !name || root->SetName(name.get()) != 0)
        return out;
    // The root is the first level, so the whole tree stays within the documents' nesting limit.
    TreeReader(SpanOf(text)).Parse(root.get(), 0, text->length(), 1);
    out = root;
    return out;
}

} // namespace quellar
