/*
 * Compares and searches counted texts in 8-bit and UTF-16 form through one set of templates, so
 * both widths follow the same rules. The exported functions are thin wrappers that pick the unit
 * type and, for the single-unit and set searches, supply the match test. Each template first
 * passes its lengths through Resolve, after which a length is a plain count and a null text has
 * length 0. The scans then clamp their start against that count, so the order is resolve, clamp,
 * loop. No state is kept between calls.
 */
#include "kernel/text/TextSearch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace quellar {

namespace {

// The order of one unit: signed for bytes, unsigned for UTF-16.
int32_t UnitValue(char unit)
{
    // Whether plain char is signed depends on the platform; the cast makes byte 0xE9 count as -23
    // everywhere.
    return static_cast<signed char>(unit);
}

int32_t UnitValue(char16_t unit)
{
    return unit;
}

// A null text gives 0 even when a positive length comes with it, so the loops behind it never
// touch the pointer. A length of 0 or more is used as given, even past a 0 unit. Resolving an
// already resolved length changes nothing.
template<class Unit>
int32_t Resolve(const Unit* text, int32_t length)
{
    if (!text)
        return 0;
    return length < 0 ? static_cast<int32_t>(std::char_traits<Unit>::length(text)) : length;
}

template<class Unit>
int32_t CompareCounted(const Unit* a, int32_t alength, const Unit* b, int32_t blength)
{
    alength = Resolve(a, alength);
    blength = Resolve(b, blength);
    const int32_t common = std::min(alength, blength);
    // Units of value 0 inside the counted range are compared like the others and do not end the
    // comparison.
    for (int32_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return UnitValue(a[i]) - UnitValue(b[i]);
    }
    return alength - blength;
}

template<class Unit, class Match>
int32_t FindForward(const Unit* text, int32_t length, int32_t start, Match match)
{
    length = Resolve(text, length);
    for (int32_t i = std::max(start, 0); i < length; ++i) {
        if (match(text[i]))
            return i;
    }
    return -1;
}

template<class Unit, class Match>
int32_t FindBackward(const Unit* text, int32_t length, int32_t start, Match match)
{
    length = Resolve(text, length);
    // With 5 units, start 9 becomes 4 and start -1 becomes 4, while -2 stays -2 and the loop never
    // runs. An empty text gives -1 here, which also skips the loop.
    const int32_t first = start == -1 ? length - 1 : std::min(start, length - 1);
    for (int32_t i = first; i >= 0; --i) {
        if (match(text[i]))
            return i;
    }
    return -1;
}

// The returned test keeps the pointer, not a copy of the set, so the set must stay alive until the
// search is over. A null set has length 0 and matches nothing.
template<class Unit>
auto InSet(const Unit* set, int32_t setLength)
{
    // Resolved once here, so that a terminated set is not measured again for each unit of the
    // text.
    setLength = Resolve(set, setLength);
    return [set, setLength](Unit unit) { return std::find(set, set + setLength, unit) != set + setLength; };
}

// Knuth-Morris-Pratt over text[start .. length): table[k] is the length of the longest proper
// border of pattern[0 .. k], so a mismatch after k matched units resumes at table[k - 1].
template<class Unit>
int32_t FindPattern(const Unit* text, int32_t length, const Unit* pattern, int32_t start,
    int32_t patternLength)
{
    length = Resolve(text, length);
    patternLength = Resolve(pattern, patternLength);
    // Without this exit an empty pattern would count as fully matched at once and be reported at
    // the start position.
    if (patternLength == 0)
        return -1;

    constexpr int32_t kFixedEntries = 100;
    std::array<int32_t, kFixedEntries> fixed;
    std::unique_ptr<int32_t[]> allocated;
    int32_t* table = fixed.data();
    // Patterns of up to 99 units use the array on the stack; from 100 on the table is allocated.
    // Neither is cleared first, which works because the entries are written in ascending order and
    // only earlier ones are read.
    if (patternLength >= kFixedEntries) {
        allocated = std::make_unique_for_overwrite<int32_t[]>(patternLength);
        table = allocated.get();
    }
    table[0] = 0;
    // Each entry extends the border of the one before, falling back to shorter borders until the
    // next unit fits. "aabaaa" gives 0, 1, 0, 1, 2, 2: at the last 'a' the border of 2 fails
    // against 'b', drops to 1 and grows back to 2.
    for (int32_t i = 1; i < patternLength; ++i) {
        int32_t k = table[i - 1];
        while (k > 0 && pattern[i] != pattern[k])
            k = table[k - 1];
        table[i] = pattern[i] == pattern[k] ? k + 1 : 0;
    }

    int32_t i = std::max(start, 0);
    int32_t k = 0;
    // i never moves back; only k shrinks, which keeps the search linear. For "aab" in "aaab", two
    // units match, 'b' fails at i = 2, k falls to 1, and the match completes at i = 4, giving 4 -
    // 3 = 1.
    while (i < length) {
        while (k < patternLength && i < length && text[i] == pattern[k]) {
            ++i;
            ++k;
        }
        if (k == patternLength)
            return i - patternLength;
        if (k > 0)
            k = table[k - 1];
        else
            ++i;
    }
    return -1;
}

} // namespace

