/*
 * Builds and searches immutable string objects in two widths, 8-bit and UTF-16, on behalf of
 * callers that pass raw text pointers and lengths. Each editing operation exists once, in the
 * Edits template, and the numbered public methods pick the width and lend it their shared empty
 * string. An edit first turns its lengths into real counts, then either hands out that empty
 * string, copies one stretch of the source, or fills a draft of the exact final size and publishes
 * it into `out`. Formatting runs through a UTF-16 builder for both widths, with a conversion on
 * each side for 8-bit text. Searches and comparisons go straight to the free functions of the text
 * library.
 */
#include "kernel/string/QuellarStringConstructor.h"

#include "kernel/string/StringObject.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/ObjectDescription.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/TextCore.h"
#include "kernel/text/TextSearch.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quellar {

namespace {

// The two overloads let the width-independent templates below measure text by its pointer type
// alone; each counts the units before the first 0 unit.
int32_t TerminatedLength(const char* text)
{
    return StrLength8(text);
}

int32_t TerminatedLength(const char16_t* text)
{
    return StrLength16(text);
}

// Overloaded by width for the same reason as TerminatedLength, so that Replace can be written
// once. The callers rely on a negative result meaning no match and on any other result being the
// index of the match in `text`, not an offset from `start`.
int32_t Find(const char* text, int32_t length, const char* pattern, int32_t start, int32_t patternLength)
{
    return FindText8(text, length, pattern, start, patternLength);
}

int32_t Find(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start, int32_t patternLength)
{
    return FindText16(text, length, pattern, start, patternLength);
}

// The text-parameter convention: a negative length runs up to the first 0 unit; a null text is
// empty.
template<class Unit>
int32_t Resolve(const Unit* text, int32_t length)
{
    // Tested before the length, so a null pointer with a positive length also counts as 0 units
    // and the copies that follow read nothing from it.
    if (!text)
        return 0;
    return length < 0 ? TerminatedLength(text) : length;
}

// Blank means space and tab only. Line breaks are not blank, so trimming a text that ends in a tab
// and a newline leaves both in place.
template<class Unit>
bool IsBlank(Unit unit)
{
    return unit == ' ' || unit == '\t';
}

// Run once per width, when the constructor object is built; the resulting string is the one later
// handed out for empty results.
template<class View>
QuellarPtr<View> MakeEmpty()
{
    QuellarPtr<View> empty;
    MakeStringCopy<View>(empty, nullptr, 0);
    return empty;
}

// The editing algorithms, shared by both widths. `empty` is the shared empty string of the width.
template<class View>
class Edits {
public:
    using Unit = typename View::UnitType;
    using Ptr = QuellarPtr<View>;

    explicit Edits(const Ptr& empty)
        : empty_(empty)
    {
    }

    // Hands out another pointer to the one existing empty string instead of building a new object.
    // Sharing is possible because the text of a string object does not change after it is made.
    Ptr& ShareEmpty(Ptr& out) const
    {
        out = empty_;
        return out;
    }

    Ptr& Repeat(Ptr& out, Unit unit, int32_t count) const
    {
        // A negative count yields the shared empty string here, which also keeps it away from the
        // draft size and from fill_n.
        if (count < 0)
            return ShareEmpty(out);
        StringDraft<View> draft(count);
        // The units may be written only when the draft tests true. Publish runs in both cases, so
        // what `out` receives after a failed draft is decided there and not in each edit.
        if (draft)
            std::fill_n(draft.units(), count, unit);
        return draft.Publish(out);
    }

    Ptr& Concat(Ptr& out, const Unit* a, int32_t alength, const Unit* b, int32_t blength) const
    {
        // Both lengths must be resolved before they are added: a raw -1 would otherwise enter the
        // total as a number instead of meaning "up to the 0 unit".
        alength = Resolve(a, alength);
        blength = Resolve(b, blength);
        // Added in 64 bits because two valid int32 lengths can exceed int32: 0x7FFFFFFF + 1 would
        // overflow, while here the draft is asked for the true size.
        const int64_t total = int64_t { alength } + blength;
        if (total == 0)
            return ShareEmpty(out);
        StringDraft<View> draft(total);
        // The inner copy runs first and returns the position just behind `a`, which is where `b`
        // starts.
        if (draft)
            std::copy_n(b, blength, std::copy_n(a, alength, draft.units()));
        return draft.Publish(out);
    }

