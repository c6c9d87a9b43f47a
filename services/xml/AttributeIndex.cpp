/*
 * Finds an attribute name's first index, through a sorted map when there are many names and by a
 * scan otherwise. IndexOf decides between the two and builds the map on demand; Appended extends
 * it, and whatever it cannot follow drops it.
 */
#include "services/xml/AttributeIndex.h"

#include <new>

namespace quellar {

int32_t AttributeIndex::Scan(ViewSpan names, ComparatorInterface& comparator, QuellarUString* name)
{
    for (int32_t i = 0; i < names.count; ++i) {
        if (comparator.Compare(names.slots[i], name) == 0)
            return i;
    }
    return -1;
}

int32_t AttributeIndex::IndexOf(ViewSpan names, bool heldAlone, ComparatorInterface& comparator, QuellarUString* name)
{
    if (names.count < kFromCount || !heldAlone) {
        Invalidate();
        return Scan(names, comparator, name);
    }
    // A differing count shows that the map no longer matches the array.
    if (!built_ || built_->indexed != names.count)
        Build(names, comparator);
    // Without memory for the map the scan still gives the same answer.
    if (!built_)
        return Scan(names, comparator, name);
    const auto found = built_->first.find(name);
    return found == built_->first.end() ? -1 : found->second;
}

void AttributeIndex::Appended(QuellarUString* name, int32_t index)
{
    if (!built_ || index != built_->indexed) {
        Invalidate();
        return;
    }
    // An equal name already there keeps its index: it stays the first match.
    built_->first.emplace(name, index);
    ++built_->indexed;
}

void AttributeIndex::Build(ViewSpan names, ComparatorInterface& comparator)
{
    built_.reset(new (std::nothrow) Built { FirstIndexes(ByComparator { &comparator }), 0 });
    if (!built_)
        return;
    // Going upwards, emplace keeps the first of equal names: a, b, a gives a at 0 and b at 1, with
    // indexed 3.
    for (int32_t i = 0; i < names.count; ++i)
        built_->first.emplace(static_cast<QuellarUString*>(names.slots[i]), i);
    built_->indexed = names.count;
}

} // namespace quellar
