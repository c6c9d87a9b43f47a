/*
 * Works out which source pixels each output pixel of a scaled row reads, and runs whole planes
 * through the result. YV12RowPattern turns a 16.16 step into step codes and groups of four pixels,
 * RunWalker follows the groups in jump table order, and YV12RowPlan::Build stores the outcome as
 * columns for nearest pixels or as taps for linear ones. RunNearestRows and RunLinearRows then use
 * those lists for each row and do only the vertical arithmetic themselves.
 */
#include "mediaproc/scale/YV12RowPattern.h"

#include <algorithm>

namespace quellar {

// The width is cut to whole groups of four, so 90 becomes 88. BuildSteps has to run first because
// CollectPatterns packs the codes it leaves.
YV12RowPattern::YV12RowPattern(int32_t width, int32_t step, bool noFlags)
    : width_(width / 4 * 4)
    , step_(step)
{
    BuildSteps(noFlags);
    CollectPatterns();
}

void YV12RowPattern::BuildSteps(bool noFlags)
{
    const int64_t s = step_;
    // Rounds to the nearest source pixel. A step of 0x18000 (1.5) gives the indexes 0, 2, 3, 5.
    auto index = [s](int64_t k) { return static_cast<int32_t>((k * s + 0x8000) >> 16); };
    codes_.resize(size_t(width_));
    indexes_.resize(size_t(width_));
    for (int32_t k = 0; k < width_; ++k) {
        const int64_t p = int64_t(k) * s;
        indexes_[size_t(k)] = index(k);
        // When enlarging, the advance is the move made to reach this pixel, so pixel 0 has none;
        // otherwise it is the move on to the next pixel. A step of 0x8000 gives 0, 1, 0, 1 and a
        // step of 0x18000 gives 2, 1, 2, 1.
        const int32_t advance = s < 0x10000 ? (k == 0 ? 0 : index(k) - index(k - 1)) : index(k + 1) - index(k);
        bool blend = false;
        if (!noFlags) {
            // Up to a step of one, a pixel blends when its position lies half a source pixel or
            // more past a whole one. From two upwards each pixel blends. In between, the span of
            // one step from the rounded position must take more than a quarter of a pixel at both
            // its ends: at 0x18000 pixel 0 does not blend and pixel 1 does.
            if (s <= 0x10000)
                blend = (p & 0x8000) != 0;
            else if (s >= 0x20000)
                blend = true;
            else
                blend = 0x10000 - ((p + 0x8000) & 0xFFFF) > 0x4000 && ((p + 0x8000 + s) & 0xFFFF) > 0x4000;
        }
        // The advance is capped at 127 to keep it out of the blend bit; RunWalker takes larger
        // moves from the indexes instead.
        codes_[size_t(k)] = static_cast<uint8_t>(std::min(advance, int32_t(kAdvance)) | (blend ? kBlend : 0));
    }
}

// Packs the four codes of a group into one word, the first in the low byte, and gives equal words
// one ordinal. A step of 0x8000 with blending yields 0x81008100 for each group, hence a single
// pattern used by all. Ordinals match positions in patterns_, and ordinal 0 belongs to group 0,
// which RunGroup relies on.
void YV12RowPattern::CollectPatterns()
{
    groupPatterns_.resize(size_t(Groups()));
    for (int32_t g = 0; g < Groups(); ++g) {
        const uint8_t* c = &codes_[size_t(g) * 4];
        const uint32_t word = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        auto found = std::find_if(patterns_.begin(), patterns_.end(), [word](const Pattern& p) { return p.word == word; });
        if (found == patterns_.end())
            found = patterns_.insert(patterns_.end(), {word, static_cast<int32_t>(patterns_.size()), 0});
        ++found->uses;
        groupPatterns_[size_t(g)] = found->ordinal;
    }
}

// Three groups give the table 1, 2, 0, 1, 2, -1 and the return value 3. Group 0 is run before the
// table is consulted, so entry 0 leads to 0, 1, 2, 0, 1, 2 and entry 3 to 0, 1, 2.
int32_t YV12RowPattern::BuildJumpTable(std::vector<int32_t>& table) const
{
    const int32_t n = Groups();
    table.clear();
    for (int32_t g = 1; g < n; ++g)
        table.push_back(g);
    for (int32_t g = 0; g < n; ++g)
        table.push_back(g);
    table.push_back(kEpilogue);
    return n;
}

namespace {

// Walks one run the way the chained group routines execute it and records what each output
// pixel reads. The advance of pixel k is taken from the rounded indexes, so that steps beyond
// the code byte's seven bits still land where the indexes say.
class RunWalker {
public:
    RunWalker(const YV12RowPattern& pattern, int32_t available)
        : pattern_(pattern)
        , last_(std::max(available, 1) - 1)
    {
    }

