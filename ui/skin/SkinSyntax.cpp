/*
 * Reads attribute text into numbers, anchors, sizes and truth values, and expands references to
 * defines. Positions and sizes go through ReadPair and ParseNumber, then Scale converts the
 * lengths. Conditions and expansion share one lookup, Define, which answers null when nothing is
 * found. Nothing is kept between calls; the bank of defines comes from the caller.
 */
#include "ui/skin/SkinSyntax.h"

#include "kernel/arith/Arithmetic.h"

#include <algorithm>
#include <limits>
#include <string>

namespace quellar::SkinSyntax {

namespace {

using View = std::u16string_view;

View TrimSpaces(View text)
{
    // Only the space character is trimmed; tabs and line breaks stay.
    while (!text.empty() && text.front() == u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
        text.remove_suffix(1);
    return text;
}

// "a,b" as exactly two numbers.
bool ReadPair(View text, int32_t& first, int32_t& second)
{
    // Splits at the first comma. The first number may already be written when the second fails, so
    // ParsePosition and ParseSize reset their output on failure.
    const size_t comma = text.find(u',');
    return comma != View::npos && ParseNumber(text.substr(0, comma), first)
        && ParseNumber(text.substr(comma + 1), second);
}

char16_t Upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

// Turns an anchor letter into 1/256 units: 0, 128 or 256 in the order of letters. "X" gives -1,
// which ReadPosition overwrites when both letters are "X".
bool Fraction(char16_t anchor, const char16_t (&letters)[3], int32_t& out)
{
    constexpr int32_t kFractions[] = {0, 128, 256};
    for (int32_t i = 0; i < 3; ++i) {
        if (anchor == letters[i]) {
            out = kFractions[i];
            return true;
        }
    }
    if (anchor != u'X')
        return false;
    out = -1;
    return true;
}

// Multiplies in 64 bits so that large percentages don't overflow, and drops the remainder: 50
// gives 128, and 33 gives 8448 / 100 = 84.
int32_t Percent(int32_t percent) { return static_cast<int32_t>(static_cast<int64_t>(percent) * 256 / 100); }

bool ReadPosition(View text, int32_t scale, ControlAnchor& out)
{
    const size_t open = text.find(u'(');
    const size_t close = open == View::npos ? View::npos : text.find(u')', open + 1);
    // The bracket at index 2 guarantees the two letters read below; a leading space therefore
    // fails.
    if (close == View::npos || open != 2)
        return false;
    const char16_t vertical = Upper(text[0]);
    const char16_t horizontal = Upper(text[1]);
    // The letters name vertical before horizontal, while the numbers are x before y. "TR(-10,5)"
    // gives yFraction 0, xFraction 256, xOffset -10 and yOffset 5 before scaling.
    if (!Fraction(vertical, {u'T', u'M', u'B'}, out.yFraction)
        || !Fraction(horizontal, {u'L', u'C', u'R'}, out.xFraction)
        || !ReadPair(text.substr(open + 1, close - open - 1), out.xOffset, out.yOffset))
        return false;
    View tail = TrimSpaces(text.substr(close + 1));
    if (vertical == u'X' && horizontal == u'X') {
        int32_t px = 0;
        int32_t py = 0;
        // The size check comes first because size() - 2 would wrap around on a shorter tail.
        // "XX(0,0)(50,100)" ends with xFraction 128 and yFraction 256.
        if (tail.size() < 2 || tail.front() != u'(' || tail.back() != u')'
            || !ReadPair(tail.substr(1, tail.size() - 2), px, py))
            return false;
        out.xFraction = Percent(px);
        out.yFraction = Percent(py);
    } else if (!tail.empty()) {
        // Only the "XX" form may have text other than spaces after the first bracket.
        return false;
    }
    out.xOffset = Scale(out.xOffset, scale);
    out.yOffset = Scale(out.yOffset, scale);
    return true;
}

UStringPtr Define(View name, BankInterface* defines)
{
    if (!defines)
        return nullptr;
    UStringPtr key;
    if (!UString::Create(key, name.data(), static_cast<int32_t>(name.size())))
        return nullptr;
    QuellarPtr<> value;
    return QueryAs<QuellarUString>(defines->Get(value, key.get()));
}

// The i-th comma-separated item of a define's value.
View Item(View value, int32_t index)
{
    // For "a,b,c" and index 1 the loop strips "a," and the final cut leaves "b". An index past the
    // end gives the last item.
    for (; index > 0; --index) {
        const size_t comma = value.find(u',');
        if (comma == View::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return value.substr(0, value.find(u','));
}

// One delimiter's pass; `budget` counts the replacements the whole text may still make.
void ExpandPass(std::u16string& text, char16_t delimiter, BankInterface* defines, int32_t& budget)
{
    // Each round searches from the start again, so references inside an inserted value are
    // expanded too; the budget bounds this.
    while (budget > 0) {
        const size_t first = text.find(delimiter);
        const size_t second = first == std::u16string::npos ? first : text.find(delimiter, first + 1);
        if (second == std::u16string::npos)
            return;
        View name = View(text).substr(first + 1, second - first - 1);
        int32_t index = -1;
        const size_t bracket = name.find(u'[');
        const size_t closing = bracket == View::npos ? View::npos : name.find(u']', bracket + 1);
        if (closing != View::npos) {
            // An index that is negative or no number selects the first item. Without brackets
            // index stays -1 and the whole value is used.
            if (!ParseNumber(name.substr(bracket + 1, closing - bracket - 1), index) || index < 0)
                index = 0;
            name = name.substr(0, bracket);
        }
        const UStringPtr value = Define(name, defines);
        if (!value)
            return;
        // This view points into value's text, so value must live until the replace below.
        View replacement(value->text(), static_cast<size_t>(value->length()));
        if (index >= 0)
            replacement = Item(replacement, index);
        // The length covers both delimiters: "%w%" at 0 and 2 replaces three units. Afterwards
        // name must not be used, since it points into the old text.
        text.replace(first, second - first + 1, replacement);
        --budget;
    }
}

} // namespace

bool ParseNumber(std::u16string_view text, int32_t& out)
{
    text = TrimSpaces(text);
    // Most skin numbers are short plain decimals; they need no copy for the number service. A
    // leading "0" (octal or "0x") and long texts take the service's own reading.
    const bool negative = !text.empty() && text.front() == u'-';
    const std::u16string_view digits = negative ? text.substr(1) : text;
    // Nine digits reach at most 999999999, so the sum below can't overflow. A lone "-" has no
    // digits and goes to the service.
    if (!digits.empty() && digits.size() <= 9 && (digits.front() != u'0' || digits.size() == 1)
        && std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        int32_t value = 0;
        for (char16_t c : digits)
            value = value * 10 + (c - u'0');
        out = negative ? -value : value;
        return true;
    }
    const std::u16string number(text);
    if (number.empty())
        return false;
    int32_t error = 0;
    UStringPtr rest;
    out = UString::ParseInt(number.c_str(), &error, &rest);
    // Text left over after the number makes the whole text invalid, though out has been written by
    // then.
    return error >= 0 && (!rest || rest->length() == 0);
}

int32_t Scale(int32_t value, int32_t scale)
{
    // With scale 128, 5 becomes 2.5 and rounds to 3, and -5 to -3. Results beyond the 32-bit range
    // stop at its limits instead of wrapping.
    return static_cast<int32_t>(std::clamp<int64_t>(MulDivRound(value, scale, 256),
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t ScaleForMode(int32_t scale2, int32_t skinScale)
{
    return scale2 == 1 ? 256 : scale2 == 2 ? PickPow2Size(skinScale) : skinScale;
}

bool ParsePosition(View text, int32_t scale, ControlAnchor& out)
{
    if (ReadPosition(text, scale, out))
        return true;
    // A failed read may have filled some fields already.
    out = ControlAnchor {};
    return false;
}

bool ParseSize(View text, int32_t scale, Size& out)
{
    if (ReadPair(text, out.width, out.height)) {
        out = {Scale(out.width, scale), Scale(out.height, scale)};
        return true;
    }
    out = {0, 0};
    return false;
}

bool EvaluateCondition(const QuellarUString* text, bool fallback, BankInterface* defines)
{
    if (!text)
        return fallback;
    View condition(text->text(), static_cast<size_t>(text->length()));
    // Only one "!" is removed, so "!true" is false, while "!!true" looks up a define named
    // "!true". The fallback above is returned without inversion.
    const bool inverted = !condition.empty() && condition.front() == u'!';
    if (inverted)
        condition.remove_prefix(1);
    bool answer;
    if (condition == u"true")
        answer = true;
    else if (condition == u"false")
        answer = false;
    else
        answer = Define(condition, defines) != nullptr;
    return answer != inverted;
}

UStringPtr& ExpandParameters(UStringPtr& out, const QuellarUString* text, bool dollarForm, BankInterface* defines)
{
    if (!text) {
        out = nullptr;
        return out;
    }
    std::u16string expanded(text->text(), static_cast<size_t>(text->length()));
    // Both passes draw on this one budget.
    int32_t budget = kMaxReplacements;
    // Running "$" first lets the "%" pass expand references that "$" values bring in; a "$name$"
    // from a "%" value stays as written.
    if (dollarForm)
        ExpandPass(expanded, u'$', defines, budget);
    ExpandPass(expanded, u'%', defines, budget);
    return UString::Create(out, expanded.data(), static_cast<int32_t>(expanded.size()));
}

} // namespace quellar::SkinSyntax