    // Copies up to `count` units from `start`; a negative count takes the rest. Positions out of
    // range are pulled in, not refused: with length 5, start 3 and count 10, `left` is 2 and two
    // units are copied. A negative start becomes 0 without shortening the count, so start -2 with
    // count 3 gives units 0 to 2.
    Ptr& Mid(Ptr& out, const Unit* text, int32_t length, int32_t start, int32_t count) const
    {
        length = Resolve(text, length);
        start = std::clamp(start, 0, length);
        const int32_t left = length - start;
        const int32_t n = count < 0 ? left : std::min(count, left);
        if (n == 0)
            return ShareEmpty(out);
        return MakeStringCopy(out, text + start, n);
    }

    Ptr& Insert(Ptr& out, const Unit* text, int32_t length, int32_t position, const Unit* insert,
        int32_t insertLength) const
    {
        length = Resolve(text, length);
        insertLength = Resolve(insert, insertLength);
        // Checked against the resolved length, so a position equal to the length is valid and
        // appends. A null text gives the empty string even when there is something to insert.
        if (!text || position < 0 || position > length)
            return ShareEmpty(out);
        StringDraft<View> draft(int64_t { length } + insertLength);
        if (draft) {
            // Three stretches in order: the text before the position, the inserted units, the rest
            // of the text. Their sizes add up to exactly the draft's size, so `units` ends at its
            // end.
            Unit* units = std::copy_n(text, position, draft.units());
            units = std::copy_n(insert, insertLength, units);
            std::copy(text + position, text + length, units);
        }
        return draft.Publish(out);
    }

    Ptr& Remove(Ptr& out, const Unit* text, int32_t length, int32_t start, int32_t count) const
    {
        length = Resolve(text, length);
        // A count of -1 means "to the end of the text"; anything lower, or a negative start, gives
        // the empty string.
        if (start < 0 || count < -1)
            return ShareEmpty(out);
        // Nothing to remove keeps the text: an empty result here would silently drop it.
        if (count == 0 || start > length)
            return MakeStringCopy(out, text, length);
        // Removal of the whole text by an explicit count needs no draft and shares the empty
        // string.
        if (start == 0 && count != -1 && count >= length)
            return ShareEmpty(out);
        // Cuts the count down to what is left behind `start`. With length 10, start 7 and count 5,
        // 12 is past the end, so the count becomes 3 and the draft holds 7 units. The sum is taken
        // in 64 bits so that a very large count cannot wrap and slip past the test. The copy below
        // relies on start + count not exceeding the length.
        if (count == -1 || int64_t { start } + count >= length)
            count = length - start;
        StringDraft<View> draft(length - count);
        if (draft)
            std::copy(text + start + count, text + length, std::copy_n(text, start, draft.units()));
        return draft.Publish(out);
    }

    Ptr& TrimLeft(Ptr& out, const Unit* text, int32_t length) const
    {
        length = Resolve(text, length);
        // Equals the length both for an empty text and for one made of blanks only, so one test
        // covers the two cases.
        const int32_t first = FirstNonBlank(text, length);
        if (first == length)
            return ShareEmpty(out);
        return MakeStringCopy(out, text + first, length - first);
    }

    Ptr& TrimRight(Ptr& out, const Unit* text, int32_t length) const
    {
        const int32_t end = EndOfNonBlank(text, Resolve(text, length));
        if (end == 0)
            return ShareEmpty(out);
        return MakeStringCopy(out, text, end);
    }

    Ptr& Trim(Ptr& out, const Unit* text, int32_t length) const
    {
        // The end is found first. When it is not 0, the unit just before it is not blank, so the
        // search from the left must stop before `end` and the result has at least one unit. For
        // two spaces, "ab" and one space, `end` is 4, `first` is 2 and two units are copied.
        const int32_t end = EndOfNonBlank(text, Resolve(text, length));
        if (end == 0)
            return ShareEmpty(out);
        const int32_t first = FirstNonBlank(text, end);
        return MakeStringCopy(out, text + first, end - first);
    }