    void Walk(const std::vector<int32_t>& table, int32_t entry, std::vector<int32_t>* columns,
        std::vector<YV12LinearTap>* taps)
    {
        const auto& codes = pattern_.Codes();
        if (codes.empty())
            return;
        // When enlarging, pixel 0 has no advance and would find nothing loaded, so source pixel 0
        // is taken up beforehand. Otherwise pixel 0 loads its own.
        if ((codes[0] & YV12RowPattern::kAdvance) == 0) {
            right_ = current_ = 0;
            position_ = 1;
        }
        // The position is kept from group to group, so the second pass of a luma run goes on in
        // the source where the first one stopped.
        for (int32_t group = 0; group != YV12RowPattern::kEpilogue; group = table[size_t(entry++)])
            RunGroup(group, columns, taps);
    }

private:
    int32_t Clamp(int32_t column) const { return std::clamp(column, 0, last_); }

    // Makes the same choice as BuildSteps but without the cap. The last pixel has no following
    // index stored, so that one is computed.
    int32_t Advance(int32_t k) const
    {
        const auto& indexes = pattern_.Indexes();
        if (pattern_.Step() < 0x10000)
            return k == 0 ? 0 : indexes[size_t(k)] - indexes[size_t(k) - 1];
        if (size_t(k) + 1 < indexes.size())
            return indexes[size_t(k) + 1] - indexes[size_t(k)];
        return static_cast<int32_t>(((int64_t(k) + 1) * pattern_.Step() + 0x8000) >> 16) - indexes[size_t(k)];
    }

    void RunGroup(int32_t group, std::vector<int32_t>* columns, std::vector<YV12LinearTap>* taps)
    {
        const bool firstPattern = pattern_.GroupPatterns()[size_t(group)] == 0;
        for (int32_t k = group * 4; k < group * 4 + 4; ++k) {
            const int32_t advance = Advance(k);
            const bool blend = (pattern_.Codes()[size_t(k)] & YV12RowPattern::kBlend) != 0;
            // A move of one slides the pair along: the former right pixel becomes the left. A
            // larger move takes two fresh neighbours, and from three on the pair is marked wide.
            if (advance == 1) {
                left_ = right_;
                wide_ = false;
                right_ = position_;
            } else if (advance >= 2) {
                left_ = position_;
                right_ = position_ + 1;
                wide_ = advance >= 3;
            }
            if (advance != 0) {
                current_ = position_;
                position_ += advance;
                // Refreshed only by a pixel that moves. At a step of 0x4000 pixel 2 moves and
                // blends, and pixel 3, which blends without moving, reuses its taps.
                if (blend)
                    blended_ = {Clamp(left_), Clamp(right_), wide_ ? YV12LinearTap::kWide : YV12LinearTap::kBlend};
            }
            if (columns)
                columns->push_back(Clamp(current_));
            // Groups that run pattern 0 take the right tap even where the blend flag is set.
            if (taps)
                taps->push_back(blend && !firstPattern ? blended_
                                                       : YV12LinearTap {Clamp(right_), Clamp(right_), YV12LinearTap::kRight});
        }
    }

