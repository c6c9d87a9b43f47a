/*
 * Builds the answers that locations share: a cache key from the virtual type name and catalogue
 * identifier, translated group names, and a state number kept under the object's lock.
 */
#include "tvclient/catalogue/ContentLocationBase.h"

#include "kernel/text/StringFunctions.h"
#include "services/url/UrlText.h"

#include <string>

namespace quellar {

ContentLocationBase::ContentLocationBase()
    : ContentLocationInterface(ownRefBlock())
{
}

UStringPtr& ContentLocationBase::GetCacheKey(UStringPtr& out)
{
    std::u16string key(GetTypeName());
    UStringPtr id;
    // Type name "a" with identifier "7" gives "a/7"; a null identifier leaves "a".
    if (GetCatalogId(id)) {
        key += u'/';
        key += TextOf(id.get());
    }
    return out = MakeUString(key);
}

UStringPtr& ContentLocationBase::GetGroupName(UStringPtr& out, int32_t group)
{
    static constexpr const char* kGroupKeys[] = { "Information", "Bookmarks", "Contains" };
    // The table has entries for 0 to 2 only, so other groups get null.
    if (group < 0 || group > 2)
        return out = nullptr;
    return Translate(out, kGroupKeys[group]);
}

ResultCode ContentLocationBase::SetState(int32_t state)
{
    ObjectLock guard(lock());
    state_ = state;
    return 0;
}

int32_t ContentLocationBase::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

} // namespace quellar
