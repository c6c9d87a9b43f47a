#pragma once

#include <cstdint>
#include <vector>

namespace quellar {

// The per-pixel plan of one chroma run of W output pixels (W a multiple of 4, n = W / 4 groups):
// a step code per pixel (bits 0-6 the advance in source pixels, bit 7 the blend flag), the
// rounded source index, the distinct four-pixel patterns in order of first use and the order in
// which the groups run. The luma row runs the chroma plan twice, continuing where it ended.
class YV12RowPattern {
public:
    static constexpr uint8_t kBlend = 0x80;
    static constexpr uint8_t kAdvance = 0x7F;
    // The table entry after the last group.
    static constexpr int32_t kEpilogue = -1;

    struct Pattern {
        uint32_t word;
        int32_t ordinal;
        int32_t uses;
    };

    // `step` is the 16.16 source pixels per output pixel; `noFlags` leaves every blend flag clear.
    YV12RowPattern(int32_t width, int32_t step, bool noFlags);

    int32_t Width() const { return width_; }
    int32_t Groups() const { return width_ / 4; }
    int32_t Step() const { return step_; }
    const std::vector<uint8_t>& Codes() const { return codes_; }
    const std::vector<int32_t>& Indexes() const { return indexes_; }
    const std::vector<Pattern>& Patterns() const { return patterns_; }
    // The ordinal of the pattern each group runs.
    const std::vector<int32_t>& GroupPatterns() const { return groupPatterns_; }
    // Groups 1 .. n-1, then 0 .. n-1, then the epilogue; started at entry 0 after group 0 a run
    // covers 2n groups (luma), started at the returned entry n it covers n (chroma).
    int32_t BuildJumpTable(std::vector<int32_t>& table) const;

private:
    void BuildSteps(bool noFlags);
    void CollectPatterns();

    int32_t width_;
    int32_t step_;
    std::vector<uint8_t> codes_;
    std::vector<int32_t> indexes_;
    std::vector<Pattern> patterns_;
    std::vector<int32_t> groupPatterns_;
};

// A compiled row plan: what each output pixel of a luma or chroma row reads, resolved once per
// output type so that the row loops do no position arithmetic.
struct YV12LinearTap {
    // Source columns of the left and right taps, relative to the row start.
    int32_t left;
    int32_t right;
    // kRight: the right tap; kBlend: the mean of both taps; kWide: in two-row mode the mean of
    // the four samples (the taps hold two-row sums), else the mean of both taps.
    uint8_t kind;

    static constexpr uint8_t kRight = 0;
    static constexpr uint8_t kBlend = 1;
    static constexpr uint8_t kWide = 2;
};

struct YV12RowPlan {
    int32_t method = 0;
    int32_t outputWidth = 0; // W8: luma pixels per row
    int32_t verticalStep = 0;
    // Nearest: the source column of every output pixel; linear: its taps.
    std::vector<int32_t> lumaColumns, chromaColumns;
    std::vector<YV12LinearTap> lumaTaps, chromaTaps;
    // One more than the rightmost source column a luma or chroma row reads.
    int32_t lumaReach = 0;
    int32_t chromaReach = 0;

    // Follows the run order of `pattern` (prologue, group 0, then the jump table) and resolves
    // every pixel of the luma and the chroma run. Columns are clamped below the available widths
    // of the source planes so that no row reads past the picture.
    static YV12RowPlan Build(int32_t method, const YV12RowPattern& pattern, int32_t lumaAvailable,
        int32_t chromaAvailable);
};

// One plane through the vertical loop of the method: `rows` output rows from source rows
// ((firstRow << 16) + i * verticalStep) >> 16 of a plane with `sourceRows` rows.
struct YV12PlanePass {
    const uint8_t* source; // row 0 of the plane, at the first source column
    int64_t sourcePitch;
    int32_t sourceRows;
    int32_t firstRow;
    uint8_t* destination;
    int64_t destinationPitch;
    int32_t rows;
};

void RunNearestRows(const std::vector<int32_t>& columns, int32_t verticalStep, const YV12PlanePass& pass);
void RunLinearRows(const std::vector<YV12LinearTap>& taps, int32_t verticalStep, const YV12PlanePass& pass);

} // namespace quellar
