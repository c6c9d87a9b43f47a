#include "services/xml/AttributeIndex.h"

namespace quellar {

int32_t AttributeIndex::IndexOf(ViewSpan names, bool heldAlone, ComparatorInterface& comparator, QuellarUString* name)
{
    if (names.count < kFromCount || !heldAlone) {
        Invalidate();
        for (int32_t i = 0; i < names.count; ++i) {
            if (comparator.Compare(names.slots[i], name) == 0)
                return i;
        }
        return -1;
    }
    if (!valid_ || indexed_ != names.count)
        Build(names, comparator);
    const auto found = first_.find(name);
    return found == first_.end() ? -1 : found->second;
}

void AttributeIndex::Appended(QuellarUString* name, int32_t index)
{
    if (!valid_ || index != indexed_) {
        Invalidate();
        return;
    }
    // An equal name already there keeps its index: it stays the first match.
    first_.emplace(name, index);
    ++indexed_;
}

void AttributeIndex::Invalidate()
{
    first_.clear();
    indexed_ = 0;
    valid_ = false;
}

void AttributeIndex::Build(ViewSpan names, ComparatorInterface& comparator)
{
    first_ = FirstIndexes(ByComparator { &comparator });
    for (int32_t i = 0; i < names.count; ++i)
        first_.emplace(static_cast<QuellarUString*>(names.slots[i]), i);
    indexed_ = names.count;
    valid_ = true;
}

} // namespace quellar