    // Works in two passes: the first adds up the result's size, the second copies into a draft of
    // that size. `all` of 0 replaces only the first match. Replacing "-" by "--" in "a-b-c" starts
    // at 5 units and adds 1 for each of two matches, which gives 7.
    Ptr& Replace(Ptr& out, const Unit* text, int32_t length, const Unit* find, int32_t findLength,
        const Unit* replacement, int32_t replacementLength, int32_t all) const
    {
        length = Resolve(text, length);
        findLength = Resolve(find, findLength);
        replacementLength = Resolve(replacement, replacementLength);

        // Equal lengths keep the text's length, so only a size change needs the counting pass.
        int64_t resultLength = length;
        if (findLength != replacementLength) {
            // This pass must visit the same matches as the copying loop below, with the same
            // start, step and stop on `all`; if the two differ, the draft no longer fits what is
            // written into it.
            for (int32_t from = 0, match; (match = Find(text, length, find, from, findLength)) >= 0;) {
                // The difference is negative when the replacement is shorter, so the size shrinks:
                // replacing a two-unit match by one unit takes 1 off per match.
                resultLength += replacementLength - findLength;
                from = match + findLength;
                if (!all)
                    break;
            }
        }

        StringDraft<View> draft(resultLength);
        if (!draft)
            return draft.Publish(out);
        Unit* units = draft.units();
        int32_t from = 0;
        for (int32_t match; (match = Find(text, length, find, from, findLength)) >= 0;) {
            // Copies the untouched text between the previous match and this one; for adjacent
            // matches that stretch is empty.
            units = std::copy(text + from, text + match, units);
            units = std::copy_n(replacement, replacementLength, units);
            // The search goes on behind the match in the source text, so matches do not overlap
            // and inserted text is not searched again. Replacing "aa" by "b" in "aaa" matches
            // once, at 0, and gives "ba".
            from = match + findLength;
            if (!all)
                break;
        }
        // Copies what follows the last match. Without any match `from` is still 0, so this line
        // copies the whole text.
        std::copy(text + from, text + length, units);
        return draft.Publish(out);
    }

private:
    static int32_t FirstNonBlank(const Unit* text, int32_t length)
    {
        int32_t i = 0;
        while (i < length && IsBlank(text[i]))
            ++i;
        return i;
    }

    // Returns a length, not an index: the count of units left once the blanks at the end are
    // dropped, 0 if nothing else is there.
    static int32_t EndOfNonBlank(const Unit* text, int32_t length)
    {
        while (length > 0 && IsBlank(text[length - 1]))
            --length;
        return length;
    }

    // A reference to the pointer held by the string constructor, not a copy of it. That suits the
    // temporaries below, which exist for one call; an Edits object must not outlive the
    // constructor object it was made from.
    const Ptr& empty_;
};

} // namespace

// Both empty strings are made here, before any method can run, so the methods hand them out
// without a check or a lock and do not replace them later.
QuellarStringConstructor::QuellarStringConstructor()
    : StringConstructorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , empty8_(MakeEmpty<QuellarString>())
    , empty16_(MakeEmpty<QuellarUString>())
{
}

InterfaceView* QuellarStringConstructor::QueryInterface(InterfaceId id)
{
    if (id == StringConstructorInterface::kId || id == kAnyInterfaceId)
        return static_cast<StringConstructorInterface*>(this);
    return AnswerClassInfo(id);
}

// A given length is taken as it is, so 0 units inside the text are kept; only a negative length
// stops at the first one.
StringPtr& QuellarStringConstructor::FromText8(StringPtr& out, const char* text, int32_t length)
{
    return MakeStringCopy(out, text, Resolve(text, length));
}

UStringPtr& QuellarStringConstructor::FromText16(UStringPtr& out, const char16_t* text, int32_t length)
{
    return MakeStringCopy(out, text, Resolve(text, length));
}

UStringPtr& QuellarStringConstructor::FromLiteral16(UStringPtr& out, const char16_t* text)
{
    return MakeStringCopy(out, text, Resolve(text, -1));
}

UStringPtr& QuellarStringConstructor::FromText16Bounded(UStringPtr& out, const char16_t* text, int32_t length)
{
    // Unlike FromText16, this also ends at a 0 unit inside the given length: for six units whose
    // third is 0, the search returns 2 and two units are copied. Without such a unit the length
    // counts as usual. The qualified name is needed because the member FindChar16 hides the free
    // function.
    const int32_t zero = quellar::FindChar16(text, length, 0, 0);
    return MakeStringCopy(out, text, zero >= 0 ? zero : Resolve(text, length));
}

