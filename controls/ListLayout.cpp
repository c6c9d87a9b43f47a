/*
 * Places list items in lines along a main axis and answers position queries on the result. Compute
 * walks the items once, writes a provisional rectangle for each, and lets FlowLine correct the
 * finished line when the next item no longer fits. The queries rely on what that pass leaves
 * behind: records in item order, with the items of a line sharing one main-axis start. They read
 * the axis through vertical_, which therefore has to match the stored records.
 */
#include "controls/ListLayout.h"

#include <algorithm>

namespace quellar {

namespace {

// The running state of one layout pass.
class FlowLine {
public:
    FlowLine(std::vector<ListRecord>& records, int32_t crossExtent)
        : records_(records)
        , crossExtent_(crossExtent)
    {
    }

    // Closes the line of the items lineStart to end - 1. The steps use left/right and top/bottom
    // whatever the orientation.
    void Close(int32_t end, uint32_t flags)
    {
        size_t count = static_cast<size_t>(end - lineStart);
        bool stretch = (flags & ListCell::kStretch) != 0;
        // Edges left by an earlier line are reused if there are enough of them for this one, which
        // makes the columns line up. Otherwise they are rebuilt from this line's own widths, and a
        // line without width drops the stretch.
        if (!((flags & ListCell::kKeepEdges) && edges.size() >= count))
            stretch = RebuildEdges(end) && stretch;
        for (int32_t i = lineStart; i < end; ++i) {
            ListRecord& r = records_[static_cast<size_t>(i)];
            if (stretch) {
                r.left = i == lineStart ? 0 : edges[static_cast<size_t>(i - lineStart - 1)];
                r.right = edges[static_cast<size_t>(i - lineStart)];
            }
            r.bottom = r.top + lineSize;
        }
        crossPos = 0;
        lineOffset += lineSize;
        lineSize = 0;
        lineStart = end;
    }

    int32_t lineStart = 0;
    int32_t lineOffset = 0;
    int32_t lineSize = 0;
    int32_t crossPos = 0;
    std::vector<int32_t> edges;

private:
    // The running totals of the line's widths scaled to the cross extent, the last one exactly at
    // it. A line whose widths sum to 0 cannot be scaled: its edges stay at the running totals and
    // the answer is false, so that it is left unstretched.
    bool RebuildEdges(int32_t end)
    {
        edges.clear();
        int64_t total = 0;
        for (int32_t i = lineStart; i < end; ++i) {
            const ListRecord& r = records_[static_cast<size_t>(i)];
            total += r.right - r.left;
            edges.push_back(static_cast<int32_t>(total));
        }
        if (total == 0)
            return false;
        // Widths of 100, 50 and 50 in an extent of 300 give totals of 100, 150 and 200, which
        // scale to edges at 150, 225 and 300.
        for (int32_t& edge : edges)
            edge = static_cast<int32_t>(int64_t{edge} * crossExtent_ / total);
        edges.back() = crossExtent_;
        return true;
    }