    const YV12RowPattern& pattern_;
    const int32_t last_;
    int32_t position_ = 0;
    int32_t current_ = 0;
    int32_t left_ = 0;
    int32_t right_ = 0;
    bool wide_ = false;
    YV12LinearTap blended_ {0, 0, YV12LinearTap::kBlend};
};

} // namespace

// Fills columns for method 0 and taps for other methods. verticalStep stays 0 and is left to the
// caller, as the pattern knows only the horizontal step.
YV12RowPlan YV12RowPlan::Build(int32_t method, const YV12RowPattern& pattern, int32_t lumaAvailable,
    int32_t chromaAvailable)
{
    YV12RowPlan plan;
    plan.method = method;
    plan.outputWidth = pattern.Width() * 2;
    std::vector<int32_t> table;
    const int32_t chromaEntry = pattern.BuildJumpTable(table);
    const bool nearest = method == 0;
    RunWalker(pattern, lumaAvailable)
        .Walk(table, 0, nearest ? &plan.lumaColumns : nullptr, nearest ? nullptr : &plan.lumaTaps);
    RunWalker(pattern, chromaAvailable)
        .Walk(table, chromaEntry, nearest ? &plan.chromaColumns : nullptr, nearest ? nullptr : &plan.chromaTaps);
    auto reach = [](const std::vector<int32_t>& columns, const std::vector<YV12LinearTap>& taps) {
        int32_t last = -1;
        for (int32_t column : columns)
            last = std::max(last, column);
        for (const YV12LinearTap& tap : taps)
            last = std::max({last, tap.left, tap.right});
        return last + 1;
    };
    plan.lumaReach = reach(plan.lumaColumns, plan.lumaTaps);
    plan.chromaReach = reach(plan.chromaColumns, plan.chromaTaps);
    return plan;
}

namespace {

// Clamping lets RunLinearRows ask for the row below the last one, which then repeats the last.
const uint8_t* SourceRow(const YV12PlanePass& pass, int64_t row)
{
    return pass.source + std::clamp<int64_t>(row, 0, std::max(pass.sourceRows, 1) - 1) * pass.sourcePitch;
}

} // namespace

void RunNearestRows(const std::vector<int32_t>& columns, int32_t verticalStep, const YV12PlanePass& pass)
{
    const size_t width = columns.size();
    const int32_t* column = columns.data();
    const int64_t start = int64_t(pass.firstRow) << 16;
    for (int32_t i = 0; i < pass.rows; ++i) {
        const int64_t row = (start + int64_t(i) * verticalStep) >> 16;
        const uint8_t* s = SourceRow(pass, row);
        uint8_t* d = pass.destination + i * pass.destinationPitch;
        // At a vertical step of 0x8000 the output rows read source rows 0, 0, 1, 1, so every
        // second row is copied from the finished one above.
        for (size_t k = 0; k < width; ++k)
            d[k] = s[column[k]];
        // A following row that maps to the same source row receives the same bytes.
        while (i + 1 < pass.rows && ((start + int64_t(i + 1) * verticalStep) >> 16) == row) {
            ++i;
            std::copy_n(d, width, pass.destination + i * pass.destinationPitch);
        }
    }
}

namespace {

void LinearRowSingle(const YV12LinearTap* taps, size_t width, const uint8_t* s, uint8_t* d)
{
    for (size_t k = 0; k < width; ++k) {
        const YV12LinearTap& t = taps[k];
        d[k] = t.kind == YV12LinearTap::kRight ? s[t.right] : static_cast<uint8_t>((s[t.left] + s[t.right]) >> 1);
    }
}

// The two means round differently. With a left sum of 3 and a right sum of 1, kBlend truncates to
// 1 and 0 and ends at 0, while kWide gives 4 >> 2 = 1.
void LinearRowTwo(const YV12LinearTap* taps, size_t width, const uint8_t* a, const uint8_t* b, uint8_t* d)
{
    for (size_t k = 0; k < width; ++k) {
        const YV12LinearTap& t = taps[k];
        const int32_t r = a[t.right] + b[t.right];
        if (t.kind == YV12LinearTap::kRight)
            d[k] = static_cast<uint8_t>(r >> 1);
        else if (t.kind == YV12LinearTap::kBlend)
            d[k] = static_cast<uint8_t>((((a[t.left] + b[t.left]) >> 1) + (r >> 1)) >> 1);
        else
            d[k] = static_cast<uint8_t>((a[t.left] + b[t.left] + r) >> 2);
    }
}

} // namespace

void RunLinearRows(const std::vector<YV12LinearTap>& taps, int32_t verticalStep, const YV12PlanePass& pass)
{
    const int64_t sv = verticalStep;
    for (int32_t i = 0; i < pass.rows; ++i) {
        const int64_t pv = (int64_t(pass.firstRow) << 16) + i * sv;
        const int64_t row = pv >> 16;
        const int64_t fraction = pv & 0xFFFF;
        // The vertical counterpart of the blend rule, with at most two rows read. At a step of
        // 0x14000 output row 0 covers just a quarter of source row 1, which is not more than
        // 0x4000, so it reads row 0 alone.
        const bool twoRows = sv <= 0x10000
            ? fraction >= 0x8000
            : ((pv + sv) >> 16) - row >= 2 || (0x10000 - fraction > 0x4000 && ((pv + sv) & 0xFFFF) > 0x4000);
        uint8_t* d = pass.destination + i * pass.destinationPitch;
        if (twoRows)
            LinearRowTwo(taps.data(), taps.size(), SourceRow(pass, row), SourceRow(pass, row + 1), d);
        else
            LinearRowSingle(taps.data(), taps.size(), SourceRow(pass, row), d);
    }
}

} // namespace quellar
