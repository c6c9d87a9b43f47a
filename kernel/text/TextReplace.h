#pragma once

#include <string>
#include <string_view>

namespace quellar {

// `text` with every `from` replaced by `to`, left to right; what was put in is not searched again,
// and an empty `from` changes nothing. Fills placeholders ("%day%") and undoes escapes ("\n").
inline std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to)
{
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace quellar
