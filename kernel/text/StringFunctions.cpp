/*
 * Offers free functions that create, join, convert, search, compare and parse string objects,
 * mainly by fetching a service for the call and forwarding to it. When the needed service cannot
 * be had, string results become null, searches give -1 and parsing gives 0, so callers must be
 * ready for these values. Appending runs through Join, which keeps the left text alive while the
 * result is made. Number texts run through NumberText, and JoinNumber puts the two together.
 * Translation adds a fallback to the key's own text and a log entry for keys without a result.
 */
#include "kernel/text/StringFunctions.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/InternationalizerInterface.h"
#include "kernel/text/StringNumberInterface.h"
#include "kernel/text/TextSearch.h"

#include <string>
#include <type_traits>
#include <utility>

namespace quellar {

namespace {

QuellarPtr<StringConstructorInterface> Factory()
{
    return Create<StringConstructorInterface>();
}

QuellarPtr<StringConverterInterface> Converter()
{
    return Create<StringConverterInterface>();
}

QuellarPtr<StringNumberInterface> Numbers()
{
    return Create<StringNumberInterface>();
}

// Returns the reference it was given, so a failing path can clear the result and return it in one
// expression.
template<class Ptr>
Ptr& Cleared(Ptr& out)
{
    out = nullptr;
    return out;
}

// The result goes to a fresh pointer first: `out` may be the very pointer that holds `left`, whose
// text must stay alive until it has been copied.
template<class View, class Unit>
QuellarPtr<View>& Join(QuellarPtr<View>& out, const QuellarPtr<View>& left, const Unit* text, int32_t length)
{
    const auto factory = Factory();
    // If `out` is also the pointer passed as `left`, this drops the accumulated text as well; a
    // failed join does not keep the left part.
    if (!factory)
        return Cleared(out);
    // A null left side joins as an empty text, so a chain of appends can start from a null
    // pointer.
    const Unit* leftText = left ? left->text() : nullptr;
    const int32_t leftLength = left ? left->length() : 0;
    QuellarPtr<View> result;
    // The unit type selects the 8-bit or 16-bit operation at compile time; the branch not taken is
    // never instantiated, so it need not fit the pointer types.
    if constexpr (std::is_same_v<Unit, char>)
        factory->Concat8(result, leftText, leftLength, text, length);
    else
        factory->Concat16(result, leftText, leftLength, text, length);
    out = std::move(result);
    return out;
}

void LogUntranslated(const char* key)
{
    const auto logger = Create<LoggerInterface>();
    // Checked before the line is built, so a disabled logger costs no string work.
    if (!logger || logger->IsDisabled() != 0)
        return;
    const std::string line = std::string("Internationalizer: Can't translate ") + (key ? key : "NULL");
    UStringPtr text;
    // The logger takes a string object, not bytes, so the line is converted first. If that fails,
    // nothing is logged.
    UString::FromMultiByte(text, line.data(), kCodePageDefault, static_cast<int32_t>(line.size()));
    if (text)
        logger->Log(text.get());
}

// `format` receives the number service and `out`, and returns the reference to pass on. The
// callers' lambdas thus only choose the conversion, while the missing service is handled here
// once.
template<class Format>
UStringPtr& NumberText(UStringPtr& out, Format format)
{
    const auto numbers = Numbers();
    if (!numbers)
        return Cleared(out);
    return format(*numbers, out);
}

template<class Format>
UStringPtr& JoinNumber(UStringPtr& out, const UStringPtr& left, Format format)
{
    // The digits get a pointer of their own because `out` may hold `left`, which Join still has to
    // read. With left "id=" and 42 the result is "id=42"; if the number cannot be made, the result
    // is null, not "id=".
    UStringPtr number;
    NumberText(number, format);
    if (!number)
        return Cleared(out);
    return Join(out, left, number->text(), number->length());
}

} // namespace

// Without a translation service the key itself, decoded, counts as the result and nothing is
// logged. With the service, a key it has no text for gives null and a log entry. A null key
// without the service also gives null and is logged as "NULL".
UStringPtr& TranslateOrNull(UStringPtr& out, const char* key)
{
    UStringPtr result;
    if (const auto translator = Create<InternationalizerInterface>())
        translator->Translate(result, 0, key);
    else if (key)
        UString::FromMultiByteText(result, kCodePageDefault, key);
    if (!result)
        LogUntranslated(key);
    // `out` is replaced even when the result is null, so an old text never survives a failed
    // translation.
    out = std::move(result);
    return out;
}

// The fallback is used only when TranslateOrNull gives null. When the translation service is
// missing, the key's text is therefore returned, not the fallback. A null fallback leaves the
// result null.
UStringPtr& TranslateOr(UStringPtr& out, const char* key, const char16_t* fallback)
{
    if (!TranslateOrNull(out, key))
        UString::FromText(out, fallback, -1);
    return out;
}

// Falls back to the key, so an untranslated entry shows up as its key and not as a gap. The result
// can still be null if the converter is missing.
UStringPtr& Translate(UStringPtr& out, const char* key)
{
    if (!TranslateOrNull(out, key))
        UString::FromMultiByteText(out, kCodePageDefault, key);
    return out;
}

// Returns by value, for use inside an expression where no pointer variable is at hand.
UStringPtr Translated(const char* key)
{
    UStringPtr text;
    Translate(text, key);
    return text;
}

namespace CString {

// Null text gives a null string here, while FromLiteral hands the pointer to the factory
// unchecked.
StringPtr& FromText(StringPtr& out, const char* text)
{
    if (!text)
        return Cleared(out);
    return FromLiteral(out, text);
}

StringPtr& FromLiteral(StringPtr& out, const char* text)
{
    const auto factory = Factory();
    return factory ? factory->FromText8(out, text, -1) : Cleared(out);
}

// Formats in UTF-16 first and converts afterwards, so it needs both the number service and the
// converter. A null `wide` means the first step failed.
StringPtr& FromInt(StringPtr& out, int32_t value)
{
    UStringPtr wide;
    const auto converter = Converter();
    if (!UString::FromInt(wide, value) || !converter)
        return Cleared(out);
    return converter->UStringToMultiByte(out, kCodePageUtf8, wide->text(), wide->length());
}

// The factory receives `out` itself, without the fresh pointer that Join puts in between. Use
// Append when `out` may hold one of the inputs.
StringPtr& Concat(StringPtr& out, const char* a, int32_t alength, const char* b, int32_t blength)
{
    const auto factory = Factory();
    return factory ? factory->Concat8(out, a, alength, b, blength) : Cleared(out);
}

// Gives 0 without a factory, which callers cannot tell apart from a 0 returned by the comparison
// itself.
int32_t CompareText(const char* a, int32_t alength, const char* b, int32_t blength)
{
    const auto factory = Factory();
    return factory ? factory->CompareText8(a, alength, b, blength) : 0;
}

int32_t FindChar(const char* text, int32_t length, int32_t byte, int32_t start)
{
    const auto factory = Factory();
    return factory ? factory->FindChar8(text, length, byte, start) : -1;
}

StringPtr& AppendChar(StringPtr& out, const StringPtr& left, char byte)
{
    // The byte has no terminator behind it, so its length must be given as 1. The address is that
    // of the parameter, which lives until Join returns.
    return Join(out, left, &byte, 1);
}

StringPtr& Append(StringPtr& out, const StringPtr& left, const StringPtr& right)
{
    // With nothing to add, `out` shares the left string: no new object is made and no service is
    // needed.
    if (!right) {
        out = left;
        return out;
    }
    return Join(out, left, right->text(), right->length());
}

StringPtr& AppendText(StringPtr& out, const StringPtr& left, const char* text)
{
    return Join(out, left, text, -1);
}

} // namespace CString

namespace UString {

// Guards against null and leaves the rest to Create, which passes its pointer to the factory as it
// is.
UStringPtr& FromText(UStringPtr& out, const char16_t* text, int32_t length)
{
    if (!text)
        return Cleared(out);
    return Create(out, text, length);
}

// No length is passed, so the text must end with a 0 unit.
UStringPtr& FromLiteral(UStringPtr& out, const char16_t* text)
{
    const auto factory = Factory();
    return factory ? factory->FromLiteral16(out, text) : Cleared(out);
}

// Within this namespace the name hides the service template Create, so the functions here fetch
// services through Factory, Converter and Numbers.
UStringPtr& Create(UStringPtr& out, const char16_t* text, int32_t length)
{
    const auto factory = Factory();
    return factory ? factory->FromText16(out, text, length) : Cleared(out);
}

// Yields an empty string object, which is distinct from null; null still comes back when there is
// no factory.
UStringPtr& Empty(UStringPtr& out)
{
    const auto factory = Factory();
    return factory ? factory->Empty16(out) : Cleared(out);
}

UStringPtr& FromChar(UStringPtr& out, char16_t unit)
{
    return Create(out, &unit, 1);
}

UStringPtr& FromInt(UStringPtr& out, int32_t value)
{
    return NumberText(out, [value](StringNumberInterface& numbers, UStringPtr& text) -> UStringPtr& {
        return numbers.IntToText(text, value);
    });
}

UStringPtr& FromInt64(UStringPtr& out, int64_t value)
{
    return NumberText(out, [value](StringNumberInterface& numbers, UStringPtr& text) -> UStringPtr& {
        return numbers.Int64ToText(text, value);
    });
}

// The text comes before the code page here, but after it in FromMultiByteText and in the
// converter's own call. Keep this in mind when switching between them.
UStringPtr& FromMultiByte(UStringPtr& out, const char* text, uint32_t codePage, int32_t length)
{
    const auto converter = Converter();
    return converter ? converter->MultiByteToUString(out, codePage, text, length) : Cleared(out);
}

UStringPtr& FromMultiByteText(UStringPtr& out, uint32_t codePage, const char* text)
{
    return FromMultiByte(out, text, codePage, -1);
}

// Converts a string object as a whole, so no length is needed. A null string gives null without
// reaching the converter.
UStringPtr& FromCString(UStringPtr& out, uint32_t codePage, const QuellarString* string)
{
    const auto converter = Converter();
    if (!string || !converter)
        return Cleared(out);
    return converter->ToUString(out, codePage, string);
}

StringPtr& ToMultiByte(StringPtr& out, const char16_t* text, uint32_t codePage, int32_t length)
{
    const auto converter = Converter();
    return converter ? converter->UStringToMultiByte(out, codePage, text, length) : Cleared(out);
}

UStringPtr& ToLower(UStringPtr& out, const char16_t* text, int32_t length)
{
    const auto converter = Converter();
    return converter ? converter->ToLowerText16(out, text, length) : Cleared(out);
}

UStringPtr& ToUpper(UStringPtr& out, const char16_t* text, int32_t length)
{
    const auto converter = Converter();
    return converter ? converter->ToUpperText16(out, text, length) : Cleared(out);
}

UStringPtr& Concat(UStringPtr& out, const char16_t* a, int32_t alength, const char16_t* b, int32_t blength)
{
    const auto factory = Factory();
    return factory ? factory->Concat16(out, a, alength, b, blength) : Cleared(out);
}

// Start and count go to the factory as given; nothing is clamped here. The same holds for Remove.
UStringPtr& Mid(UStringPtr& out, const char16_t* text, int32_t length, int32_t start, int32_t count)
{
    const auto factory = Factory();
    return factory ? factory->Mid16(out, text, length, start, count) : Cleared(out);
}

UStringPtr& Remove(UStringPtr& out, const char16_t* text, int32_t length, int32_t start, int32_t count)
{
    const auto factory = Factory();
    return factory ? factory->Remove16(out, text, length, start, count) : Cleared(out);
}

UStringPtr& Trim(UStringPtr& out, const char16_t* text, int32_t length)
{
    const auto factory = Factory();
    return factory ? factory->Trim16(out, text, length) : Cleared(out);
}

UStringPtr& Replace(UStringPtr& out, const char16_t* text, int32_t length, const char16_t* find,
    int32_t findLength, const char16_t* replacement, int32_t replacementLength, int32_t all)
{
    const auto factory = Factory();
    if (!factory)
        return Cleared(out);
    return factory->Replace16(out, text, length, find, findLength, replacement, replacementLength, all);
}

// A missing factory gives -1, as in the other searches, so the result must be tested before it is
// used as an index.
int32_t FindChar(const char16_t* text, int32_t length, char16_t unit, int32_t start)
{
    const auto factory = Factory();
    return factory ? factory->FindChar16(text, length, unit, start) : -1;
}

int32_t FindLastChar(const char16_t* text, int32_t length, char16_t unit, int32_t start)
{
    const auto factory = Factory();
    return factory ? factory->FindLastChar16(text, length, unit, start) : -1;
}

// `start` stands between the set and the set's length. As both are plain integers, swapping them
// compiles without complaint. FindLastOneOf and FindText use the same order.
int32_t FindOneOf(const char16_t* text, int32_t length, const char16_t* set, int32_t start, int32_t setLength)
{
    const auto factory = Factory();
    return factory ? factory->FindOneOf16(text, length, set, start, setLength) : -1;
}

int32_t FindLastOneOf(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
    int32_t setLength)
{
    const auto factory = Factory();
    return factory ? factory->FindLastOneOf16(text, length, set, start, setLength) : -1;
}

int32_t FindText(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start,
    int32_t patternLength)
{
    const auto factory = Factory();
    return factory ? factory->FindText16(text, length, pattern, start, patternLength) : -1;
}

int32_t CompareAt(const char16_t* text, int32_t length, const char16_t* other, int32_t otherLength,
    int32_t position)
{
    const auto factory = Factory();
    // Without a factory the answer is 1 and not 0, so a caller that tests for 0 does not take the
    // missing service for a match.
    return factory ? factory->CompareAt16(text, length, other, otherLength, position) : 1;
}

// Calls the shared comparison directly, so it works without any service, unlike
// CString::CompareText.
int32_t CompareText(const char16_t* a, int32_t alength, const char16_t* b, int32_t blength)
{
    return CompareText16(a, alength, b, blength);
}

// A null string sorts after every non-null one: null against "a" gives 1, "a" against null gives
// -1, and two nulls are equal. A null is thus not the same as an empty string.
int32_t Compare(const QuellarUString* string, const QuellarUString* view)
{
    if (!string)
        return view ? 1 : 0;
    if (!view)
        return -1;
    return CompareText(string->text(), string->length(), view->text(), view->length());
}

UStringPtr& AppendChar(UStringPtr& out, const UStringPtr& left, char16_t unit)
{
    return Join(out, left, &unit, 1);
}

// A null view makes `out` share the left string. Otherwise Join reads the view before replacing
// `out`, so `out` may also be the pointer that keeps the view alive.
UStringPtr& AppendView(UStringPtr& out, const UStringPtr& left, const QuellarUString* view)
{
    if (!view) {
        out = left;
        return out;
    }
    return Join(out, left, view->text(), view->length());
}

UStringPtr& Append(UStringPtr& out, const UStringPtr& left, const UStringPtr& right)
{
    return AppendView(out, left, right.get());
}

UStringPtr& AppendText(UStringPtr& out, const UStringPtr& left, const char16_t* text)
{
    return Join(out, left, text, -1);
}

// If the number cannot be formatted, the result is null and the left text is not carried over.
// AppendUInt and AppendInt64 behave the same.
UStringPtr& AppendInt(UStringPtr& out, const UStringPtr& left, int32_t value)
{
    return JoinNumber(out, left, [value](StringNumberInterface& numbers, UStringPtr& text) -> UStringPtr& {
        return numbers.IntToText(text, value);
    });
}

UStringPtr& AppendUInt(UStringPtr& out, const UStringPtr& left, uint32_t value)
{
    return JoinNumber(out, left, [value](StringNumberInterface& numbers, UStringPtr& text) -> UStringPtr& {
        return numbers.UIntToText(text, value);
    });
}

UStringPtr& AppendInt64(UStringPtr& out, const UStringPtr& left, int64_t value)
{
    return JoinNumber(out, left, [value](StringNumberInterface& numbers, UStringPtr& text) -> UStringPtr& {
        return numbers.Int64ToText(text, value);
    });
}

UStringPtr& ConcatView(UStringPtr& out, const UStringPtr& left, const QuellarUString* view)
{
    return AppendView(out, left, view);
}

UStringPtr& ConcatText(UStringPtr& out, const UStringPtr& left, const char16_t* text)
{
    // This check is the difference from AppendText: null text keeps the left string here, while
    // AppendText passes the null on to the factory.
    if (!text) {
        out = left;
        return out;
    }
    return AppendText(out, left, text);
}

UStringPtr& ConcatInt(UStringPtr& out, const UStringPtr& left, int32_t value)
{
    return AppendInt(out, left, value);
}

UStringPtr& ConcatInt64(UStringPtr& out, const UStringPtr& left, int64_t value)
{
    return AppendInt64(out, left, value);
}

namespace {

// Shared by the parsers below, whose lambdas pick the service operation for the type T. `error`
// may be null; if given, it is written on every path.
template<class T, class TryParse>
T ParseText(const char16_t* text, int32_t* error, UStringPtr* rest, TryParse tryParse)
{
    T value = 0;
    // Starts as a failure, so null text, a missing service or a string that cannot be made is
    // reported without a branch of its own. `rest` is not touched in these cases.
    ResultCode result = Result::Failed;
    UStringPtr string;
    const auto numbers = Numbers();
    // The service parses string objects, so the raw text is wrapped first. The order of the tests
    // avoids creating a string that could not be parsed anyway.
    if (text && numbers && FromText(string, text, -1))
        result = tryParse(*numbers, string.get(), &value, rest);
    if (error)
        *error = result;
    // The value is returned even after a failure, so a caller that must tell a parsed 0 from an
    // error has to look at `error`.
    return value;
}

} // namespace

int32_t ParseInt(const char16_t* text, int32_t* error, UStringPtr* rest)
{
    return ParseText<int32_t>(text, error, rest,
        [](StringNumberInterface& numbers, const QuellarUString* string, int32_t* value, UStringPtr* tail) {
            return numbers.TryParseInt(string, value, tail);
        });
}

uint32_t ParseUInt(const char16_t* text, int32_t* error, UStringPtr* rest)
{
    return ParseText<uint32_t>(text, error, rest,
        [](StringNumberInterface& numbers, const QuellarUString* string, uint32_t* value, UStringPtr* tail) {
            return numbers.TryParseUInt(string, value, tail);
        });
}

int64_t ParseInt64(const char16_t* text, int32_t* error, UStringPtr* rest)
{
    return ParseText<int64_t>(text, error, rest,
        [](StringNumberInterface& numbers, const QuellarUString* string, int64_t* value, UStringPtr* tail) {
            return numbers.TryParseInt64(string, value, tail);
        });
}

// For callers that accept 0 for anything unparsable: null, a missing service and a reported error
// all give 0.
int32_t ToInt(const QuellarUString* string)
{
    const auto numbers = Numbers();
    if (!string || !numbers)
        return 0;
    // Preset to a failure so that the value counts only if the service reports success by writing
    // 0.
    int32_t error = Result::Failed;
    const int32_t value = numbers->ParseInt(string, &error);
    return error == 0 ? value : 0;
}

} // namespace UString

} // namespace quellar
