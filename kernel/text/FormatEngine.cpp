#include "kernel/text/StringBuilder.h"

#include "kernel/log/KernelLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace quellar {

namespace {

// What stands between '%' and the conversion character.
struct ConversionSpec {
    FormatFlags flags = 0;
    int32_t width = -1;
    bool utf16 = false; // "l"; "ll" is read and changes nothing
};

// Reads flags, width and length modifier from `at`; returns the position of the conversion
// character.
const char16_t* ReadSpec(const char16_t* at, ConversionSpec& spec)
{
    for (;; ++at) {
        if (*at == u'0')
            spec.flags |= FormatFlag::ZeroFill;
        else if (*at == u'-')
            spec.flags |= FormatFlag::LeftJustify;
        else if (*at == u'+')
            spec.flags |= FormatFlag::Plus;
        else if (*at == u' ')
            spec.flags |= FormatFlag::Space;
        else
            break;
    }
    if (*at >= u'1' && *at <= u'9') {
        // Ten digits at most; beyond the 32-bit range the width saturates instead of wrapping.
        int64_t width = 0;
        for (int32_t digits = 0; digits < 10 && *at >= u'0' && *at <= u'9'; ++digits, ++at)
            width = width * 10 + (*at - u'0');
        spec.width = static_cast<int32_t>(std::min<int64_t>(width, std::numeric_limits<int32_t>::max()));
    }
    if (at[0] == u'h') {
        at += at[1] == u'h' ? 2 : 1;
    } else if (at[0] == u'l' && at[1] == u'l') {
        at += 2;
    } else if (at[0] == u'l') {
        spec.utf16 = true;
        at += 1;
    } else if (at[0] == u't') {
        at += 1;
    }
    return at;
}

bool Is32Bit(const FormatArg* arg)
{
    return arg && (arg->kind == FormatArgKind::Int32 || arg->kind == FormatArgKind::UInt32);
}

bool IsInteger(const FormatArg* arg)
{
    return Is32Bit(arg) || (arg && (arg->kind == FormatArgKind::Int64 || arg->kind == FormatArgKind::UInt64));
}

// A 32-bit argument is read as its low 32 bits with the conversion's signedness.
uint32_t Bits32(const FormatArg& arg)
{
    return static_cast<uint32_t>(arg.integer);
}

int32_t ClampedLength(size_t size)
{
    return static_cast<int32_t>(std::min<size_t>(size, std::numeric_limits<int32_t>::max()));
}

// "%c" without "l": the byte taken as unsigned and decoded as code page 0 decodes a lone byte,
// so an 8-bit format gets the byte itself back.
char16_t UnitOfByte(uint32_t word)
{
    const auto byte = static_cast<uint8_t>(word);
    return byte < 0x80 ? char16_t { byte } : static_cast<char16_t>(0xDC00 + byte);
}

// The string an "S" or "$" argument stands for: a string object of that width, or an object view
// that answers the width's id; null for anything else.
template<class View>
const View* StringOf(const FormatArg& arg)
{
    if constexpr (std::is_same_v<View, QuellarUString>) {
        if (arg.kind == FormatArgKind::UString)
            return arg.ustring;
    } else {
        if (arg.kind == FormatArgKind::CString)
            return arg.cstring;
    }
    if (arg.kind == FormatArgKind::Object && arg.object)
        return static_cast<const View*>(arg.object->QueryInterface(View::kId));
    return nullptr;
}

// A null of any of these kinds is the null object of "$".
bool IsPointerKind(FormatArgKind kind)
{
    return kind == FormatArgKind::Null || kind == FormatArgKind::UString || kind == FormatArgKind::CString;
}

} // namespace

int32_t QuellarUStringBuilder::FormatV(const char16_t* format, FormatArgs args)
{
    Clear();
    return AppendFormatV(format, args);
}

