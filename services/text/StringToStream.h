#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/StringNumberInterface.h"
#include "services/text/TextStreamInterfaces.h"

namespace quellar {

// Writes UTF-16 text into a target write stream in a code page, after its byte-order mark. Not
// locked: one thread uses an instance at a time.
class StringToStream final
    : public ObjectBase
    , public StringToStreamInterface
    , public StreamTargetInterface
    , public FlushInterface
    , public StreamOriginInterface
    , public ClassInfoView<"StringToStream", StringToStreamInterface::kId> {
public:
    StringToStream();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode WriteText(const char16_t* text, int32_t length) override;
    ResultCode WriteString(const QuellarUString* string) override;
    ResultCode SetCodePage(int32_t codePage) override;
    ResultCode WriteChar(char16_t unit) override;
    ResultCode WriteInt(int32_t value) override;
    ResultCode WriteUInt(uint32_t value, int32_t base) override;
    ResultCode WriteFormatV(const char16_t* format, FormatArgs args) override;

    // The code page becomes UTF-8, without a mark.
    ResultCode SetTarget(InterfaceView* stream) override;
    // The target's flush, reached through its OutputStreamInterface; -1 when it has none.
    ResultCode Flush() override;
    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;

private:
    ResultCode WriteBytes(const void* bytes, int32_t size);

    const QuellarPtr<StringNumberInterface> numbers_;
    const QuellarPtr<StringConverterInterface> converter_;
    const QuellarPtr<StringConstructorInterface> constructor_;
    QuellarPtr<WriteStreamInterface> target_;
    // Never cleared once set: a detached writer answers 0 without writing.
    bool targetAttached_ = false;
    int32_t codePage_ = CodePage::kNone;
};

} // namespace quellar
