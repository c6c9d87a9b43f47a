/*
 * Answers a poll about what a stored catalogue needs next. GetChanges takes its own reference to
 * the child list under the lock, then asks the settings and the children without holding it. Null
 * means that there is no child list or nothing is due, an empty array that the settings do not
 * confirm the stored catalogue within its age limit, and an array with one identifier that this
 * child is due.
 */
#include "tvclient/catalogue/CatalogueUpdateCheck.h"

#include "os/Clocks.h"
#include "kernel/services/Create.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/url/UrlText.h"

namespace quellar {

CatalogueUpdateCheck::CatalogueUpdateCheck(QuellarPtr<QuellarSmartArray> children, UStringPtr cacheKey,
    int32_t ageLimitSeconds)
    : CatalogueUpdateCheckInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , children_(std::move(children))
    , cacheKey_(std::move(cacheKey))
    , ageLimitSeconds_(ageLimitSeconds)
{
}

InterfaceView* CatalogueUpdateCheck::QueryInterface(InterfaceId id)
{
    if (id == CatalogueUpdateCheckInterface::kId || id == kAnyInterfaceId)
        return static_cast<CatalogueUpdateCheckInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<QuellarSmartArray>& CatalogueUpdateCheck::GetChanges(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    QuellarPtr<QuellarSmartArray> children;
    {
        ObjectLock guard(lock());
        children = children_;
    }
    if (!children)
        return out;
    const auto settings = Create<ModuleSettingsInterface>();
    const std::u16string key(TextOf(cacheKey_.get()));
    if (!settings || !settings->IsValid(key.c_str(), ageLimitSeconds_))
        return out = Create<QuellarSmartArray>();
    const int64_t now = os::WallClockNowMs();
    QuellarPtr<ContentLocationInterface> due;
    // The loop runs on after a hit, so the last due child wins: with children 1 and 3 due, the
    // result names child 3.
    for (int32_t i = 0; i < children->Count(); ++i) {
        QuellarPtr<> child;
        const auto location = QueryAs<ContentLocationInterface>(children->GetAt(child, i));
        if (location && location->NeedsRefresh(now))
            due = location;
    }
    if (!due)
        return out;
    out = Create<QuellarSmartArray>();
    UStringPtr id;
    if (out && due->GetId(id))
        out->Add(id.get());
    return out;
}

} // namespace quellar
