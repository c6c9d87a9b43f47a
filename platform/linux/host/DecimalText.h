#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace quellar::host {

// The decimal number that fills the whole text, when it lies in [smallest, largest].
template<class T>
std::optional<T> DecimalOf(std::string_view text, T smallest, T largest)
{
    T value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < smallest || value > largest)
        return std::nullopt;
    return value;
}

} // namespace quellar::host
