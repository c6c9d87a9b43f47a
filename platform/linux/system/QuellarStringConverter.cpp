/*
 * Converts text between UTF-16 and byte strings in a numbered code page, and changes the case of
 * ASCII letters. The methods that take string objects unwrap them and forward to shared
 * pointer-and-length code, which settles null, negative and zero lengths before any work. Decode
 * and Encode then choose between the kernel's codecs and an iconv descriptor opened for that one
 * call, and the string factory builds the result. The factory pointer, set once by the
 * constructor, is the only data member, so no conversion state carries over between calls.
 */
#include "platform/linux/system/QuellarStringConverter.h"

#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/TextCore.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>
#include <string_view>

namespace quellar {

namespace {

// The byte order is spelled out because iconv may put a byte order mark before the text when asked
// for plain "UTF-16".
constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The name iconv knows a Windows code page by.
std::string IconvName(uint32_t codePage)
{
    switch (codePage) {
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 28603:
        return "ISO-8859-13";
    case 28605:
        return "ISO-8859-15";
    case 54936:
        return "GB18030";
    case 65000:
        return "UTF-7";
    default:
        break;
    }
    // The part number is the distance from 28590, so 28592 gives "ISO-8859-2". Pages 28603 and
    // 28605 lie outside this range and have their own cases above.
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    // 1252 gives "CP1252". A number iconv has no such name for shows up later as a conversion that
    // is not open.
    return "CP" + std::to_string(codePage);
}

// Only the double-byte code pages have lead bytes.
bool IsDoubleByteCodePage(uint32_t codePage)
{
    switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
        return true;
    default:
        return false;
    }
}

// How many bytes of UTF-16 input one character takes: a surrogate pair is skipped whole.
size_t Utf16CharacterBytes(std::string_view rest)
{
    // Copying avoids reading 16-bit units through a pointer that may not be aligned. With fewer
    // than four bytes left the second unit stays zero and cannot complete a pair. D83D DE00 gives
    // 4, while D83D followed by 0041 gives 2.
    char16_t units[2] = {};
    std::memcpy(units, rest.data(), std::min(rest.size(), sizeof units));
    const bool pair = rest.size() >= 4 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00
        && units[1] <= 0xDFFF;
    return pair ? 4 : 2;
}

// After a bad byte the next attempt starts at the very next one, so a valid character right behind
// it is not lost.
size_t OneByte(std::string_view)
{
    return 1;
}

// One iconv conversion descriptor.
class IconvConversion {
public:
    IconvConversion(const std::string& to, const std::string& from)
        : handle_(iconv_open(to.c_str(), from.c_str()))
    {
    }
    ~IconvConversion()
    {
        if (isOpen())
            iconv_close(handle_);
    }
    // Two copies would close the same descriptor twice.
    IconvConversion(const IconvConversion&) = delete;
    IconvConversion& operator=(const IconvConversion&) = delete;

    bool isOpen() const { return handle_ != kNotOpen; }

    // Converts all of `input`. A character it cannot read or write becomes `replacement`, and the
    // conversion goes on `skip(rest)` bytes later; a character cut off at the end becomes one too.
    std::string Convert(std::string_view input, std::string_view replacement, size_t (*skip)(std::string_view))
    {
        // A first estimate: 10 input bytes get 36 bytes of room, enough for single-byte text
        // turned into UTF-16. Longer results grow the buffer below.
        std::string output(input.size() * 2 + 16, '\0');
        size_t used = 0;
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        bool flushing = false;
        for (;;) {
            // Worked out anew on each pass, because a resize may have moved the buffer.
            char* out = output.data() + used;
            size_t outLeft = output.size() - used;
            // With all input read, a null input writes whatever closes a stateful encoding.
            const size_t result = flushing ? iconv(handle_, nullptr, nullptr, &out, &outLeft)
                                           : iconv(handle_, &in, &inLeft, &out, &outLeft);
            // iconv advances its pointers even when it then fails, so this counts what was written
            // before the error too.
            used = output.size() - outLeft;
            if (result != kFailed) {
                if (flushing)
                    break;
                flushing = true;
                continue;
            }
            // Out of room: `in` already stands at the first unconverted character, so the next
            // pass goes on from there with a larger buffer.
            if (errno == E2BIG) {
                output.resize(output.size() * 2);
                continue;
            }
            // A failed flush has no input left to skip, and looping again would not end; the
            // output so far is the result.
            if (flushing)
                break;
            // This may fill the buffer exactly; the next pass then gets E2BIG and doubles it.
            if (output.size() < used + replacement.size())
                output.resize(used + replacement.size());
            std::memcpy(output.data() + used, replacement.data(), replacement.size());
            used += replacement.size();
            // EINVAL means the input stops inside a character, so the whole rest goes in one step.
            // Otherwise one character is skipped, never past the end: a surrogate pair that the
            // target page lacks moves on by 4 bytes and leaves one replacement, not two.
            const size_t step = errno == EINVAL ? inLeft : std::min(inLeft, skip({ in, inLeft }));
            in += step;
            inLeft -= step;
        }
        output.resize(used);
        return output;
    }

