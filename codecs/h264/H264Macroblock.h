#pragma once

#include <cstdint>

namespace quellar {

struct H264DecoderCore;
struct H264StoredPicture;

// Kinds of a decoded macroblock, as its neighbours and the deblocking filter see it.
enum H264MbKind : uint8_t {
    kH264MbInter = 0,
    kH264MbIntra4x4 = 1,
    kH264MbIntra16x16 = 2,
    kH264MbPcm = 3,
};

// Reference index of a neighbour outside the picture (or not decoded yet); -1 is a neighbour
// that does not predict from the list.
constexpr int8_t kH264RefUnavailable = -2;

// What the picture keeps of each macroblock for its neighbours and the deblocking filter.
struct H264MbInfo {
    uint8_t kind;
    uint8_t qp; // 0 for I_PCM, as the deblocking filter takes it
    int8_t intraModes[16]; // raster order; Intra_4x4 only
    uint8_t counts[24];    // TotalCoeff: 16 luma blocks in raster order, then U 0-3 and V 0-3
    int8_t ref[2][4];      // per 8x8 quadrant
    int16_t mv[2][16][2];  // per 4x4 block in raster order, quarter samples
};

// Macroblock results: 0, or the slice ends without a picture.
enum H264MacroblockResult : int32_t {
    kH264MbOk = 0,
    kH264MbBadSubType = -1,
    kH264MbBadReference = -2,
    kH264MbBadInterType = -3,
    kH264MbBadChromaMode = -4,
    kH264MbBadIntraType = -5,
};

// Decodes the macroblocks of the slice whose header was read: 1 when the picture is complete
// (deblocked and, for a reference picture, with its borders filled), 0 when not.
int32_t H264DecodeSliceData(H264DecoderCore* context);
// The last macroblock result of the slice, for tests and diagnostics.
int32_t H264LastMacroblockResult(const H264DecoderCore* context);
// The records of the last decoded picture's macroblocks (null before the first slice).
const H264MbInfo* H264MacroblockRecords(const H264DecoderCore* context);
void H264FreeMacroblockState(H264DecoderCore* context);

struct H264PictureStore;

// alpha' and tC0 + 1 (bS 1, 2, 3) of one indexA; chroma filters with the stored value itself.
struct H264AlphaTc {
    uint8_t alpha;
    uint8_t tc[3];
};
const H264AlphaTc& H264AlphaTcAt(int32_t indexA);
uint8_t H264BetaAt(int32_t indexB);

// bS of the edge between block pBlock of p and block qBlock of q (raster 4x4 indexes). Inter
// blocks compare the pictures they predict from, through either list, and their vectors.
int32_t H264BoundaryStrength(const H264PictureStore& store, const H264MbInfo& p, int32_t pBlock, const H264MbInfo& q,
    int32_t qBlock, bool macroblockEdge);
// bS of the four segments of edge `edge` (0 the macroblock edge) between two inter macroblocks,
// q the current one: direction 0 the vertical edges, 1 the horizontal ones. Whether any is not 0.
bool H264EdgeStrengths(const H264PictureStore& store, const H264MbInfo& p, const H264MbInfo& q, int32_t direction,
    int32_t edge, int32_t strengths[4]);
// The in-loop filter of one macroblock: luma edges left to right then top to bottom, then chroma.
void H264DeblockMacroblock(H264DecoderCore* context, const H264MbInfo* info, int32_t mbX, int32_t mbY);
// The in-loop filter over one row of macroblocks, in macroblock order. Filtering the rows in order
// filters the picture in macroblock order.
void H264DeblockRow(H264DecoderCore* context, const H264MbInfo* info, int32_t mbY);
// Replicates the picture's edge samples into its 32 (chroma 16) border samples on every side.
void H264FillBorders(const H264StoredPicture& picture, int32_t width, int32_t height);

} // namespace quellar
