#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "kernel/text/FormatArgs.h"

#include <array>
#include <cstdint>

namespace quellar {

using StringPtr = QuellarPtr<QuellarString>;
using UStringPtr = QuellarPtr<QuellarUString>;

// Interface 120: the one factory of string objects and the home of the text algorithms that make
// new strings from old ones. Operations come in pairs, the 8-bit form first and the UTF-16 form
// second. A text is a pointer and a length; a negative length runs up to the first 0 unit and a
// null text is empty. Every operation that makes a string fills the caller's `out`, returns it,
// and leaves it null when memory ran out. Empty results of the edits are one shared empty string
// per width; a string copied from an empty text is an object of its own, so test emptiness by
// the length, never by identity. Callable from every thread at once.
class StringConstructorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 120;

    // A new string holding a copy of the text, also for an empty text.
    virtual StringPtr& FromText8(StringPtr& out, const char* text, int32_t length) = 0;
    virtual UStringPtr& FromText16(UStringPtr& out, const char16_t* text, int32_t length) = 0;
    virtual UStringPtr& FromLiteral16(UStringPtr& out, const char16_t* text) = 0;
    // The text up to its first 0 unit among the first `length` units, else all of them.
    virtual UStringPtr& FromText16Bounded(UStringPtr& out, const char16_t* text, int32_t length) = 0;
    virtual StringPtr& Empty8(StringPtr& out) = 0;
    virtual UStringPtr& Empty16(UStringPtr& out) = 0;
    // `count` copies of the low 8 bits of `byte`; a negative count gives the shared empty string.
    virtual StringPtr& Repeat8(StringPtr& out, int32_t byte, int32_t count) = 0;
    virtual UStringPtr& Repeat16(UStringPtr& out, char16_t unit, int32_t count) = 0;

    // The format engine of QuellarUStringBuilder. The 8-bit forms read the format and write the
    // result in code page 0; "%s" still takes an 8-bit text.
    virtual StringPtr& FormatV8(StringPtr& out, const char* format, FormatArgs args) = 0;
    virtual UStringPtr& FormatV16(UStringPtr& out, const char16_t* format, FormatArgs args) = 0;
    // Kept beside FormatV8 / FormatV16 for the slot order; callers use the variadic forms below.
    virtual StringPtr& Format8(StringPtr& out, const char* format, FormatArgs args) = 0;
    virtual UStringPtr& Format16(UStringPtr& out, const char16_t* format, FormatArgs args) = 0;

    // a followed by b; the shared empty string when both are empty.
    virtual StringPtr& Concat8(StringPtr& out, const char* a, int32_t alength, const char* b, int32_t blength) = 0;
    virtual UStringPtr& Concat16(UStringPtr& out, const char16_t* a, int32_t alength, const char16_t* b,
        int32_t blength) = 0;
    // `count` units from `start` (negative count: to the end). The start is clamped into the
    // text; nothing left gives the shared empty string.
    virtual StringPtr& Mid8(StringPtr& out, const char* text, int32_t length, int32_t start, int32_t count) = 0;
    virtual UStringPtr& Mid16(UStringPtr& out, const char16_t* text, int32_t length, int32_t start,
        int32_t count) = 0;
    // The text with `insert` placed before `position`; a position outside 0 .. length or a null
    // text gives the shared empty string.
    virtual StringPtr& Insert8(StringPtr& out, const char* text, int32_t length, int32_t position,
        const char* insert, int32_t insertLength) = 0;
    virtual UStringPtr& Insert16(UStringPtr& out, const char16_t* text, int32_t length, int32_t position,
        const char16_t* insert, int32_t insertLength) = 0;
    // The text without `count` units from `start` (count -1: to the end). A negative start, a
    // count below -1, or everything removed from 0 gives the shared empty string; a count of 0 or
    // a start beyond the end gives an unchanged copy.
    virtual StringPtr& Remove8(StringPtr& out, const char* text, int32_t length, int32_t start, int32_t count) = 0;
    virtual UStringPtr& Remove16(UStringPtr& out, const char16_t* text, int32_t length, int32_t start,
        int32_t count) = 0;