    // True when `input` ends in the middle of a character.
    bool EndsInsideCharacter(std::string_view input)
    {
        char buffer[16];
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        // A sequence that is plainly invalid fails with EILSEQ instead and does not count as
        // unfinished.
        return iconv(handle_, &in, &inLeft, &out, &outLeft) == kFailed && errno == EINVAL;
    }

private:
    // iconv_open reports failure with this value, not with null. The cast is not allowed in a
    // constant expression, so this cannot be constexpr like kFailed.
    static inline const iconv_t kNotOpen = reinterpret_cast<iconv_t>(-1);
    static constexpr size_t kFailed = static_cast<size_t>(-1);

    iconv_t handle_;
};

std::u16string Decode(uint32_t codePage, std::string_view bytes)
{
    switch (codePage) {
    case kCodePageDefault:
        return DecodeCodePage0(bytes);
    case kCodePageUtf8:
        return DecodeUtf8(bytes);
    default:
        break;
    }
    IconvConversion conversion(kNativeUtf16, IconvName(codePage));
    // An unknown code page gives empty text, not an error; Encode does the same.
    if (!conversion.isOpen())
        return {};
    // Held in native byte order, as is the output it is copied into.
    constexpr char16_t kReplacement = 0xFFFD;
    const std::string units = conversion.Convert(bytes,
        { reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement }, &OneByte);
    // The bytes are copied into a real char16_t string, as the std::string buffer holds them only
    // as chars. Six bytes make three units.
    std::u16string result(units.size() / sizeof(char16_t), u'\0');
    std::memcpy(result.data(), units.data(), result.size() * sizeof(char16_t));
    return result;
}

std::string Encode(uint32_t codePage, std::u16string_view units)
{
    switch (codePage) {
    case kCodePageDefault:
        return EncodeCodePage0(units);
    case kCodePageUtf8:
        return EncodeUtf8(units);
    default:
        break;
    }
    IconvConversion conversion(IconvName(codePage), kNativeUtf16);
    if (!conversion.isOpen())
        return {};
    // iconv counts in bytes, so three units go in as six. The skip function steps over whole
    // UTF-16 characters.
    return conversion.Convert({ reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t) },
        "?", &Utf16CharacterBytes);
}

int32_t TerminatedLength(const char* text)
{
    return StrLength8(text);
}

int32_t TerminatedLength(const char16_t* text)
{
    return StrLength16(text);
}

// ASCII letters only: every other unit, 0x80 and up included, stays as it is.
template<class Unit>
std::basic_string<Unit> ChangeCase(const Unit* text, int32_t length, bool upper)
{
    // For upper case the range is 97 to 122, so 'q' (113) becomes 81, 'Q'. Bytes from 0x80 up miss
    // the range whether char is signed (negative) or unsigned (above 122).
    const Unit first = upper ? 'a' : 'A';
    const int delta = upper ? -32 : 32;
    std::basic_string<Unit> result(text, static_cast<size_t>(length));
    for (Unit& unit : result) {
        if (unit >= first && unit <= first + 25)
            unit = static_cast<Unit>(unit + delta);
    }
    return result;
}

} // namespace

QuellarStringConverter::QuellarStringConverter()
    : StringConverterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , constructor_(Create<StringConstructorInterface>())
{
}

InterfaceView* QuellarStringConverter::QueryInterface(InterfaceId id)
{
    if (id == StringConverterInterface::kId || id == kAnyInterfaceId)
        return static_cast<StringConverterInterface*>(this);
    return AnswerClassInfo(id);
}

UStringPtr& QuellarStringConverter::ToUString(UStringPtr& out, uint32_t codePage, const QuellarString* string)
{
    if (!string) {
        out = nullptr;
        return out;
    }
    return MultiByteToUString(out, codePage, string->text(), string->length());
}

UStringPtr& QuellarStringConverter::MultiByteToUString(UStringPtr& out, uint32_t codePage, const char* text,
    int32_t length)
{
    if (!text || !constructor_) {
        out = nullptr;
        return out;
    }
    // A negative length marks zero-terminated text. An explicit length is used as given, without
    // looking for a terminator.
    if (length < 0)
        length = TerminatedLength(text);
    // Empty text never reaches a codec, so it succeeds even for an unknown code page.
    if (length == 0)
        return constructor_->Empty16(out);
    const std::u16string units = Decode(codePage, { text, static_cast<size_t>(length) });
    return constructor_->FromText16(out, units.data(), static_cast<int32_t>(units.size()));
}