StringPtr& QuellarStringConstructor::Empty8(StringPtr& out)
{
    out = empty8_;
    return out;
}

UStringPtr& QuellarStringConstructor::Empty16(UStringPtr& out)
{
    out = empty16_;
    return out;
}

StringPtr& QuellarStringConstructor::Repeat8(StringPtr& out, int32_t byte, int32_t count)
{
    // Only the low 8 bits of the argument count, so 0x141 repeats the byte 0x41.
    return Edits<QuellarString>(empty8_).Repeat(out, static_cast<char>(byte & 0xFF), count);
}

UStringPtr& QuellarStringConstructor::Repeat16(UStringPtr& out, char16_t unit, int32_t count)
{
    return Edits<QuellarUString>(empty16_).Repeat(out, unit, count);
}

namespace {

// Most formats and results are short: they are worked on in these stack areas, and only the
// result string is allocated.
constexpr int32_t kStackFormatUnits = 256;
// Together with the format area this puts 512 + 1024 bytes on the stack of an 8-bit format call;
// the 16-bit call uses only the result area.
constexpr int32_t kStackResultUnits = 512;

// True for a length of 0. FormatV8 relies on it before it narrows units to bytes, as a unit of
// 0x80 or above would not survive a plain copy.
bool IsAscii(const char16_t* units, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        if (units[i] >= 0x80)
            return false;
    }
    return true;
}

} // namespace

StringPtr& QuellarStringConstructor::FormatV8(StringPtr& out, const char* format, FormatArgs args)
{
    // The engine works in UTF-16; code page 0 carries every byte there and back unchanged, and
    // ASCII as itself, so an ASCII format is widened and an ASCII result narrowed in place.
    const char* bytes = format ? format : "";
    char16_t stackFormat[kStackFormatUnits];
    std::u16string wideFormat;
    const char16_t* wide = stackFormat;
    int32_t length = 0;
    // Stops at the end of the text, at the first byte that is not ASCII, or after 255 units, which
    // leaves room for the closing 0. The cast to unsigned matters where char is signed: a byte
    // such as 0xE9 would otherwise be negative and pass as below 0x80.
    while (length < kStackFormatUnits - 1 && bytes[length] != 0 && static_cast<unsigned char>(bytes[length]) < 0x80) {
        stackFormat[length] = static_cast<char16_t>(bytes[length]);
        ++length;
    }
    // A byte other than 0 here means the loop stopped early. The whole format is then decoded
    // again from its start, and the part already widened is dropped. A format of exactly 255 ASCII
    // characters still fits the stack area; one of 256 does not.
    if (bytes[length] != 0) {
        wideFormat = DecodeCodePage0(bytes);
        // Points into wideFormat, which is declared outside this block so that the text is still
        // there when the builder reads it.
        wide = wideFormat.c_str();
    } else {
        stackFormat[length] = 0;
    }
    // Declared before the builder that is attached to it, so it is destroyed after the builder.
    // The result has to be copied into a string object before the method returns.
    char16_t stackResult[kStackResultUnits];
    QuellarUStringBuilder builder;
    builder.AttachGrowable(stackResult, kStackResultUnits);
    builder.FormatV(wide, args);
    if (!builder.GetText() || !IsAscii(builder.GetText(), builder.length())) {
        const std::string encoded = EncodeCodePage0({ builder.GetText(), static_cast<size_t>(builder.length()) });
        return MakeStringCopy(out, encoded.data(), static_cast<int64_t>(encoded.size()));
    }
    StringDraft<QuellarString> draft(builder.length());
    if (draft)
        std::copy_n(builder.GetText(), builder.length(), draft.units());
    // Reached only for an all-ASCII result, where each UTF-16 unit becomes one byte and the 8-bit
    // length equals the builder's length.
    return draft.Publish(out);
}

