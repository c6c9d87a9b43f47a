#pragma once

#include "kernel/geometry/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellar {

// How an item sits across the line: its cross-axis size (< 1: the whole line) and the flags below.
struct ListCell {
    // Keep the column edges of the previous line so that columns line up.
    static constexpr uint32_t kKeepEdges = 1;
    // Stretch a closed line over the whole cross extent.
    static constexpr uint32_t kStretch = 2;
    // The item takes a line of its own.
    static constexpr uint32_t kAlone = 4;

    int32_t size;
    uint32_t flags;
};

// One item's place in content coordinates, and whether a row currently shows it.
struct ListRecord {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    uint8_t hasRow;
};

// What the layout asks of the list about its items.
class ListItemMeasure {
public:
    virtual int32_t GetItemCount() = 0;
    // The item's main-axis size; alone arrives as 1 and may be cleared to let the item share its line.
    virtual int32_t GetRowExtent(int32_t index, int32_t* alone) = 0;
    // A measure that fills only the size keeps the flags of the previous item.
    virtual void GetItemCell(int32_t index, ListCell* cell) = 0;

protected:
    ~ListItemMeasure() = default;
};

// The flow layout of a list: items one per line, or several per line when their measure lets
// them share it. The records are cached and recomputed only when the item count grows; a
// change that keeps or shrinks the count must Clear() them first.
class ListLayout {
public:
    // crossExtent is the viewport's width (vertical) or height (horizontal).
    void Compute(ListItemMeasure& measure, bool vertical, int32_t crossExtent);
    void Clear() { records_.clear(); }

    int32_t size() const { return static_cast<int32_t>(records_.size()); }
    ListRecord& record(int32_t index) { return records_[static_cast<size_t>(index)]; }
    const ListRecord& record(int32_t index) const { return records_[static_cast<size_t>(index)]; }

    // The main-axis end of the last record, 0 without records.
    int32_t GetTotalExtent() const;
    // An item's main-axis start and size, 0 outside the records.
    int32_t GetItemPosition(int32_t index) const;
    int32_t GetItemExtent(int32_t index) const;
    // {first, end} of the run of records whose main span holds position; a run reaching the last
    // record ends at that record's index. {n - 1, n - 1} when none holds it, {0, 0} without records.
    Span GetLineAt(int32_t position) const;
    // {first, end}: the records whose main span may meet [from, to), found without walking the
    // records before them; the caller still tests each against its window.
    Span RecordsAcross(int32_t from, int32_t to) const;

private:
    int32_t MainStart(const ListRecord& r) const { return vertical_ ? r.top : r.left; }
    int32_t MainEnd(const ListRecord& r) const { return vertical_ ? r.bottom : r.right; }

    std::vector<ListRecord> records_;
    bool vertical_ = true;
};

} // namespace quellar
