#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 123: integers to text and back for the whole system, by the one reading rule of the
// number core (leading spaces, automatic base, a number ends only at the end, a tab, a line feed
// or a space), so a number written anywhere reads back the same everywhere. Texts carry no fill,
// no '+', and '-' only for negative signed values; hexadecimal digits are upper-case. Out pointers
// may be null. Parse errors are 0 or -1; a null string gives -1 (value 0).
class StringNumberInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 123;

    // The 16.16 value's sign, integer part and exactly `digits` fraction digits rounded half up;
    // for digits <= 0 its exact expansion without trailing zeros.
    virtual QuellarPtr<QuellarUString>& FixedToText(QuellarPtr<QuellarUString>& out, const int32_t* value,
        int32_t digits) = 0;
    virtual QuellarPtr<QuellarUString>& IntToText(QuellarPtr<QuellarUString>& out, int32_t value) = 0;
    virtual QuellarPtr<QuellarUString>& UIntToText(QuellarPtr<QuellarUString>& out, uint32_t value) = 0;
    virtual QuellarPtr<QuellarUString>& Int64ToText(QuellarPtr<QuellarUString>& out, int64_t value) = 0;
    virtual QuellarPtr<QuellarUString>& UInt64ToText(QuellarPtr<QuellarUString>& out, uint64_t value) = 0;
    // Digits "0"-"9", "A"-"F"; null for a base below 2.
    virtual QuellarPtr<QuellarUString>& UIntToTextBase(QuellarPtr<QuellarUString>& out, uint32_t value,
        int32_t base) = 0;
    virtual QuellarPtr<QuellarUString>& UInt64ToTextBase(QuellarPtr<QuellarUString>& out, uint64_t value,
        int32_t base) = 0;
    // [-][H:]MM:SS: hours only when there are any, never padded; minutes always two digits.
    virtual QuellarPtr<QuellarUString>& TicksToText(QuellarPtr<QuellarUString>& out, Ticks value) = 0;

    // The Try forms return the error and store the value (also on failure) and the units behind
    // the number; the plain forms return the value.
    virtual int32_t ParseInt(const QuellarUString* text, int32_t* error) = 0;
    virtual ResultCode TryParseInt(const QuellarUString* text, int32_t* value,
        QuellarPtr<QuellarUString>* rest) = 0;
    virtual uint32_t ParseUInt(const QuellarUString* text, int32_t* error) = 0;
    virtual ResultCode TryParseUInt(const QuellarUString* text, uint32_t* value,
        QuellarPtr<QuellarUString>* rest) = 0;
    virtual int64_t ParseInt64(const QuellarUString* text, int32_t* error) = 0;
    virtual ResultCode TryParseInt64(const QuellarUString* text, int64_t* value,
        QuellarPtr<QuellarUString>* rest) = 0;
    virtual uint64_t ParseUInt64(const QuellarUString* text, int32_t* error) = 0;
    virtual ResultCode TryParseUInt64(const QuellarUString* text, uint64_t* value,
        QuellarPtr<QuellarUString>* rest) = 0;
    // Not built: 0 with the error -2.
    virtual int32_t ReservedParse(const QuellarUString* text, int32_t* error) = 0;
    // Not built: -2.
    virtual ResultCode Reserved() = 0;
    // "1.5" reads as 98,304: the integer part, then the fraction's decimal digits. Stores the value
    // in `value` (0 on failure) and returns it.
    virtual int32_t TextToFixed(int32_t* value, const QuellarUString* text, int32_t* error) = 0;
    // In `base` (0: automatic).
    virtual uint64_t ParseUInt64Base(const QuellarUString* text, int32_t base, int32_t* error) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StringNumberInterface() = default;
};

} // namespace quellar
