#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/StringNumberInterface.h"

namespace quellar {

// The number service, one instance among the start-up singletons. Stateless but for the string
// factory that makes its results, so callable from every thread at once.
class StringNumber final
    : public ObjectBase
    , public StringNumberInterface
    , public ClassInfoView<"StringNumber", StringNumberInterface::kId> {
public:
    StringNumber();

    void Destroy() override { DestroyObject(this); }
    // 123 gives the number view; 19 and 1 give the class-information view.
    InterfaceView* QueryInterface(InterfaceId id) override;

    UStringPtr& FixedToText(UStringPtr& out, const int32_t* value, int32_t digits) override;
    UStringPtr& IntToText(UStringPtr& out, int32_t value) override;
    UStringPtr& UIntToText(UStringPtr& out, uint32_t value) override;
    UStringPtr& Int64ToText(UStringPtr& out, int64_t value) override;
    UStringPtr& UInt64ToText(UStringPtr& out, uint64_t value) override;
    UStringPtr& UIntToTextBase(UStringPtr& out, uint32_t value, int32_t base) override;
    UStringPtr& UInt64ToTextBase(UStringPtr& out, uint64_t value, int32_t base) override;
    UStringPtr& TicksToText(UStringPtr& out, Ticks value) override;

    int32_t ParseInt(const QuellarUString* text, int32_t* error) override;
    ResultCode TryParseInt(const QuellarUString* text, int32_t* value, UStringPtr* rest) override;
    uint32_t ParseUInt(const QuellarUString* text, int32_t* error) override;
    ResultCode TryParseUInt(const QuellarUString* text, uint32_t* value, UStringPtr* rest) override;
    int64_t ParseInt64(const QuellarUString* text, int32_t* error) override;
    ResultCode TryParseInt64(const QuellarUString* text, int64_t* value, UStringPtr* rest) override;
    uint64_t ParseUInt64(const QuellarUString* text, int32_t* error) override;
    ResultCode TryParseUInt64(const QuellarUString* text, uint64_t* value, UStringPtr* rest) override;
    int32_t ReservedParse(const QuellarUString* text, int32_t* error) override;
    ResultCode Reserved() override { return NotImplementedStub(); }
    int32_t TextToFixed(int32_t* value, const QuellarUString* text, int32_t* error) override;
    uint64_t ParseUInt64Base(const QuellarUString* text, int32_t base, int32_t* error) override;

private:
    // A new string of the laid-out area; null when the layout failed.
    UStringPtr& FromArea(UStringPtr& out, const char16_t* area, int32_t length);
    // The value `scan` reads; its result code goes to `error` when asked.
    template<class T, class Scan>
    T ParseOrZero(const QuellarUString* text, int32_t* error, Scan scan);
    // Reads text with `scan`, storing the value and the rest when asked.
    template<class T, class Scan>
    ResultCode TryParse(const QuellarUString* text, T* value, UStringPtr* rest, Scan scan);

    const QuellarPtr<StringConstructorInterface> factory_;
};

} // namespace quellar