UStringPtr& QuellarStringConstructor::FormatV16(UStringPtr& out, const char16_t* format, FormatArgs args)
{
    char16_t stackResult[kStackResultUnits];
    QuellarUStringBuilder builder;
    builder.AttachGrowable(stackResult, kStackResultUnits);
    builder.FormatV(format, args);
    // The builder's own length is passed, so the result is not measured again and is not cut at a
    // 0 unit inside it.
    return MakeStringCopy(out, builder.GetText(), builder.length());
}

StringPtr& QuellarStringConstructor::Format8(StringPtr& out, const char* format, FormatArgs args)
{
    return FormatV8(out, format, args);
}

UStringPtr& QuellarStringConstructor::Format16(UStringPtr& out, const char16_t* format, FormatArgs args)
{
    return FormatV16(out, format, args);
}

StringPtr& QuellarStringConstructor::Concat8(StringPtr& out, const char* a, int32_t alength, const char* b,
    int32_t blength)
{
    return Edits<QuellarString>(empty8_).Concat(out, a, alength, b, blength);
}

UStringPtr& QuellarStringConstructor::Concat16(UStringPtr& out, const char16_t* a, int32_t alength,
    const char16_t* b, int32_t blength)
{
    return Edits<QuellarUString>(empty16_).Concat(out, a, alength, b, blength);
}

StringPtr& QuellarStringConstructor::Mid8(StringPtr& out, const char* text, int32_t length, int32_t start,
    int32_t count)
{
    return Edits<QuellarString>(empty8_).Mid(out, text, length, start, count);
}

UStringPtr& QuellarStringConstructor::Mid16(UStringPtr& out, const char16_t* text, int32_t length, int32_t start,
    int32_t count)
{
    return Edits<QuellarUString>(empty16_).Mid(out, text, length, start, count);
}

StringPtr& QuellarStringConstructor::Insert8(StringPtr& out, const char* text, int32_t length, int32_t position,
    const char* insert, int32_t insertLength)
{
    return Edits<QuellarString>(empty8_).Insert(out, text, length, position, insert, insertLength);
}

UStringPtr& QuellarStringConstructor::Insert16(UStringPtr& out, const char16_t* text, int32_t length,
    int32_t position, const char16_t* insert, int32_t insertLength)
{
    return Edits<QuellarUString>(empty16_).Insert(out, text, length, position, insert, insertLength);
}

StringPtr& QuellarStringConstructor::Remove8(StringPtr& out, const char* text, int32_t length, int32_t start,
    int32_t count)
{
    return Edits<QuellarString>(empty8_).Remove(out, text, length, start, count);
}

UStringPtr& QuellarStringConstructor::Remove16(UStringPtr& out, const char16_t* text, int32_t length,
    int32_t start, int32_t count)
{
    return Edits<QuellarUString>(empty16_).Remove(out, text, length, start, count);
}

int32_t QuellarStringConstructor::CompareText8(const char* a, int32_t alength, const char* b, int32_t blength)
{
    // The quellar:: prefix here and in the search methods below is essential: the member of the
    // same name hides the free function, and an unqualified call would call this method again
    // without end. Lengths are passed on unresolved, so a negative one reaches the free function
    // as given.
    return quellar::CompareText8(a, alength, b, blength);
}

int32_t QuellarStringConstructor::CompareText16(const char16_t* a, int32_t alength, const char16_t* b,
    int32_t blength)
{
    return quellar::CompareText16(a, alength, b, blength);
}

int32_t QuellarStringConstructor::FindChar8(const char* text, int32_t length, int32_t byte, int32_t start)
{
    return quellar::FindChar8(text, length, byte, start);
}

int32_t QuellarStringConstructor::FindChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start)
{
    return quellar::FindChar16(text, length, unit, start);
}

int32_t QuellarStringConstructor::FindLastChar8(const char* text, int32_t length, int32_t byte, int32_t start)
{
    return quellar::FindLastChar8(text, length, byte, start);
}

int32_t QuellarStringConstructor::FindLastChar16(const char16_t* text, int32_t length, char16_t unit,
    int32_t start)
{
    return quellar::FindLastChar16(text, length, unit, start);
}

int32_t QuellarStringConstructor::FindOneOf8(const char* text, int32_t length, const char* set, int32_t start,
    int32_t setLength)
{
    return quellar::FindOneOf8(text, length, set, start, setLength);
}

