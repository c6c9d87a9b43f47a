#pragma once

#include "kernel/arith/Arithmetic.h"
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/value/BoxedValues.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace quellar {

// A boxed integer's value, placed as a base right after the main view so that a reader of the
// view (a hash search among many keys) usually finds the value in the same cache line.
template<class Value>
struct IntegerValueStorage {
    Value value_ = 0;
};

// The boxed integers (683, 1077): the value interface, `Set` and `Get` on the main view, and a
// cloneable view whose copies hold the same value. The hash is HashBytes of the little-endian
// bytes of the value.
template<ClassName Name, class Interface, class Value>
class IntegerValueObject final
    : public ObjectBase
    , public Interface
    , private IntegerValueStorage<Value>
    , public CloneableInterface
    , public ClassInfoView<Name, Interface::kId> {
public:
    IntegerValueObject()
        : Interface(ownRefBlock())
        , CloneableInterface(ownRefBlock())
        , ClassInfoView<Name, Interface::kId>(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case Interface::kId:
        case ValueInterface::kId:
        case kAnyInterfaceId:
            return mainView();
        case CloneableInterface::kId:
            return static_cast<CloneableInterface*>(this);
        default:
            return this->AnswerClassInfo(id);
        }
    }

    uint32_t GetHash() override
    {
        const auto bits = static_cast<std::make_unsigned_t<Value>>(value_);
        uint8_t bytes[sizeof(Value)];
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        return HashBytes(bytes, sizeof bytes);
    }
    int32_t Equals(InterfaceView* other) override
    {
        InterfaceView* same = other ? other->QueryInterface(Interface::kId) : nullptr;
        return same && static_cast<Interface*>(same)->Get() == value_ ? 1 : 0;
    }
    ResultCode Set(Value value) override
    {
        value_ = value;
        return Result::Ok;
    }
    Value Get() override { return value_; }

    // A value has no storage to share: every copy is deep.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t) override
    {
        out = nullptr;
        if (auto* copy = new (std::nothrow) IntegerValueObject) {
            copy->value_ = value_;
            out = QuellarPtr<>(copy->mainView());
        }
        return out;
    }

    InterfaceView* mainView() { return static_cast<Interface*>(this); }

private:
    using IntegerValueStorage<Value>::value_;
};

using QuellarIntObject = IntegerValueObject<"QuellarInt", QuellarInt, int32_t>;
using QuellarInt64Object = IntegerValueObject<"QuellarInt64", QuellarInt64, int64_t>;

// QuellarGUID (686).
class QuellarGUIDObject final
    : public ObjectBase
    , public QuellarGUID
    , public ClassInfoView<"QuellarGUID", QuellarGUID::kId> {
public:
    QuellarGUIDObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Bytes 4-5 as a little-endian 16-bit number XOR bytes 0-3 as a little-endian 32-bit one.
    uint32_t GetHash() override;
    int32_t Equals(InterfaceView* other) override;
    ResultCode Set(const uint8_t* bytes) override;
    uint8_t* Get(uint8_t* out) override;
    QuellarPtr<QuellarUString>& ToHexText(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& ToText(QuellarPtr<QuellarUString>& out) override;
    ResultCode Parse(const char16_t* text) override;
    ResultCode ParseHex(const char16_t* text) override;

    InterfaceView* mainView() { return static_cast<QuellarGUID*>(this); }

private:
    uint8_t bytes_[kSize] = {};
};

// QuellarPointer (681): an address, compared and hashed as a number; it holds no reference.
class QuellarPointerObject final
    : public ObjectBase
    , public QuellarPointer
    , public ClassInfoView<"QuellarPointer", QuellarPointer::kId> {
public:
    QuellarPointerObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uint32_t GetHash() override { return static_cast<uint32_t>(address_); }
    int32_t Equals(InterfaceView* other) override;
    ResultCode Set(uintptr_t address) override
    {
        address_ = address;
        return Result::Ok;
    }
    uintptr_t Get() override { return address_; }

    InterfaceView* mainView() { return static_cast<QuellarPointer*>(this); }

private:
    uintptr_t address_ = 0;
};

} // namespace quellar
