#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/ContentLocationInterface.h"

namespace quellar {

// What the content model polls after a catalogue download: whether the stored catalogue has
// aged past the update limit, or which child's picture is due.
class CatalogueUpdateCheck final
    : public LockableObjectBase
    , public CatalogueUpdateCheckInterface
    , public ClassInfoView<"CatalogueUpdateCheck", CatalogueUpdateCheckInterface::kId> {
public:
    CatalogueUpdateCheck(QuellarPtr<QuellarSmartArray> children, UStringPtr cacheKey, int32_t ageLimitSeconds);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<QuellarSmartArray>& GetChanges(QuellarPtr<QuellarSmartArray>& out) override;

private:
    QuellarPtr<QuellarSmartArray> children_;
    UStringPtr cacheKey_;
    int32_t ageLimitSeconds_;
};

} // namespace quellar