int32_t QuellarStringConstructor::FindOneOf16(const char16_t* text, int32_t length, const char16_t* set,
    int32_t start, int32_t setLength)
{
    return quellar::FindOneOf16(text, length, set, start, setLength);
}

int32_t QuellarStringConstructor::FindLastOneOf8(const char* text, int32_t length, const char* set,
    int32_t start, int32_t setLength)
{
    return quellar::FindLastOneOf8(text, length, set, start, setLength);
}

int32_t QuellarStringConstructor::FindLastOneOf16(const char16_t* text, int32_t length, const char16_t* set,
    int32_t start, int32_t setLength)
{
    return quellar::FindLastOneOf16(text, length, set, start, setLength);
}

int32_t QuellarStringConstructor::FindText8(const char* text, int32_t length, const char* pattern, int32_t start,
    int32_t patternLength)
{
    return quellar::FindText8(text, length, pattern, start, patternLength);
}

int32_t QuellarStringConstructor::FindText16(const char16_t* text, int32_t length, const char16_t* pattern,
    int32_t start, int32_t patternLength)
{
    return quellar::FindText16(text, length, pattern, start, patternLength);
}

StringPtr& QuellarStringConstructor::TrimLeft8(StringPtr& out, const char* text, int32_t length)
{
    return Edits<QuellarString>(empty8_).TrimLeft(out, text, length);
}

UStringPtr& QuellarStringConstructor::TrimLeft16(UStringPtr& out, const char16_t* text, int32_t length)
{
    return Edits<QuellarUString>(empty16_).TrimLeft(out, text, length);
}

StringPtr& QuellarStringConstructor::TrimRight8(StringPtr& out, const char* text, int32_t length)
{
    return Edits<QuellarString>(empty8_).TrimRight(out, text, length);
}

UStringPtr& QuellarStringConstructor::TrimRight16(UStringPtr& out, const char16_t* text, int32_t length)
{
    return Edits<QuellarUString>(empty16_).TrimRight(out, text, length);
}

StringPtr& QuellarStringConstructor::Trim8(StringPtr& out, const char* text, int32_t length)
{
    return Edits<QuellarString>(empty8_).Trim(out, text, length);
}

UStringPtr& QuellarStringConstructor::Trim16(UStringPtr& out, const char16_t* text, int32_t length)
{
    return Edits<QuellarUString>(empty16_).Trim(out, text, length);
}

// Any value of `all` other than 0 replaces each match; 0 stops after the first.
StringPtr& QuellarStringConstructor::Replace8(StringPtr& out, const char* text, int32_t length, const char* find,
    int32_t findLength, const char* replacement, int32_t replacementLength, int32_t all)
{
    return Edits<QuellarString>(empty8_).Replace(out, text, length, find, findLength, replacement,
        replacementLength, all);
}

UStringPtr& QuellarStringConstructor::Replace16(UStringPtr& out, const char16_t* text, int32_t length,
    const char16_t* find, int32_t findLength, const char16_t* replacement, int32_t replacementLength, int32_t all)
{
    return Edits<QuellarUString>(empty16_).Replace(out, text, length, find, findLength, replacement,
        replacementLength, all);
}

UStringPtr& QuellarStringConstructor::Indent(UStringPtr& out, int32_t level)
{
    // Passes this object along, so the helper can build its strings through the same constructor;
    // DescribeObject and ProgressText do likewise.
    return IndentText(*this, out, level);
}

UStringPtr& QuellarStringConstructor::DescribeObject(UStringPtr& out, InterfaceView* object, int32_t withDetails)
{
    return DescribeObjectText(*this, out, object, withDetails);
}

UStringPtr& QuellarStringConstructor::ProgressText(UStringPtr& out, QuellarPtr<> object, int32_t level)
{
    // `object` was taken by value, so this call already holds its own pointer; moving it hands
    // that pointer on, and it must not be used here afterwards.
    return ProgressLines(*this, out, std::move(object), level);
}

int32_t QuellarStringConstructor::CompareAt16(const char16_t* text, int32_t length, const char16_t* other,
    int32_t otherLength, int32_t position)
{
    return quellar::CompareAt16(text, length, other, otherLength, position);
}

UStringPtr& QuellarStringConstructor::StatusText(UStringPtr& out, InterfaceView* object)
{
    return ObjectStatusText(out, object);
}

} // namespace quellar