    // Searches and comparisons on counted texts (kernel/text/TextSearch.h).
    virtual int32_t CompareText8(const char* a, int32_t alength, const char* b, int32_t blength) = 0;
    virtual int32_t CompareText16(const char16_t* a, int32_t alength, const char16_t* b, int32_t blength) = 0;
    virtual int32_t FindChar8(const char* text, int32_t length, int32_t byte, int32_t start) = 0;
    virtual int32_t FindChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start) = 0;
    virtual int32_t FindLastChar8(const char* text, int32_t length, int32_t byte, int32_t start) = 0;
    virtual int32_t FindLastChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start) = 0;
    virtual int32_t FindOneOf8(const char* text, int32_t length, const char* set, int32_t start,
        int32_t setLength) = 0;
    virtual int32_t FindOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
        int32_t setLength) = 0;
    virtual int32_t FindLastOneOf8(const char* text, int32_t length, const char* set, int32_t start,
        int32_t setLength) = 0;
    virtual int32_t FindLastOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
        int32_t setLength) = 0;
    virtual int32_t FindText8(const char* text, int32_t length, const char* pattern, int32_t start,
        int32_t patternLength) = 0;
    virtual int32_t FindText16(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start,
        int32_t patternLength) = 0;

    // Blanks are the space and the horizontal tab only. All blanks give the shared empty string.
    virtual StringPtr& TrimLeft8(StringPtr& out, const char* text, int32_t length) = 0;
    virtual UStringPtr& TrimLeft16(UStringPtr& out, const char16_t* text, int32_t length) = 0;
    virtual StringPtr& TrimRight8(StringPtr& out, const char* text, int32_t length) = 0;
    virtual UStringPtr& TrimRight16(UStringPtr& out, const char16_t* text, int32_t length) = 0;
    virtual StringPtr& Trim8(StringPtr& out, const char* text, int32_t length) = 0;
    virtual UStringPtr& Trim16(UStringPtr& out, const char16_t* text, int32_t length) = 0;

    // The text with the first (all 0) or every occurrence of `find` replaced; matches do not
    // overlap. Always a new string, also when nothing matched.
    virtual StringPtr& Replace8(StringPtr& out, const char* text, int32_t length, const char* find,
        int32_t findLength, const char* replacement, int32_t replacementLength, int32_t all) = 0;
    virtual UStringPtr& Replace16(UStringPtr& out, const char16_t* text, int32_t length, const char16_t* find,
        int32_t findLength, const char16_t* replacement, int32_t replacementLength, int32_t all) = 0;

    // Diagnostic texts about an object.
    virtual UStringPtr& Indent(UStringPtr& out, int32_t level) = 0;
    virtual UStringPtr& DescribeObject(UStringPtr& out, InterfaceView* object, int32_t withDetails) = 0;
    virtual UStringPtr& ProgressText(UStringPtr& out, QuellarPtr<> object, int32_t level) = 0;

    // 0 when the text continues with `other` at `position`.
    virtual int32_t CompareAt16(const char16_t* text, int32_t length, const char16_t* other, int32_t otherLength,
        int32_t position) = 0;

    virtual UStringPtr& StatusText(UStringPtr& out, InterfaceView* object) = 0;

    // The formatting entries for callers: arguments are classified by type when compiled.
    template<class... Args>
    StringPtr& Format8(StringPtr& out, const char* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> packed { MakeFormatArg(args)... };
        return Format8(out, format, FormatArgs(packed));
    }
    template<class... Args>
    UStringPtr& Format16(UStringPtr& out, const char16_t* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> packed { MakeFormatArg(args)... };
        return Format16(out, format, FormatArgs(packed));
    }

protected:
    using InterfaceView::InterfaceView;
    ~StringConstructorInterface() = default;
};

} // namespace quellar