StringPtr& QuellarStringConverter::ToString(StringPtr& out, uint32_t codePage, const QuellarUString* string)
{
    if (!string) {
        out = nullptr;
        return out;
    }
    return UStringToMultiByte(out, codePage, string->text(), string->length());
}

StringPtr& QuellarStringConverter::UStringToMultiByte(StringPtr& out, uint32_t codePage, const char16_t* text,
    int32_t length)
{
    // Null text or a missing factory gives a null result, which callers can tell from the empty
    // string made for zero length.
    if (!text || !constructor_) {
        out = nullptr;
        return out;
    }
    if (length < 0)
        length = TerminatedLength(text);
    if (length == 0)
        return constructor_->Empty8(out);
    const std::string bytes = Encode(codePage, { text, static_cast<size_t>(length) });
    return constructor_->FromText8(out, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The two families differ: in UTF-8 the continuation bytes give 0 and a lead byte gives 1, while
// in the double-byte pages it is the lead byte that gives 0. Everything else gives 1, as does a
// page iconv cannot open.
int32_t QuellarStringConverter::IsCharacterBoundaryByte(uint32_t codePage, uint8_t byte)
{
    // Continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80 and gives 0, 0xC3 masks to
    // 0xC0 and gives 1.
    if (codePage == kCodePageUtf8)
        return (byte & 0xC0) == 0x80 ? 0 : 1;
    if (!IsDoubleByteCodePage(codePage))
        return 1;
    // A lead byte read alone leaves iconv waiting for the second byte of its pair.
    IconvConversion conversion(kNativeUtf16, IconvName(codePage));
    // In page 932, 0x81 starts a pair and gives 0, while 0x41 is complete alone and gives 1.
    const char single = static_cast<char>(byte);
    return conversion.isOpen() && conversion.EndsInsideCharacter({ &single, 1 }) ? 0 : 1;
}

StringPtr& QuellarStringConverter::ToLower(StringPtr& out, const QuellarString* string)
{
    // A null string is passed on as null text, which ChangeCase8 answers with a null result; the
    // other string-object case methods rely on the same rule.
    return ChangeCase8(out, string ? string->text() : nullptr, string ? string->length() : 0, false);
}

StringPtr& QuellarStringConverter::ToUpper(StringPtr& out, const QuellarString* string)
{
    return ChangeCase8(out, string ? string->text() : nullptr, string ? string->length() : 0, true);
}

UStringPtr& QuellarStringConverter::ToLower16(UStringPtr& out, const QuellarUString* string)
{
    return ChangeCase16(out, string ? string->text() : nullptr, string ? string->length() : 0, false);
}

UStringPtr& QuellarStringConverter::ToUpper16(UStringPtr& out, const QuellarUString* string)
{
    return ChangeCase16(out, string ? string->text() : nullptr, string ? string->length() : 0, true);
}

StringPtr& QuellarStringConverter::ToLowerText(StringPtr& out, const char* text, int32_t length)
{
    return ChangeCase8(out, text, length, false);
}

StringPtr& QuellarStringConverter::ToUpperText(StringPtr& out, const char* text, int32_t length)
{
    return ChangeCase8(out, text, length, true);
}

UStringPtr& QuellarStringConverter::ToLowerText16(UStringPtr& out, const char16_t* text, int32_t length)
{
    return ChangeCase16(out, text, length, false);
}

UStringPtr& QuellarStringConverter::ToUpperText16(UStringPtr& out, const char16_t* text, int32_t length)
{
    return ChangeCase16(out, text, length, true);
}

// The shared end of the four byte-string case methods; `upper` picks the direction.
StringPtr& QuellarStringConverter::ChangeCase8(StringPtr& out, const char* text, int32_t length, bool upper)
{
    if (!text || !constructor_) {
        out = nullptr;
        return out;
    }
    if (length < 0)
        length = TerminatedLength(text);
    if (length == 0)
        return constructor_->Empty8(out);
    const std::string changed = ChangeCase(text, length, upper);
    // Case changes swap units one for one, so the input length still holds.
    return constructor_->FromText8(out, changed.data(), length);
}

// The UTF-16 twin of ChangeCase8, with the same rules for null, negative and zero lengths.
UStringPtr& QuellarStringConverter::ChangeCase16(UStringPtr& out, const char16_t* text, int32_t length, bool upper)
{
    if (!text || !constructor_) {
        out = nullptr;
        return out;
    }
    if (length < 0)
        length = TerminatedLength(text);
    if (length == 0)
        return constructor_->Empty16(out);
    const std::u16string changed = ChangeCase(text, length, upper);
    return constructor_->FromText16(out, changed.data(), length);
}

} // namespace quellar
