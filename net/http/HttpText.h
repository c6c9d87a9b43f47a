#pragma once

#include "kernel/string/QuellarString.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"

#include <string>
#include <string_view>

namespace quellar::http {

// Small text helpers shared by the message classes; texts are UTF-16 inside, 8-bit on the wire.

inline std::u16string_view View(const char16_t* text)
{
    return text ? std::u16string_view(text) : std::u16string_view();
}

inline std::u16string_view View(const QuellarUString* text)
{
    return text ? std::u16string_view(text->text(), static_cast<size_t>(text->length())) : std::u16string_view();
}

inline UStringPtr Make(std::u16string_view text)
{
    UStringPtr out;
    UString::Create(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

inline char16_t LowerAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

inline std::u16string Lower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& unit : out)
        unit = LowerAscii(unit);
    return out;
}

inline std::u16string_view TrimSpaces(std::u16string_view text)
{
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    return text;
}

// A CR, LF or NUL inside a text that goes on a head line would end the line early and let the
// text's author add lines of their own.
inline bool BreaksLine(std::u16string_view text)
{
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

inline std::string ToWire(std::u16string_view text)
{
    return EncodeCodePage0(text);
}

inline std::u16string FromWire(std::string_view bytes)
{
    return DecodeCodePage0(bytes);
}

} // namespace quellar::http
