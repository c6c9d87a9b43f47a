#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/services/Create.h"
#include "kernel/string/QuellarString.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstdint>

namespace quellar {

// The way every subsystem works with strings: each function obtains the service it needs (the
// string factory, the code-page converter, the number service, the translator, the logger), calls
// one operation and fills `out`. A missing service leaves `out` null. Texts follow the length rule
// of the string factory: a negative length runs up to the first 0 unit.

// The translator's text for an 8-bit key (the key itself when its table has none); without a
// translator, the key read in code page 0. A null result is logged.
UStringPtr& TranslateOrNull(UStringPtr& out, const char* key);
// TranslateOrNull, else a new string of `fallback` (null for a null fallback).
UStringPtr& TranslateOr(UStringPtr& out, const char* key, const char16_t* fallback);
// TranslateOrNull, else the key read in code page 0.
UStringPtr& Translate(UStringPtr& out, const char* key);
// Translate, as a value.
UStringPtr Translated(const char* key);

// 8-bit strings.
namespace CString {

// Null for a null text.
StringPtr& FromText(StringPtr& out, const char* text);
// A null text gives a new empty string.
StringPtr& FromLiteral(StringPtr& out, const char* text);
// The decimal text in UTF-8.
StringPtr& FromInt(StringPtr& out, int32_t value);
StringPtr& Concat(StringPtr& out, const char* a, int32_t alength, const char* b, int32_t blength);
int32_t CompareText(const char* a, int32_t alength, const char* b, int32_t blength);
int32_t FindChar(const char* text, int32_t length, int32_t byte, int32_t start);

// The joins make a new string. A null left counts as empty; joining two empty texts gives the
// shared empty string.
StringPtr& AppendChar(StringPtr& out, const StringPtr& left, char byte);
// A null right gives left itself (null when left is null too).
StringPtr& Append(StringPtr& out, const StringPtr& left, const StringPtr& right);
// A null text adds nothing.
StringPtr& AppendText(StringPtr& out, const StringPtr& left, const char* text);

} // namespace CString

// UTF-16 strings.
namespace UString {

// Null for a null text.
UStringPtr& FromText(UStringPtr& out, const char16_t* text, int32_t length);
// A null text gives a new empty string.
UStringPtr& FromLiteral(UStringPtr& out, const char16_t* text);
UStringPtr& Create(UStringPtr& out, const char16_t* text, int32_t length);
UStringPtr& Empty(UStringPtr& out);
UStringPtr& FromChar(UStringPtr& out, char16_t unit);
UStringPtr& FromInt(UStringPtr& out, int32_t value);
UStringPtr& FromInt64(UStringPtr& out, int64_t value);
UStringPtr& FromMultiByte(UStringPtr& out, const char* text, uint32_t codePage, int32_t length);
UStringPtr& FromMultiByteText(UStringPtr& out, uint32_t codePage, const char* text);
// Null for a null string.
UStringPtr& FromCString(UStringPtr& out, uint32_t codePage, const QuellarString* string);
StringPtr& ToMultiByte(StringPtr& out, const char16_t* text, uint32_t codePage, int32_t length);
// Only 'A'-'Z' and 'a'-'z' change.
UStringPtr& ToLower(UStringPtr& out, const char16_t* text, int32_t length);
UStringPtr& ToUpper(UStringPtr& out, const char16_t* text, int32_t length);

// The string factory's format engine.
template<class... Args>
UStringPtr& Format(UStringPtr& out, const char16_t* format, const Args&... args)
{
    const auto factory = quellar::Create<StringConstructorInterface>();
    if (!factory) {
        out = nullptr;
        return out;
    }
    return factory->Format16(out, format, args...);
}

// Forwards to the string factory's operation of the same kind.
UStringPtr& Concat(UStringPtr& out, const char16_t* a, int32_t alength, const char16_t* b, int32_t blength);
UStringPtr& Mid(UStringPtr& out, const char16_t* text, int32_t length, int32_t start, int32_t count);
UStringPtr& Remove(UStringPtr& out, const char16_t* text, int32_t length, int32_t start, int32_t count);
UStringPtr& Trim(UStringPtr& out, const char16_t* text, int32_t length);
UStringPtr& Replace(UStringPtr& out, const char16_t* text, int32_t length, const char16_t* find,
    int32_t findLength, const char16_t* replacement, int32_t replacementLength, int32_t all);
int32_t FindChar(const char16_t* text, int32_t length, char16_t unit, int32_t start);
int32_t FindLastChar(const char16_t* text, int32_t length, char16_t unit, int32_t start);
int32_t FindOneOf(const char16_t* text, int32_t length, const char16_t* set, int32_t start, int32_t setLength);
int32_t FindLastOneOf(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
    int32_t setLength);
int32_t FindText(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start,
    int32_t patternLength);
int32_t CompareAt(const char16_t* text, int32_t length, const char16_t* other, int32_t otherLength,
    int32_t position);

// The string factory's comparison rule, without the service.
int32_t CompareText(const char16_t* a, int32_t alength, const char16_t* b, int32_t blength);
// A null string orders after any other (1), two nulls are equal.
int32_t Compare(const QuellarUString* string, const QuellarUString* view);

// The joins make a new string. A null left counts as empty; joining two empty texts gives the
// shared empty string. A null right, view or text gives left itself (a new reference, no copy),
// except for AppendText, which adds nothing to a copy.
UStringPtr& AppendChar(UStringPtr& out, const UStringPtr& left, char16_t unit);
UStringPtr& AppendView(UStringPtr& out, const UStringPtr& left, const QuellarUString* view);
UStringPtr& Append(UStringPtr& out, const UStringPtr& left, const UStringPtr& right);
UStringPtr& AppendText(UStringPtr& out, const UStringPtr& left, const char16_t* text);
UStringPtr& AppendInt(UStringPtr& out, const UStringPtr& left, int32_t value);
UStringPtr& AppendUInt(UStringPtr& out, const UStringPtr& left, uint32_t value);
UStringPtr& AppendInt64(UStringPtr& out, const UStringPtr& left, int64_t value);
// As the Append forms, for a left that callers guarantee is not null.
UStringPtr& ConcatView(UStringPtr& out, const UStringPtr& left, const QuellarUString* view);
UStringPtr& ConcatText(UStringPtr& out, const UStringPtr& left, const char16_t* text);
UStringPtr& ConcatInt(UStringPtr& out, const UStringPtr& left, int32_t value);
UStringPtr& ConcatInt64(UStringPtr& out, const UStringPtr& left, int64_t value);

// Through the number service. The text becomes a string first; a null text gives 0 with the
// error -1. `error` receives 0 or -1 and `rest` the units behind the number; either may be null.
int32_t ParseInt(const char16_t* text, int32_t* error, UStringPtr* rest);
uint32_t ParseUInt(const char16_t* text, int32_t* error, UStringPtr* rest);
int64_t ParseInt64(const char16_t* text, int32_t* error, UStringPtr* rest);
// 0 when the string is null or not a valid number.
int32_t ToInt(const QuellarUString* string);

} // namespace UString

} // namespace quellar
