#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpInterfaces.h"

#include <string_view>

namespace quellar {

// The ordered header fields of one HTTP message: two parallel arrays of names and values, in
// insertion order, which is also the order of writing.
class HttpHeader final
    : public LockableObjectBase
    , public HttpHeaderInterface
    , public ClassInfoView<"HttpHeader", HttpHeaderInterface::kId> {
public:
    static constexpr InterfaceId kCloneableId = 25;

    HttpHeader();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<HttpHeaderInterface>& Clone(QuellarPtr<HttpHeaderInterface>& out) override;
    ResultCode ReadLine(ReadStreamInterface* stream, QuellarPtr<QuellarUString>& line) override;
    ResultCode ReadFields(ReadStreamInterface* stream) override;
    ResultCode WriteTo(WriteStreamInterface* stream) override;
    ResultCode FormatTo(QuellarUStringBuilder* builder) override;
    QuellarPtr<QuellarUString>& GetValue(QuellarPtr<QuellarUString>& out, const char16_t* name) override;
    QuellarPtr<QuellarUString>& GetParameter(QuellarPtr<QuellarUString>& out, const char16_t* name,
        const char16_t* parameter) override;
    QuellarPtr<QuellarSmartArray>& GetNames(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarSmartArray>& GetValues(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Add(const char16_t* name, const char16_t* value) override;
    ResultCode AddNew(const char16_t* name, const char16_t* value) override;
    ResultCode Set(const char16_t* name, const char16_t* value) override;
    ResultCode Remove(const char16_t* name) override;
    ResultCode Clear() override;

    // ReadFields into any header with a budget of bytes for the whole head: -1 once the lines
    // read take more. The budget shrinks by what was read; no budget when null.
    static ResultCode ReadFieldsInto(HttpHeaderInterface& header, ReadStreamInterface* stream, int32_t* budget);
    // ReadLine charging the line's bytes (with its CR and LF) to a budget; no budget when null.
    static ResultCode ReadLineWithin(ReadStreamInterface* stream, QuellarPtr<QuellarUString>& line, int32_t* budget);

private:
    // Index of the field found by the lookup rule (exact name first, then ignoring case), or -1.
    int32_t FindLocked(std::u16string_view name);
    const QuellarUString* NameAt(int32_t index);
    const QuellarUString* ValueAt(int32_t index);
    ResultCode SetLocked(std::u16string_view name, std::u16string_view value);

    QuellarPtr<QuellarSmartArray> names_;
    QuellarPtr<QuellarSmartArray> values_;
};

} // namespace quellar
