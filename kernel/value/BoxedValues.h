#pragma once

#include "kernel/object/KernelInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Plain values boxed as objects, so that they travel through containers, settings, properties and
// events and are ordered by comparators. A value has no lock: it is set once by its creator before
// it is shared, or owned by one thread. Each main view begins with the value interface (26); Equals
// is 1 only for another object answering the same id with an equal value.

// Interface 683: a signed 32-bit value, 0 when created.
class QuellarInt : public ValueInterface {
public:
    static constexpr InterfaceId kId = 683;

    virtual ResultCode Set(int32_t value) = 0;
    virtual int32_t Get() = 0;

protected:
    using ValueInterface::ValueInterface;
    ~QuellarInt() = default;
};

// Interface 1077: a signed 64-bit value, 0 when created.
class QuellarInt64 : public ValueInterface {
public:
    static constexpr InterfaceId kId = 1077;

    virtual ResultCode Set(int64_t value) = 0;
    virtual int64_t Get() = 0;

protected:
    using ValueInterface::ValueInterface;
    ~QuellarInt64() = default;
};

// Interface 686: a 16-byte GUID, all zero when created. Its text form is the registry form, whose
// first three fields are little-endian numbers: "{03020100-0504-0706-0809-0A0B0C0D0E0F}" for the
// bytes 00 .. 0F.
class QuellarGUID : public ValueInterface {
public:
    static constexpr InterfaceId kId = 686;
    static constexpr int32_t kSize = 16;

    // Copies 16 bytes; -1 for null.
    virtual ResultCode Set(const uint8_t* bytes) = 0;
    // Copies the 16 bytes to out and returns out.
    virtual uint8_t* Get(uint8_t* out) = 0;
    // The bytes in memory order as 32 upper-case hexadecimal digits.
    virtual QuellarPtr<QuellarUString>& ToHexText(QuellarPtr<QuellarUString>& out) = 0;
    // The braced registry form, upper case.
    virtual QuellarPtr<QuellarUString>& ToText(QuellarPtr<QuellarUString>& out) = 0;
    // Reads the braced registry form: its first 32 hexadecimal digits count, anything else between
    // the braces is skipped. -1, and the value unchanged, when it does not parse.
    virtual ResultCode Parse(const char16_t* text) = 0;
    // Reads exactly 32 hexadecimal digits in memory order, after an optional "0x", with spaces and
    // tabs allowed around. -1, and the value unchanged, otherwise.
    virtual ResultCode ParseHex(const char16_t* text) = 0;

protected:
    using ValueInterface::ValueInterface;
    ~QuellarGUID() = default;
};

// Interface 681: a raw address, 0 when created. Its hash is the address's low 32 bits.
class QuellarPointer : public ValueInterface {
public:
    static constexpr InterfaceId kId = 681;

    virtual ResultCode Set(uintptr_t address) = 0;
    virtual uintptr_t Get() = 0;

protected:
    using ValueInterface::ValueInterface;
    ~QuellarPointer() = default;
};

} // namespace quellar
