#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace quellar {

// One argument of the format engine, classified by its C++ type when the call is compiled. The
// engine takes each conversion's argument only when it is of the conversion's kind; any other
// (or a missing one) writes nothing and is reported in the log, so a format text from a
// translation table can never make the engine read memory it was not given.
//
// Every integer type is taken by every integer conversion at its own width: types of up to 32
// bits as 32-bit values (as C promotes them), 64-bit types whole; "l" and "ll" change nothing
// for them.
enum class FormatArgKind : uint8_t {
    Int32,   // signed integers of up to 32 bits (char included)
    UInt32,  // unsigned integers of up to 32 bits (char16_t and char32_t included)
    Int64,   // long, long long, int64_t, ptrdiff_t
    UInt64,  // unsigned long, uint64_t, size_t
    Double,  // float and double
    Text8,   // terminated 8-bit text (code page 0)
    Text16,  // terminated UTF-16 text
    View8,   // 8-bit text of a given length (std::string_view, std::string)
    View16,  // UTF-16 text of a given length (std::u16string_view, std::u16string)
    CString, // 8-bit string object
    UString, // UTF-16 string object
    Object,  // any other object view
    Null,    // nullptr: an empty pointer of every pointer kind
};

struct FormatArg {
    FormatArgKind kind;
    union {
        // Every integer kind: the value's bits, sign-extended for the signed kinds.
        uint64_t integer;
        double f64;
        const char* text8;
        const char16_t* text16;
        const QuellarString* cstring;
        const QuellarUString* ustring;
        InterfaceView* object;
        struct {
            const char* data;
            size_t size;
        } view8;
        struct {
            const char16_t* data;
            size_t size;
        } view16;
    };
};

using FormatArgs = std::span<const FormatArg>;

namespace detail {

template<class T>
struct IsQuellarPtr : std::false_type { };
template<class T>
struct IsQuellarPtr<QuellarPtr<T>> : std::true_type { };

template<class T>
constexpr bool kDependentFalse = false;

} // namespace detail

template<class T>
FormatArg MakeFormatArg(const T& value)
{
    using V = std::remove_cv_t<T>;
    FormatArg arg{};
    if constexpr (std::is_same_v<V, wchar_t>) {
        static_assert(detail::kDependentFalse<T>, "UTF-16 text is char16_t, never wchar_t");
    } else if constexpr (std::is_same_v<V, bool>) {
        static_assert(detail::kDependentFalse<T>, "no conversion takes a bool");
    } else if constexpr (std::is_enum_v<V>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (std::is_integral_v<V>) {
        static_assert(sizeof(V) <= 8);
        constexpr bool wide = sizeof(V) > 4;
        if constexpr (std::is_signed_v<V>) {
            arg.kind = wide ? FormatArgKind::Int64 : FormatArgKind::Int32;
            arg.integer = static_cast<uint64_t>(static_cast<int64_t>(value));
        } else {
            arg.kind = wide ? FormatArgKind::UInt64 : FormatArgKind::UInt32;
            arg.integer = value;
        }
    } else if constexpr (std::is_floating_point_v<V>) {
        arg.kind = FormatArgKind::Double;
        arg.f64 = static_cast<double>(value);
    } else if constexpr (std::is_null_pointer_v<V>) {
        arg.kind = FormatArgKind::Null;
        arg.object = nullptr;
    } else if constexpr (detail::IsQuellarPtr<V>::value) {
        return MakeFormatArg(value.get());
    } else if constexpr (std::is_same_v<V, std::string_view> || std::is_same_v<V, std::string>) {
        arg.kind = FormatArgKind::View8;
        arg.view8 = { value.data(), value.size() };
    } else if constexpr (std::is_same_v<V, std::u16string_view> || std::is_same_v<V, std::u16string>) {
        arg.kind = FormatArgKind::View16;
        arg.view16 = { value.data(), value.size() };
    } else if constexpr (std::is_array_v<V>) {
        return MakeFormatArg(static_cast<const std::remove_extent_t<V>*>(value));
    } else if constexpr (std::is_pointer_v<V>) {
        using P = std::remove_cv_t<std::remove_pointer_t<V>>;
        if constexpr (std::is_same_v<P, char>) {
            arg.kind = FormatArgKind::Text8;
            arg.text8 = value;
        } else if constexpr (std::is_same_v<P, char16_t>) {
            arg.kind = FormatArgKind::Text16;
            arg.text16 = value;
        } else if constexpr (std::is_base_of_v<QuellarUString, P>) {
            arg.kind = FormatArgKind::UString;
            arg.ustring = value;
        } else if constexpr (std::is_base_of_v<QuellarString, P>) {
            arg.kind = FormatArgKind::CString;
            arg.cstring = value;
        } else if constexpr (std::is_base_of_v<InterfaceView, P>) {
            static_assert(!std::is_const_v<std::remove_pointer_t<V>>,
                "an object is asked for its text through QueryInterface: pass a non-const view");
            arg.kind = FormatArgKind::Object;
            arg.object = value;
        } else {
            static_assert(detail::kDependentFalse<T>, "no conversion takes this pointer type");
        }
    } else {
        static_assert(detail::kDependentFalse<T>, "no conversion takes this type");
    }
    return arg;
}

} // namespace quellar
