#pragma once

#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/StringFunctions.h"

#include <string_view>

namespace quellar {

// The text of a string object; empty for null.
inline std::u16string_view TextOf(const QuellarUString* string)
{
    return string ? std::u16string_view(string->text(), static_cast<size_t>(string->length()))
                  : std::u16string_view();
}

// A new string of the text (null only when it cannot be made).
inline UStringPtr MakeUString(std::u16string_view text)
{
    UStringPtr out;
    UString::Create(out, text.empty() ? u"" : text.data(), static_cast<int32_t>(text.size()));
    return out;
}

inline bool IsPathSeparator(char16_t unit)
{
    return unit == u'/' || unit == u'\\';
}

// True for "http", "https", "ftp" and "ftps", compared exactly.
inline bool IsRemoteScheme(std::u16string_view scheme)
{
    return scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"ftps";
}

} // namespace quellar