int32_t QuellarUStringBuilder::AppendFormatV(const char16_t* format, FormatArgs args)
{
    if (!format)
        return 0;
    int32_t conversions = 0;
    bool mismatched = false;
    size_t nextArg = 0;
    const auto takeArg = [&]() -> const FormatArg* {
        return nextArg < args.size() ? &args[nextArg++] : nullptr;
    };

    const char16_t* at = format;
    while (*at) {
        const char16_t* literal = at;
        while (*at && *at != u'%')
            ++at;
        if (at > literal)
            Insert(length_, literal, static_cast<int32_t>(at - literal));
        if (!*at)
            break;

        ConversionSpec spec;
        at = ReadSpec(at + 1, spec);
        const char16_t conversion = *at;
        if (!conversion)
            break;
        ++at;

        // Whether the conversion found an argument of a kind it takes.
        bool taken = true;
        switch (conversion) {
        case u'd':
        case u'i': {
            const FormatArg* arg = takeArg();
            if (Is32Bit(arg))
                AppendInt(static_cast<int32_t>(Bits32(*arg)), spec.width, spec.flags);
            else if (IsInteger(arg))
                AppendInt64(static_cast<int64_t>(arg->integer), spec.width, spec.flags);
            else
                taken = false;
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X':
        case u'b': {
            const FormatArg* arg = takeArg();
            const int32_t base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : conversion == u'b' ? 2 : 16;
            const FormatFlags flags = conversion == u'x' ? spec.flags | FormatFlag::LowerHex : spec.flags;
            if (Is32Bit(arg))
                AppendUInt(Bits32(*arg), base, spec.width, flags);
            else if (IsInteger(arg))
                AppendUInt64(arg->integer, base, spec.width, flags);
            else
                taken = false;
            break;
        }
        case u'c': {
            const FormatArg* arg = takeArg();
            if (IsInteger(arg))
                AppendChar(spec.utf16 ? static_cast<char16_t>(arg->integer) : UnitOfByte(Bits32(*arg)));
            else
                taken = false;
            break;
        }
        case u's': {
            const FormatArg* arg = takeArg();
            if (!arg)
                taken = false;
            else if (spec.utf16 && arg->kind == FormatArgKind::Text16)
                AppendPadded(arg->text16, -1, spec.width, spec.flags);
            else if (!spec.utf16 && arg->kind == FormatArgKind::Text8)
                AppendPadded8(arg->text8, -1, spec.width, spec.flags);
            else if (arg->kind == FormatArgKind::View16)
                AppendPadded(arg->view16.data, ClampedLength(arg->view16.size), spec.width, spec.flags);
            else if (arg->kind == FormatArgKind::View8)
                AppendPadded8(arg->view8.data, ClampedLength(arg->view8.size), spec.width, spec.flags);
            else if (arg->kind == FormatArgKind::Null)
                AppendSpaces(spec.width);
            else
                taken = false;
            break;
        }
        case u'S': {
            const FormatArg* arg = takeArg();
            // A width takes that many units from the start.
            if (!arg) {
                taken = false;
            } else if (arg->kind == FormatArgKind::View16) {
                const int32_t length = ClampedLength(arg->view16.size);
                Insert(length_, arg->view16.data, spec.width < 0 ? length : std::min(spec.width, length));
            } else if (arg->kind == FormatArgKind::View8) {
                // As for a string object: the width counts bytes, decoded after the cut.
                const std::string_view bytes(arg->view8.data, arg->view8.size);
                AppendMultiByte(bytes.data(), ClampedLength(spec.width < 0 ? bytes.size()
                                                                      : std::min<size_t>(spec.width, bytes.size())));
            } else if (spec.utf16 && (arg->kind == FormatArgKind::UString || arg->kind == FormatArgKind::Object
                           || arg->kind == FormatArgKind::Null)) {
                AppendUString(StringOf<QuellarUString>(*arg), 0, spec.width);
            } else if (!spec.utf16 && (arg->kind == FormatArgKind::CString || arg->kind == FormatArgKind::Object
                           || arg->kind == FormatArgKind::Null)) {
                AppendCStringObject(StringOf<QuellarString>(*arg), 0, spec.width);
            } else {
                taken = false;
            }
            break;
        }
        case u'$': {
            const FormatArg* arg = takeArg();
            if (!arg)
                taken = false;
            else if (arg->kind == FormatArgKind::Object)
                AppendObject(arg->object);
            else if (const QuellarUString* text = StringOf<QuellarUString>(*arg))
                AppendUString(text);
            else if (const QuellarString* bytes = StringOf<QuellarString>(*arg))
                AppendCStringObject(bytes);
            else if (IsPointerKind(arg->kind))
                AppendObject(nullptr);
            else
                taken = false;
            break;
        }
        case u'%':
            AppendChar(u'%');
            break;
        case u'f': {
            const FormatArg* arg = takeArg();
            if (arg && arg->kind == FormatArgKind::Double)
                AppendFixed5(arg->f64);
            else
                taken = false;
            break;
        }
        default:
            // Unrecognised, '.' and '*' included: the whole conversion is dropped, uncounted.
            continue;
        }
        mismatched |= !taken;
        ++conversions;
    }
    if (mismatched)
        ReportMismatch(format);
    return conversions;
}

// A caller's fault that would otherwise only show as text missing from a log line.
void QuellarUStringBuilder::ReportMismatch(const char16_t* format)
{
    QuellarUStringBuilder line;
    line.Insert(0, u"Format: an argument is missing or of a kind its conversion does not take in \"", -1);
    line.Insert(line.length(), format, -1);
    line.AppendChar(u'"');
    if (line.GetText())
        LogLine(line.GetText());
}

// "%f": the integer part truncated toward zero, "." and exactly five fraction digits, truncated.
void QuellarUStringBuilder::AppendFixed5(double value)
{
    if (value < 0) {
        AppendChar(u'-');
        value = -value;
    }
    // Adding 0 turns -0 (from -0.0 or a fraction of a negative) into 0: no "-0".
    const double whole = std::trunc(value) + 0.0;
    // The exact digits of any double ("inf" and "nan" included), so no magnitude overflows.
    char digits[400];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), whole, std::chars_format::fixed, 0);
    AppendMultiByte(digits, static_cast<int32_t>(written.ptr - digits));
    if (!std::isfinite(value))
        return;
    AppendChar(u'.');
    const uint32_t fraction = std::min(static_cast<uint32_t>((value - whole) * 100000), 99999u);
    AppendUInt(fraction, 10, 5, FormatFlag::ZeroFill);
}

} // namespace quellar
