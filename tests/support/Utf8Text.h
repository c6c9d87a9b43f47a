#pragma once

// UTF-16 text as UTF-8 bytes, for comparisons with outside tools and for failure messages. One
// definition for every test binary: two inline functions of one name with different bodies would
// let the linker pick either.

#include "kernel/text/StringFunctions.h"

#include <string>
#include <string_view>

namespace quellar::testing {

inline std::string Utf8(std::u16string_view text)
{
    StringPtr bytes;
    UString::ToMultiByte(bytes, text.data(), 65001, static_cast<int32_t>(text.size()));
    return bytes ? std::string(bytes->text(), static_cast<size_t>(bytes->length())) : std::string();
}

} // namespace quellar::testing
