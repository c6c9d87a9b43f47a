#pragma once

#include "codecs/mpeg4/Div3Tables.h"
#include "codecs/mpeg4/Mpeg4Macroblocks.h"

#include <cstdint>

// What the picture loops of the MPEG-4 and the short-header kinds share: where a macroblock lies in a
// frame set, vector clipping, inter reconstruction and the running state of one picture.

namespace quellar {

// The six block destinations of a macroblock in a frame set.
struct MacroblockPlace {
    uint8_t* blocks[6];
    int32_t pitches[6];
};

inline MacroblockPlace PlaceOf(const Mpeg4FrameSet& set, int32_t mbx, int32_t mby)
{
    const intptr_t y = set.pitches[0];
    const intptr_t c = set.pitches[1];
    uint8_t* luma = set.origins[0] + 16 * mby * y + 16 * mbx;
    return { { luma, luma + 8, luma + 8 * y, luma + 8 * y + 8, set.origins[1] + 8 * mby * c + 8 * mbx,
                 set.origins[2] + 8 * mby * c + 8 * mbx },
        { int32_t(y), int32_t(y), int32_t(y), int32_t(y), int32_t(c), int32_t(c) } };
}

// The vectors one inter prediction uses, clipped for prediction: one per luma block and one chroma.
struct PredictionVectors {
    Mpeg4Vector luma[4];
    Mpeg4Vector chroma;
};

// One vector for the whole macroblock.
PredictionVectors OneVectorPrediction(const Mpeg4DecoderCore& core, int32_t mbx, int32_t mby, Mpeg4Vector v);
// A vector per luma block; the chroma vector from their (unclipped) sum.
PredictionVectors FourVectorPrediction(const Mpeg4DecoderCore& core, int32_t mbx, int32_t mby,
    const Mpeg4Vector v[4]);

// Predicts the macroblock from reference with rounding type 0 or 1 (and, with second, averages the
// rounding-0 prediction from that one in), then adds the coded blocks of pattern read with the VOL's
// block decoder, or with DIV3's from div3Table when given. -5 for a corrupt DIV3 block, else 0.
int32_t ReconstructInterMacroblock(Mpeg4DecoderCore& core, int32_t mbx, int32_t mby, uint32_t pattern,
    int32_t quantiser, const Mpeg4FrameSet& reference, const PredictionVectors& vectors,
    int32_t roundingType, const Mpeg4FrameSet* second, const PredictionVectors* secondVectors,
    const Div3CoefficientTable* div3Table = nullptr);

// Skipped (or concealed) macroblocks side by side in one row, copies of the reference at the same
// position, made when the run ends: one span per sample row instead of 16 samples of each macroblock,
// lines the processor's stream prefetch follows. Large pictures skip long runs, and their copies were
// bound by memory. Nothing reads the picture being decoded while its macroblocks are parsed; the run
// is copied at the latest when it goes out of scope, before the picture loop returns.
class SkippedRun {
public:
    SkippedRun(const Mpeg4FrameSet& reference, const Mpeg4FrameSet& current)
        : reference_(reference)
        , current_(current)
    {
    }
    ~SkippedRun() { Flush(); }
    SkippedRun(const SkippedRun&) = delete;
    SkippedRun& operator=(const SkippedRun&) = delete;

    void Add(int32_t mbx, int32_t mby)
    {
        if (count_ != 0 && (mby != row_ || mbx != column_ + count_))
            Flush();
        if (count_ == 0) {
            column_ = mbx;
            row_ = mby;
        }
        ++count_;
    }

    void Flush();

private:
    const Mpeg4FrameSet& reference_;
    const Mpeg4FrameSet& current_;
    int32_t column_ = 0;
    int32_t row_ = 0;
    int32_t count_ = 0;
};

inline int32_t ClampQuantiser(int32_t quantiser)
{
    return quantiser < 1 ? 1 : quantiser > 31 ? 31 : quantiser;
}

inline constexpr int32_t kDquantSteps[4] = { -1, -2, 1, 2 };

inline void ReportMacroblock(const Mpeg4DecoderCore& core, int32_t index, Mpeg4MacroblockClass kind,
    bool fourVectors, int32_t quantiser)
{
    const Mpeg4MacroblockObserver& observer = core.picture.observer;
    if (observer.report != nullptr)
        observer.report(observer.context, index, kind, fourVectors, quantiser);
}

// Conceals count macroblocks from index on from set B into set A, never past the last one, and marks
// their records as copies (zero vectors, not coded, unavailable) unless the picture is a B-VOP.
void ConcealRange(Mpeg4DecoderCore& core, int32_t index, int32_t count, bool keepRecords);

} // namespace quellar
