#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "services/xml/ViewSpan.h"

#include <map>
#include <memory>

namespace quellar {

// The attribute names of an element with many of them, ordered by the element's comparator, so
// that setting, replacing and finding an attribute costs log n instead of a scan of every name.
// Each name maps to the first index holding an equal name, which is what a scan finds. The
// element keeps it in step with its own changes. Whoever else holds the names array may change it
// unseen, so the index is used only while the element holds the array alone, and is built again
// from the array after it was handed out.
class AttributeIndex {
public:
    // Fewer names are scanned: there an index costs more than it saves.
    static constexpr int32_t kFromCount = 16;

    // The first index whose name compares 0 to `name` under `comparator`, or -1. `heldAlone`:
    // nobody but the element can change the names.
    int32_t IndexOf(ViewSpan names, bool heldAlone, ComparatorInterface& comparator, QuellarUString* name);
    // The element appended `name` at `index` of the array.
    void Appended(QuellarUString* name, int32_t index);
    // The names or their order changed in a way the index does not follow: a removal, another
    // comparator, the array handed out.
    void Invalidate() { built_.reset(); }

private:
    struct ByComparator {
        ComparatorInterface* comparator;
        bool operator()(QuellarUString* a, QuellarUString* b) const { return comparator->Compare(a, b) < 0; }
    };
    using FirstIndexes = std::map<QuellarUString*, int32_t, ByComparator>;
    struct Built {
        FirstIndexes first;
        int32_t indexed;
    };

    static int32_t Scan(ViewSpan names, ComparatorInterface& comparator, QuellarUString* name);
    void Build(ViewSpan names, ComparatorInterface& comparator);

    // Every element carries an index and most have a few attributes, so the map (with the names
    // borrowed from the element, which holds them while it is valid) is made only when needed.
    std::unique_ptr<Built> built_;
};

} // namespace quellar
