#include "services/xml/AttributeIndex.h"

namespace quellar {

int32_t AttributeIndex::IndexOf(QuellarSmartArray& names, ComparatorInterface& comparator, QuellarUString* name)
{
    const int32_t count = names.Count();
    const bool heldAlone = names.refBlock()->count.load(std::memory_order_relaxed) == 1;
    if (count < kFromCount || !heldAlone) {
        Invalidate();
        return names.IndexOf(name, &comparator);
    }
    if (!valid_ || indexed_ != count)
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

void AttributeIndex::Build(QuellarSmartArray& names, ComparatorInterface& comparator)
{
    first_ = FirstIndexes(ByComparator { &comparator });
    const int32_t count = names.Count();
    InterfaceView* const* slots = names.GetBuffer();
    for (int32_t i = 0; i < count; ++i)
        first_.emplace(static_cast<QuellarUString*>(slots[i]), i);
    indexed_ = count;
    valid_ = true;
}

} // namespace quellar
