#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// The system's default code page, and UTF-8.
constexpr uint32_t kCodePageDefault = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

// Interface 121: the one place where 8-bit text in a named code page becomes UTF-16 and back, and
// where ASCII letters change case. The platform layer supplies the class. Every operation that
// makes a string fills the caller's `out` and returns it: null for a null input, the shared empty
// string of the matching width for an empty one. A negative length runs up to the first 0 unit.
class StringConverterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 121;

    virtual QuellarPtr<QuellarUString>& ToUString(QuellarPtr<QuellarUString>& out, uint32_t codePage,
        const QuellarString* string) = 0;
    virtual QuellarPtr<QuellarUString>& MultiByteToUString(QuellarPtr<QuellarUString>& out, uint32_t codePage,
        const char* text, int32_t length) = 0;
    virtual QuellarPtr<QuellarString>& ToString(QuellarPtr<QuellarString>& out, uint32_t codePage,
        const QuellarUString* string) = 0;
    virtual QuellarPtr<QuellarString>& UStringToMultiByte(QuellarPtr<QuellarString>& out, uint32_t codePage,
        const char16_t* text, int32_t length) = 0;
    // 0 when the byte cannot start a character (a UTF-8 continuation byte, or the lead byte of a
    // double-byte code page's pair), else 1.
    virtual int32_t IsCharacterBoundaryByte(uint32_t codePage, uint8_t byte) = 0;

    // Only 'A'-'Z' and 'a'-'z' change; every other unit, 0x80 and up included, is copied.
    virtual QuellarPtr<QuellarString>& ToLower(QuellarPtr<QuellarString>& out, const QuellarString* string) = 0;
    virtual QuellarPtr<QuellarString>& ToUpper(QuellarPtr<QuellarString>& out, const QuellarString* string) = 0;
    virtual QuellarPtr<QuellarUString>& ToLower16(QuellarPtr<QuellarUString>& out, const QuellarUString* string) = 0;
    virtual QuellarPtr<QuellarUString>& ToUpper16(QuellarPtr<QuellarUString>& out, const QuellarUString* string) = 0;
    virtual QuellarPtr<QuellarString>& ToLowerText(QuellarPtr<QuellarString>& out, const char* text,
        int32_t length) = 0;
    virtual QuellarPtr<QuellarString>& ToUpperText(QuellarPtr<QuellarString>& out, const char* text,
        int32_t length) = 0;
    virtual QuellarPtr<QuellarUString>& ToLowerText16(QuellarPtr<QuellarUString>& out, const char16_t* text,
        int32_t length) = 0;
    virtual QuellarPtr<QuellarUString>& ToUpperText16(QuellarPtr<QuellarUString>& out, const char16_t* text,
        int32_t length) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StringConverterInterface() = default;
};

} // namespace quellar
