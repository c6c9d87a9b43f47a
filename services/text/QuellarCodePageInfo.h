#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/text/TextStreamInterfaces.h"

namespace quellar {

// The table of character-set names that documents and protocols use, with the platform code
// page of each. Stateless: callable from any thread without a lock.
class QuellarCodePageInfo final
    : public ObjectBase
    , public CodePageInfoInterface
    , public ClassInfoView<"QuellarCodePageInfo", CodePageInfoInterface::kId> {
public:
    QuellarCodePageInfo();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t CodePageByName(const char16_t* name) override;
    QuellarPtr<QuellarUString>& NameOfCodePage(QuellarPtr<QuellarUString>& out, int32_t codePage) override;
    int32_t CodePageKind(int32_t codePage) override;
};

} // namespace quellar
