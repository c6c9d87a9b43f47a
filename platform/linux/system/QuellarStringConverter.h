#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/string/StringConverterInterface.h"

namespace quellar {

// The code-page converter, a shared instance made among the first singletons. Code pages 0 and
// 65001 use the kernel's own codecs; every other code page goes to iconv under its name there
// ("CP1252" ...). Result strings are made by the string factory.
class QuellarStringConverter final
    : public ObjectBase
    , public StringConverterInterface
    , public ClassInfoView<"QuellarStringConverter", StringConverterInterface::kId, 1> {
public:
    QuellarStringConverter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    UStringPtr& ToUString(UStringPtr& out, uint32_t codePage, const QuellarString* string) override;
    UStringPtr& MultiByteToUString(UStringPtr& out, uint32_t codePage, const char* text, int32_t length) override;
    StringPtr& ToString(StringPtr& out, uint32_t codePage, const QuellarUString* string) override;
    StringPtr& UStringToMultiByte(StringPtr& out, uint32_t codePage, const char16_t* text, int32_t length) override;
    int32_t IsCharacterBoundaryByte(uint32_t codePage, uint8_t byte) override;

    StringPtr& ToLower(StringPtr& out, const QuellarString* string) override;
    StringPtr& ToUpper(StringPtr& out, const QuellarString* string) override;
    UStringPtr& ToLower16(UStringPtr& out, const QuellarUString* string) override;
    UStringPtr& ToUpper16(UStringPtr& out, const QuellarUString* string) override;
    StringPtr& ToLowerText(StringPtr& out, const char* text, int32_t length) override;
    StringPtr& ToUpperText(StringPtr& out, const char* text, int32_t length) override;
    UStringPtr& ToLowerText16(UStringPtr& out, const char16_t* text, int32_t length) override;
    UStringPtr& ToUpperText16(UStringPtr& out, const char16_t* text, int32_t length) override;

private:
    StringPtr& ChangeCase8(StringPtr& out, const char* text, int32_t length, bool upper);
    UStringPtr& ChangeCase16(UStringPtr& out, const char16_t* text, int32_t length, bool upper);

    const QuellarPtr<StringConstructorInterface> constructor_;
};

} // namespace quellar