    std::vector<ListRecord>& records_;
    int32_t crossExtent_;
};

} // namespace

void ListLayout::Compute(ListItemMeasure& measure, bool vertical, int32_t crossExtent)
{
    int32_t count = measure.GetItemCount();
    if (count <= size())
        return;
    vertical_ = vertical;
    // Earlier records are laid out again from index 0, but the pass writes just the four sides, so
    // their hasRow survives the growth.
    records_.resize(static_cast<size_t>(count), ListRecord{0, 0, 0, 0, 0});

    FlowLine line(records_, crossExtent);
    // Lives outside the loop so that flags carry over from item to item; the first item starts
    // with both set.
    ListCell cell{0, ListCell::kKeepEdges | ListCell::kStretch};
    for (int32_t i = 0; i < count; ++i) {
        int32_t alone = 1;
        int32_t mainSize = measure.GetRowExtent(i, &alone);
        measure.GetItemCell(i, &cell);
        if (cell.flags & ListCell::kAlone)
            alone = 1;
        // An item that would exactly reach the extent also moves on: with an extent of 300 and
        // items of 100, the third makes 300 and closes a line of two, stretched to 150 each. An
        // empty line is not closed, so an oversized item still gets placed.
        if ((cell.size + line.crossPos >= crossExtent || alone || cell.size == 0) && crossExtent > 0 && line.crossPos > 0)
            line.Close(i, cell.flags);
        // A taller item raises the line, and the items already on it must grow too, because a last
        // line without kStretch never reaches Close.
        if (mainSize > line.lineSize) {
            line.lineSize = mainSize;
            if (vertical) {
                for (int32_t j = line.lineStart; j < i; ++j)
                    records_[static_cast<size_t>(j)].bottom = records_[static_cast<size_t>(j)].top + mainSize;
            }
        }

        int32_t crossStart = 0;
        int32_t crossEnd = crossExtent;
        if (cell.size >= 1) {
            crossStart = line.crossPos;
            crossEnd = alone ? crossExtent : line.crossPos + cell.size;
        }
        int32_t mainStart = line.lineOffset;
        int32_t mainEnd = line.lineOffset + mainSize;
        ListRecord& r = records_[static_cast<size_t>(i)];
        if (vertical) {
            r.left = crossStart;
            r.top = mainStart;
            r.right = crossEnd;
            r.bottom = mainEnd;
        } else {
            r.left = mainStart;
            r.top = crossStart;
            r.right = mainEnd;
            r.bottom = crossEnd;
        }

        line.crossPos += cell.size;
        // The item has finished its line, so the next one starts below it with no columns to
        // inherit.
        if (alone || cell.size == 0) {
            line.crossPos = 0;
            line.lineOffset += line.lineSize;
            line.lineStart = i + 1;
            line.lineSize = 0;
            line.edges.clear();
        }
        if (!(cell.flags & ListCell::kKeepEdges))
            line.edges.clear();
    }
    // No further item follows to close the last line, so its stretching happens here; after an
    // item on its own line crossPos is 0 and nothing is left to do.
    if (cell.size > 0 && (cell.flags & ListCell::kStretch) && crossExtent > 0 && line.crossPos > 0)
        line.Close(count, cell.flags);
}

int32_t ListLayout::GetTotalExtent() const
{
    return records_.empty() ? 0 : MainEnd(records_.back());
}

int32_t ListLayout::GetItemPosition(int32_t index) const
{
    return index >= 0 && index < size() ? MainStart(record(index)) : 0;
}

int32_t ListLayout::GetItemExtent(int32_t index) const
{
    return index >= 0 && index < size() ? MainEnd(record(index)) - MainStart(record(index)) : 0;
}

Span ListLayout::RecordsAcross(int32_t from, int32_t to) const
{
    // Lines follow each other along the main axis, so the records' starts never go back.
    const auto startsBefore = [&](int32_t limit) {
        return [this, limit](const ListRecord& r) { return MainStart(r) < limit; };
    };
    auto first = std::partition_point(records_.begin(), records_.end(), startsBefore(from));
    const auto end = std::partition_point(first, records_.end(), startsBefore(to));
    // Only the last line that starts before `from` can reach into it; earlier lines end where the
    // next one starts.
    if (first != records_.begin()) {
        // With starts 0, 0, 40, 40, 80 and the range 50 to 90, the search lands on index 4 and
        // steps back over both records at 40, giving {2, 5}.
        const int32_t lineStart = MainStart(*(first - 1));
        while (first != records_.begin() && MainStart(*(first - 1)) == lineStart)
            --first;
    }
    return Span{static_cast<int32_t>(first - records_.begin()), static_cast<int32_t>(end - records_.begin())};
}

Span ListLayout::GetLineAt(int32_t position) const
{
    int32_t n = size();
    if (n == 0)
        return Span{0, 0};
    // The end is exclusive, so a position on the border of two lines belongs to the later one.
    auto holds = [&](int32_t i) { return MainStart(record(i)) <= position && position < MainEnd(record(i)); };
    for (int32_t first = 0; first < n; ++first) {
        if (!holds(first))
            continue;
        int32_t end = first + 1;
        while (end < n && holds(end))
            ++end;
        return Span{first, end == n ? n - 1 : end};
    }
    return Span{n - 1, n - 1};
}

} // namespace quellar