int32_t CompareText8(const char* a, int32_t alength, const char* b, int32_t blength)
{
    return CompareCounted(a, alength, b, blength);
}

int32_t CompareText16(const char16_t* a, int32_t alength, const char16_t* b, int32_t blength)
{
    return CompareCounted(a, alength, b, blength);
}

int32_t FindChar8(const char* text, int32_t length, int32_t byte, int32_t start)
{
    return FindForward(text, length, start, [byte](char unit) { return UnitValue(unit) == byte; });
}

int32_t FindChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start)
{
    return FindForward(text, length, start, [unit](char16_t other) { return other == unit; });
}

int32_t FindLastChar8(const char* text, int32_t length, int32_t byte, int32_t start)
{
    return FindBackward(text, length, start, [byte](char unit) { return UnitValue(unit) == byte; });
}

int32_t FindLastChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start)
{
    return FindBackward(text, length, start, [unit](char16_t other) { return other == unit; });
}

int32_t FindOneOf8(const char* text, int32_t length, const char* set, int32_t start, int32_t setLength)
{
    return FindForward(text, length, start, InSet(set, setLength));
}

int32_t FindOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
    int32_t setLength)
{
    return FindForward(text, length, start, InSet(set, setLength));
}

int32_t FindLastOneOf8(const char* text, int32_t length, const char* set, int32_t start,
    int32_t setLength)
{
    return FindBackward(text, length, start, InSet(set, setLength));
}

int32_t FindLastOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
    int32_t setLength)
{
    return FindBackward(text, length, start, InSet(set, setLength));
}

int32_t FindText8(const char* text, int32_t length, const char* pattern, int32_t start,
    int32_t patternLength)
{
    return FindPattern(text, length, pattern, start, patternLength);
}

int32_t FindText16(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start,
    int32_t patternLength)
{
    return FindPattern(text, length, pattern, start, patternLength);
}

int32_t CompareAt16(const char16_t* text, int32_t length, const char16_t* other, int32_t otherLength,
    int32_t position)
{
    // The length must be resolved before the clamp, whose upper bound may not lie below 0.
    length = Resolve(text, length);
    otherLength = Resolve(other, otherLength);
    const int32_t p = std::clamp(position, 0, length);
    const int32_t n = std::min(length - p, otherLength);
    // Both sides get the same count n, so a nonzero result can come only from differing units,
    // never from the lengths.
    if (const int32_t order = CompareText16(text + p, n, other, n))
        return order;
    // In "abc" at position 1, "bc" gives 0, but "bcd" compares equal over n = 2 and gives 1
    // because the text ran out.
    return n == otherLength ? 0 : 1;
}

} // namespace quellar
