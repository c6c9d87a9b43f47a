#pragma once

#include <cstdint>

namespace quellar {

struct H264DecoderCore;

// The buffer a picture is decoded into, lent by the callback's owner. The core writes the
// request (width, height and the two borders); the callback fills every field.
struct H264PictureBuffer {
    uint8_t* base;
    void* sample; // opaque to the core
    int32_t width;
    int32_t height;
    int32_t borderX;
    int32_t borderY;
    int32_t lumaStride;
    int32_t chromaStride;
    int32_t yOffset;
    int32_t uOffset;
    int32_t vOffset;
    int32_t size;
};

enum H264PictureOperation : int32_t {
    kH264PictureAllocate = 0,
    kH264PictureOutput = 1, // ready for display; the buffer stays lent to the core
    kH264PictureRelease = 2,
};

// Answers 0 for success.
using H264PictureCallback = int32_t (*)(void* owner, int32_t operation, H264PictureBuffer* buffer);

constexpr uint32_t kH264ShortTermRef = 1;
constexpr uint32_t kH264LongTermRef = 2;
constexpr uint32_t kH264WaitingForOutput = 4;
constexpr uint32_t kH264BufferHeld = 8;
constexpr uint32_t kH264ReferenceFlags = kH264ShortTermRef | kH264LongTermRef;

constexpr int kH264MaxRefs = 16;
constexpr int kH264StoreEntries = kH264MaxRefs + 1;
constexpr int kH264BorderSize = 32;
// Per macroblock: its type word, then 16 list-0 and 16 list-1 motion words in raster block order.
constexpr int kH264ColocatedWords = 33;

// One block's motion in a co-located word: its reference index (-1 for none) and vector. The
// levels allow horizontal vectors of -8192..8191.75 quarter samples, vertical ones of
// -2048..2047.75 and references up to 31: x takes bits 0-13, y bits 14-25, the index bits 26-31.
struct H264ColocatedMotion {
    int32_t ref;
    int32_t x;
    int32_t y;
};

constexpr uint32_t H264ColocatedWord(int32_t ref, int32_t x, int32_t y)
{
    return (static_cast<uint32_t>(x) & 0x3FFF) | (static_cast<uint32_t>(y) & 0xFFF) << 14
        | static_cast<uint32_t>(ref) << 26;
}

constexpr H264ColocatedMotion H264ReadColocatedWord(uint32_t word)
{
    return H264ColocatedMotion { static_cast<int32_t>(word) >> 26, static_cast<int32_t>(word << 18) >> 18,
        static_cast<int32_t>(word << 6) >> 20 };
}

struct H264StoredPicture {
    uint32_t flags;
    int32_t frameNum;
    int32_t frameNumWrap;
    int32_t picNum;
    int32_t longTermFrameIdx;
    int32_t longTermPicNum;
    int32_t poc;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    H264PictureBuffer buffer;
    int32_t outputPoc;
    uint32_t* colocated; // null unless co-located motion is kept
    H264StoredPicture* refList[2][kH264MaxRefs];
    int32_t refListLength[2];
};

struct H264MmcoCommand {
    int32_t operation;
    int32_t longTermFrameIdx;
    int32_t value; // difference_of_pic_nums_minus1, long_term_pic_num or max_long_term_frame_idx_plus1
};

constexpr int kH264MaxMmco = 128;

struct H264PictureStore {
    H264StoredPicture* entries[kH264StoreEntries];
    int32_t highestIndex;
    int32_t listLength[2];
    // One entry of slack: an insertion shifts the list before the entry past the end is dropped.
    H264StoredPicture* list[2][kH264MaxRefs + 1];
    H264StoredPicture* current;
    int32_t maxFrameNum;
    int32_t maxLongTermFrameIdx; // -1: none
    int32_t shortTermCount;
    int32_t longTermCount;
    int32_t distScaleFactor[kH264MaxRefs];
    int16_t implicitWeight[kH264MaxRefs][kH264MaxRefs]; // by list 0 and list 1 index; H264ImplicitWeights
    int32_t colocatedMap[2][kH264MaxRefs];
    H264PictureCallback callback;
    void* owner;
    H264MmcoCommand mmco[kH264MaxMmco]; // ended by operation 0
    int32_t sliceCounter;
};

// Sizes the pictures from the SPS just read: 0, or -1 when the store cannot be made. Another size
// than the one set outputs the waiting pictures and makes the store again at the new size; the
// same size with more references grows the store.
int32_t H264SetDimensions(H264DecoderCore* context);
// Makes the entries the SPS needs that the store lacks; -1 when memory runs out, keeping the
// entries made so far.
int32_t H264AllocPictureStore(H264DecoderCore* context);
void H264FreePictureStore(H264PictureStore& store);

// Null without a callback, without a free entry or when the callback lends no buffer.
H264StoredPicture* H264TakePicture(H264PictureStore& store, int32_t width, int32_t height, int32_t border);
void H264ReleasePicture(H264PictureStore& store, H264StoredPicture* picture);
// Outputs the waiting pictures but the current one in ascending POC order: those below `limit`,
// or all of them.
void H264OutputUpTo(H264PictureStore& store, int32_t limit);
void H264OutputUpTo(H264PictureStore& store);

void H264ComputePicNums(H264DecoderCore* context);
void H264InitRefLists(H264DecoderCore* context);
// Reads ref_pic_list_reordering of one list from the slice header; -1 when it is malformed.
int32_t H264ReorderRefList(H264DecoderCore* context, int list);
int32_t H264BuildRefLists(H264DecoderCore* context);

void H264UnmarkAllRefs(H264PictureStore& store, H264StoredPicture* except, bool dropOutput);
void H264SlidingWindow(H264DecoderCore* context);
void H264AdaptiveMarking(H264DecoderCore* context);
void H264MarkPicture(H264DecoderCore* context);
void H264OutputPictures(H264DecoderCore* context);
// Marks, outputs and releases after the current picture is complete, and keeps its POC state.
void H264FinishPicture(H264DecoderCore* context);

void H264MapColocatedRefs(H264DecoderCore* context);
void H264DirectScaleFactors(H264DecoderCore* context);
// w1 of implicit bi-prediction (w0 = 64 - w1) for each pair of indexes of the slice's lists.
void H264ImplicitWeights(H264DecoderCore* context);

} // namespace quellar
