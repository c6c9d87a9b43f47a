/*
 * Boxes a 16-byte GUID and a raw address as objects that can be compared, hashed and asked for
 * their interfaces. GUID text goes out through AppendHexByte into a stack buffer, which MakeText
 * turns into a string object. It comes in through HexValue and ReadHexBytes into a local array
 * that reaches bytes_ only through Set, so a parse that fails leaves the old value in place.
 * Nothing here takes a lock, so a value must be set before other threads can see it.
 */
#include "kernel/value/BoxedValueObjects.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstring>
#include <string>

namespace quellar {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
// The registry form writes its first three fields as little-endian numbers: the byte at each
// position of the text, pairs of digits from the left.
constexpr int32_t kTextByteOrder[QuellarGUID::kSize] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int32_t kHexTextLength = 2 * QuellarGUID::kSize;

// Answers 0 to 15 for a digit of either case, so u'b' gives 11, and -1 for anything else; callers
// test the sign to tell digits from other text.
int32_t HexValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// Writes two units, high nibble first, and returns the position after them so that calls can be
// chained: 0xAF becomes "AF". No terminator is added.
char16_t* AppendHexByte(char16_t* at, uint8_t byte)
{
    *at++ = kHexDigits[byte >> 4];
    *at++ = kHexDigits[byte & 15];
    return at;
}

// Reads 32 hexadecimal digits into 16 bytes, byte i from the digit pair at text position
// order[i]; false when one is not a digit.
bool ReadHexBytes(const char16_t* digits, const int32_t* order, uint8_t* bytes)
{
    for (int32_t i = 0; i < QuellarGUID::kSize; ++i) {
        const int32_t high = HexValue(digits[2 * order[i]]);
        const int32_t low = HexValue(digits[2 * order[i] + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

QuellarPtr<QuellarUString>& MakeText(QuellarPtr<QuellarUString>& out, const char16_t* text, int32_t length)
{
    // Cleared first, so that the caller gets null rather than an old string when no factory can be
    // created.
    out = nullptr;
    if (auto factory = Create<StringConstructorInterface>())
        factory->FromText16(out, text, length);
    return out;
}

bool IsBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

template<class Interface>
InterfaceView* SameKind(InterfaceView* other)
{
    return other ? other->QueryInterface(Interface::kId) : nullptr;
}

} // namespace

// QuellarGUIDObject

QuellarGUIDObject::QuellarGUIDObject()
    : QuellarGUID(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarGUIDObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarGUID::kId:
    case ValueInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

uint32_t QuellarGUIDObject::GetHash()
{
    // The top byte is widened to unsigned before its shift, since a promoted int would push a
    // value of 0x80 or more into the sign bit. Bytes 00 .. 0F give 0x03020100 ^ 0x0504 =
    // 0x03020404; bytes 6 to 15 have no influence.
    const uint32_t low = bytes_[0] | bytes_[1] << 8 | bytes_[2] << 16 | static_cast<uint32_t>(bytes_[3]) << 24;
    const uint32_t word = bytes_[4] | bytes_[5] << 8;
    return low ^ word;
}

int32_t QuellarGUIDObject::Equals(InterfaceView* other)
{
    InterfaceView* same = SameKind<QuellarGUID>(other);
    if (!same)
        return 0;
    uint8_t bytes[kSize];
    static_cast<QuellarGUID*>(same)->Get(bytes);
    return std::memcmp(bytes, bytes_, kSize) == 0 ? 1 : 0;
}

ResultCode QuellarGUIDObject::Set(const uint8_t* bytes)
{
    if (!bytes)
        return Result::Failed;
    std::memcpy(bytes_, bytes, kSize);
    return Result::Ok;
}

uint8_t* QuellarGUIDObject::Get(uint8_t* out)
{
    std::memcpy(out, bytes_, kSize);
    return out;
}

QuellarPtr<QuellarUString>& QuellarGUIDObject::ToHexText(QuellarPtr<QuellarUString>& out)
{
    char16_t text[kHexTextLength];
    char16_t* at = text;
    for (uint8_t byte : bytes_)
        at = AppendHexByte(at, byte);
    return MakeText(out, text, kHexTextLength);
}

QuellarPtr<QuellarUString>& QuellarGUIDObject::ToText(QuellarPtr<QuellarUString>& out)
{
    // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"
    char16_t text[kHexTextLength + 6];
    char16_t* at = text;
    *at++ = u'{';
    for (int32_t i = 0; i < kSize; ++i) {
        // A dash goes in before positions 4, 6, 8 and 10, that is after 8, 12, 16 and 20 digits.
        // With the two braces these four make up the 6 extra units of the buffer.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *at++ = u'-';
        at = AppendHexByte(at, bytes_[kTextByteOrder[i]]);
    }
    *at++ = u'}';
    return MakeText(out, text, static_cast<int32_t>(at - text));
}

ResultCode QuellarGUIDObject::Parse(const char16_t* text)
{
    if (!text)
        return Result::Failed;
    const auto length = static_cast<int32_t>(std::char_traits<char16_t>::length(text));
    if (length < 3 || text[0] != u'{' || text[length - 1] != u'}')
        return Result::Failed;
    char16_t digits[kHexTextLength];
    int32_t found = 0;
    for (int32_t i = 0; i < length && found < kHexTextLength; ++i) {
        if (HexValue(text[i]) >= 0)
            digits[found++] = text[i];
    }
    if (found < kHexTextLength)
        return Result::Failed;
    // Digit pair k of the text is byte kTextByteOrder[k]; the order is its own inverse.
    uint8_t bytes[kSize];
    // The result needs no check, as digits holds only units that HexValue accepted. For a text
    // starting "{03020100-" byte 0 comes from pair 3, which is "00".
    ReadHexBytes(digits, kTextByteOrder, bytes);
    return Set(bytes);
}

ResultCode QuellarGUIDObject::ParseHex(const char16_t* text)
{
    if (!text)
        return Result::Failed;
    const char16_t* end = text + std::char_traits<char16_t>::length(text);
    while (text < end && IsBlank(*text))
        ++text;
    while (end > text && IsBlank(end[-1]))
        --end;
    if (end - text >= 2 && text[0] == u'0' && text[1] == u'x')
        text += 2;
    static constexpr int32_t kMemoryOrder[kSize] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t bytes[kSize];
    // The length test has to come first, because ReadHexBytes reads its 32 units without knowing
    // where the text ends. An upper-case "0X" is not stripped above and fails here.
    if (end - text != kHexTextLength || !ReadHexBytes(text, kMemoryOrder, bytes))
        return Result::Failed;
    return Set(bytes);
}

// QuellarPointerObject

QuellarPointerObject::QuellarPointerObject()
    : QuellarPointer(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarPointerObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarPointer::kId:
    case ValueInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

int32_t QuellarPointerObject::Equals(InterfaceView* other)
{
    InterfaceView* same = SameKind<QuellarPointer>(other);
    // Compares the addresses themselves; what they point to is not read.
    return same && static_cast<QuellarPointer*>(same)->Get() == address_ ? 1 : 0;
}

} // namespace quellar
