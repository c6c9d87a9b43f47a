/*
 * Keeps the decoded pictures of an H.264 stream: it lends buffers to them through a callback,
 * tracks which are references, builds the slice's reference lists and decides when pictures are
 * output and given back. A picture's flags carry its state, and an entry whose flags are 0 is
 * free. For a slice, numbering comes first, then the initial lists, then the reordering read from
 * the header; the co-located map and the prediction weights read the finished lists. After a
 * picture is decoded, marking, output and release run in that order. Everything shares the
 * H264PictureStore, whose `current` picture most searches skip.
 */
#include "codecs/h264/H264PictureStore.h"

#include "codecs/h264/H264DecoderCore.h"
#include "kernel/memory/ProcessHeap.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace quellar {

namespace {

// Accepts null, so loops may test entries without a check of their own. An emptied store still has
// highestIndex 0, which makes them visit entries[0] while it is null.
bool IsShortTerm(const H264StoredPicture* picture)
{
    return picture && (picture->flags & kH264ShortTermRef);
}

bool IsLongTerm(const H264StoredPicture* picture)
{
    return picture && (picture->flags & kH264LongTermRef);
}

// Clears the reference bits but leaves the waiting and held bits, so a picture that is no longer a
// reference can still be shown. Its buffer goes back later, in H264OutputPictures.
void Unmark(H264StoredPicture* picture)
{
    picture->flags &= ~kH264ReferenceFlags;
}

// Returns the first match in entry order, or null. The current picture is skipped because its
// numbers are set only when it is marked; until then they may be left from the entry's earlier
// use.
template<typename Match>
H264StoredPicture* FindPicture(H264PictureStore& store, Match match)
{
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (picture && picture != store.current && match(picture))
            return picture;
    }
    return nullptr;
}

// Clears the waiting bit even without a callback, because the loops that call this end only when
// the set of waiting pictures shrinks. The held bit stays: the picture may still serve as a
// reference after it is shown.
void OutputOne(H264PictureStore& store, H264StoredPicture* picture)
{
    picture->outputPoc = picture->poc;
    picture->flags &= ~kH264WaitingForOutput;
    if (store.callback)
        store.callback(store.owner, kH264PictureOutput, &picture->buffer);
}

// Outputs, one by one in ascending POC order, the waiting pictures but the current one that
// `below` accepts.
template<typename Below>
void OutputWhile(H264PictureStore& store, Below below)
{
    // Searches afresh for the lowest POC on each round, so entries need no order. With 8, 0 and 4
    // waiting and a limit of 8, the rounds output 0 and 4, then find nothing and return.
    for (;;) {
        H264StoredPicture* next = nullptr;
        for (int i = 0; i <= store.highestIndex; ++i) {
            H264StoredPicture* picture = store.entries[i];
            if (picture && picture != store.current && (picture->flags & kH264WaitingForOutput)
                && below(picture->poc) && (!next || picture->poc < next->poc))
                next = picture;
        }
        if (!next)
            return;
        OutputOne(store, next);
    }
}

// Takes a 64-bit value so that the difference of two 32-bit POCs can be clipped without
// overflowing first.
int32_t Clip3(int32_t low, int32_t high, int64_t value)
{
    return static_cast<int32_t>(value < low ? low : value > high ? high : value);
}

// Recounts from the flags, since marking and unmarking do not update the two counters. Callers
// that need them must call this first.
void CountReferences(H264PictureStore& store)
{
    store.shortTermCount = 0;
    store.longTermCount = 0;
    for (int i = 0; i <= store.highestIndex; ++i) {
        const H264StoredPicture* picture = store.entries[i];
        if (!picture || picture == store.current)
            continue;
        store.shortTermCount += IsShortTerm(picture);
        store.longTermCount += IsLongTerm(picture);
    }
}

// Outputs every waiting picture, gives every lent buffer back and frees the records, leaving no
// reference behind.
void DropPictureStore(H264PictureStore& store)
{
    // Output must precede release, which clears the waiting bit and the buffer's base; release
    // must precede freeing, because the record holds the buffer description the callback needs.
    H264OutputUpTo(store);
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (picture && (picture->flags & kH264BufferHeld))
            H264ReleasePicture(store, picture);
    }
    H264FreePictureStore(store);
    // The lists point at the records just freed, and H264FreePictureStore does not touch them, so
    // they are cleared here.
    for (auto& list : store.list)
        std::fill(std::begin(list), std::end(list), nullptr);
    store.listLength[0] = 0;
    store.listLength[1] = 0;
    store.shortTermCount = 0;
    store.longTermCount = 0;
    store.maxLongTermFrameIdx = -1;
}

} // namespace

// Turns the SPS's macroblock counts into pixel sizes and makes the store match. A width field of
// 119 gives 120 macroblocks and 1920 pixels, and a chroma stride of (1920 + 64) / 2 = 992. sizeSet
// is set only once the store exists, so a failed call leaves the next one to start anew.
int32_t H264SetDimensions(H264DecoderCore* context)
{
    const H264SeqParamSet& sps = *context->sps;
    const int32_t widthMbs = sps.picWidthInMbsMinus1 + 1;
    const int32_t heightMbs = sps.picHeightInMapUnitsMinus1 + 1;
    if (context->sizeSet) {
        if (widthMbs == context->widthMbs && heightMbs == context->heightMbs) {
            // The same size may ask for more references: the sliding window keeps that many, so
            // the store grows beside the pictures it holds, or no picture would find an entry.
            if (H264AllocPictureStore(context) == 0)
                return 0;
            // With sizeSet cleared, the next call takes the path of a first size instead of
            // relying on a store that failed to grow.
            DropPictureStore(context->store);
            context->sizeSet = 0;
            return -1;
        }
        // A new picture size (streams joined, a channel changing its format): the pictures of the
        // old size are shown, their buffers given back, and the store is made again.
        DropPictureStore(context->store);
        context->sizeSet = 0;
    }
    context->widthMbs = widthMbs;
    context->heightMbs = heightMbs;
    context->width = widthMbs * 16;
    context->height = heightMbs * 16;
    context->chromaStride = (context->width + 2 * kH264BorderSize) / 2;
    context->mvClampX = widthMbs;
    context->mvClampY = heightMbs;
    context->mbCount = widthMbs * heightMbs;
    if (H264AllocPictureStore(context) != 0) {
        // Entries made by this call are zeroed and hold no buffers, so freeing the records is
        // enough.
        H264FreePictureStore(context->store);
        return -1;
    }
    context->picTiming = {};
    context->sizeSet = 1;
    return 0;
}

int32_t H264AllocPictureStore(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    // Entries 0 to `highest` give one more than the reference count, leaving room for the picture
    // being decoded: 4 references make 5 entries. The upper clamp matches the 17 slots of the
    // array. Entries already present are kept, so the store grows but does not shrink here.
    const int32_t highest = std::min(std::max(context->sps->numRefFrames, 1), kH264MaxRefs);
    for (int i = 0; i <= highest; ++i) {
        if (store.entries[i])
            continue;
        store.entries[i] = static_cast<H264StoredPicture*>(MemAllocZeroed(1, sizeof(H264StoredPicture)));
        if (!store.entries[i])
            return -1;
        // Raised after each entry, so that loops bounded by highestIndex also reach the entries
        // made before a failure.
        store.highestIndex = std::max(store.highestIndex, i);
    }
    return 0;
}

// Frees the records and the co-located motion they own, but does not call the callback. Buffers
// still lent must be released beforehand, and pointers kept elsewhere, such as in the lists,
// become invalid.
void H264FreePictureStore(H264PictureStore& store)
{
    for (H264StoredPicture*& picture : store.entries) {
        if (!picture)
            continue;
        MemFree(picture->colocated);
        MemFree(picture);
        picture = nullptr;
    }
    store.highestIndex = 0;
    store.current = nullptr;
}

// Finds a free entry and asks the callback for a buffer of the given size. The caller still has to
// set the frame number, the POC and store.current, which this leaves alone.
H264StoredPicture* H264TakePicture(H264PictureStore& store, int32_t width, int32_t height, int32_t border)
{
    if (!store.callback)
        return nullptr;
    H264StoredPicture* picture = nullptr;
    for (int i = 0; i <= store.highestIndex && !picture; ++i) {
        if (store.entries[i] && store.entries[i]->flags == 0)
            picture = store.entries[i];
    }
    if (!picture)
        return nullptr;
    H264PictureBuffer& buffer = picture->buffer;
    // Cleared so that the callback sees the request and no values from the entry's last use.
    buffer = {};
    buffer.width = width;
    buffer.height = height;
    buffer.borderX = border;
    buffer.borderY = border;
    if (store.callback(store.owner, kH264PictureAllocate, &buffer) != 0 || !buffer.base) {
        // The flags are still 0 at this point, so the entry stays free for a later attempt.
        buffer = {};
        return nullptr;
    }
    // These bits take the entry out of the free ones. It becomes free again only when its flags
    // return to 0, which needs both output and marking to be done with it.
    picture->flags = kH264BufferHeld | kH264WaitingForOutput;
    picture->y = buffer.base + buffer.yOffset;
    picture->u = buffer.base + buffer.uOffset;
    picture->v = buffer.base + buffer.vOffset;
    picture->refListLength[0] = 0;
    picture->refListLength[1] = 0;
    return picture;
}

// Gives the buffer back and frees the entry by zeroing its flags. A waiting picture released here
// would not be shown any more, so output has to come first.
void H264ReleasePicture(H264PictureStore& store, H264StoredPicture* picture)
{
    if (store.callback)
        store.callback(store.owner, kH264PictureRelease, &picture->buffer);
    picture->buffer.base = nullptr;
    picture->flags = 0;
}

// The limit is exclusive: with a limit of 8, a picture at POC 8 goes on waiting.
void H264OutputUpTo(H264PictureStore& store, int32_t limit)
{
    OutputWhile(store, [limit](int32_t poc) { return poc < limit; });
}

void H264OutputUpTo(H264PictureStore& store)
{
    OutputWhile(store, [](int32_t) { return true; });
}

// Numbers the references relative to the slice's frame number; reordering, the sliding window and
// adaptive marking all depend on the result.
void H264ComputePicNums(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    const int32_t frameNum = context->slice.frameNum;
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (!picture || picture == store.current)
            continue;
        if (IsShortTerm(picture)) {
            // A frame number above the current one dates from before the counter wrapped. With
            // maxFrameNum 16 and current frame 2, a picture numbered 14 gets 14 - 16 = -2 and so
            // sorts as older than frame 1.
            picture->frameNumWrap = picture->frameNum > frameNum ? picture->frameNum - store.maxFrameNum
                                                                 : picture->frameNum;
            picture->picNum = picture->frameNumWrap;
        }
        if (IsLongTerm(picture))
            picture->longTermPicNum = picture->longTermFrameIdx;
    }
    CountReferences(store);
}

// Builds the default lists from the numbers H264ComputePicNums has set. P slices take short-term
// pictures by falling picNum, B slices by POC distance on either side of the current picture;
// long-term pictures follow by rising longTermPicNum in both.
void H264InitRefLists(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    const H264SliceState& slice = context->slice;
    H264StoredPicture* shortTerm[kH264StoreEntries];
    H264StoredPicture* longTerm[kH264StoreEntries];
    int shortCount = 0;
    int longCount = 0;
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (!picture || picture == store.current)
            continue;
        if (IsShortTerm(picture))
            shortTerm[shortCount++] = picture;
        else if (IsLongTerm(picture))
            longTerm[longCount++] = picture;
    }
    std::sort(longTerm, longTerm + longCount,
        [](const H264StoredPicture* a, const H264StoredPicture* b) { return a->longTermPicNum < b->longTermPicNum; });

    H264StoredPicture* built[2][2 * kH264StoreEntries];
    int length[2] = { 0, 0 };
    if (slice.sliceType == kH264SliceP) {
        std::sort(shortTerm, shortTerm + shortCount,
            [](const H264StoredPicture* a, const H264StoredPicture* b) { return a->picNum > b->picNum; });
        std::copy(shortTerm, shortTerm + shortCount, built[0]);
        std::copy(longTerm, longTerm + longCount, built[0] + shortCount);
        length[0] = shortCount + longCount;
    } else if (slice.sliceType == kH264SliceB) {
        const int32_t poc = slice.poc;
        std::sort(shortTerm, shortTerm + shortCount,
            [](const H264StoredPicture* a, const H264StoredPicture* b) { return a->poc < b->poc; });
        // Before the current picture, nearest first; after it, nearest first.
        H264StoredPicture* before[kH264StoreEntries];
        H264StoredPicture* after[kH264StoreEntries];
        int beforeCount = 0;
        int afterCount = 0;
        // Walking the ascending array backwards puts the nearest earlier picture first. With
        // references at 0, 4, 8 and 16 and the current POC 6, list 0 becomes 4, 0, 8, 16 and list
        // 1 becomes 8, 16, 4, 0. A picture at exactly the current POC enters neither part.
        for (int i = shortCount - 1; i >= 0; --i) {
            if (shortTerm[i]->poc < poc)
                before[beforeCount++] = shortTerm[i];
        }
        for (int i = 0; i < shortCount; ++i) {
            if (shortTerm[i]->poc > poc)
                after[afterCount++] = shortTerm[i];
        }
        for (int list = 0; list < 2; ++list) {
            H264StoredPicture** first = list == 0 ? before : after;
            H264StoredPicture** second = list == 0 ? after : before;
            const int firstCount = list == 0 ? beforeCount : afterCount;
            const int secondCount = list == 0 ? afterCount : beforeCount;
            std::copy(first, first + firstCount, built[list]);
            std::copy(second, second + secondCount, built[list] + firstCount);
            std::copy(longTerm, longTerm + longCount, built[list] + firstCount + secondCount);
            length[list] = firstCount + secondCount + longCount;
        }
        // When no reference follows the current picture, both lists come out alike. Swapping gives
        // list 1 another first entry: 4, 0 in both lists turns list 1 into 0, 4. The comparison is
        // made on the full lists, before they are cut to the active length.
        if (length[1] > 1 && std::equal(built[0], built[0] + length[0], built[1], built[1] + length[1]))
            std::swap(built[1][0], built[1][1]);
    }
    for (int list = 0; list < 2; ++list) {
        const bool used = list == 0 ? slice.sliceType != kH264SliceI : slice.sliceType == kH264SliceB;
        const int active = used ? std::clamp(slice.numRefIdxActive[list], 0, kH264MaxRefs) : 0;
        const int kept = std::clamp(length[list], 0, active);
        std::fill(store.list[list], store.list[list] + kH264MaxRefs + 1, nullptr);
        std::copy(built[list], built[list] + kept, store.list[list]);
        // The length is the slice's active count, not the number of pictures found. Three active
        // indexes with one reference leave one pointer and two nulls, so readers must check
        // entries for null.
        store.listLength[list] = active;
    }
}

// Applies each command at once: the named picture is put at refIdx, the rest moves back, and its
// older occurrence is removed. A picture that is not found leaves a null at that index.
int32_t H264ReorderRefList(H264DecoderCore* context, int list)
{
    H264BitReader& reader = context->reader;
    if (!H264ReadBit(reader)) // ref_pic_list_reordering_flag
        return 0;
    H264PictureStore& store = context->store;
    H264StoredPicture** entries = store.list[list];
    const int active = store.listLength[list];
    const int64_t maxPicNum = store.maxFrameNum;
    const int64_t currPicNum = context->slice.frameNum;
    // Each short-term command is a difference from the number the previous one gave; the first
    // starts from the current frame number. Long-term commands do not change this prediction.
    int64_t picNumPred = currPicNum;
    int refIdx = 0;
    for (;;) {
        const uint32_t idc = H264ReadUe(reader);
        if (idc >= 3 || reader.failed)
            break;
        // Sixteen commands fill a list; a further one is malformed.
        if (refIdx >= kH264MaxRefs)
            return -1;
        const int64_t argument = H264ReadUe(reader);
        H264StoredPicture* picture = nullptr;
        bool (*same)(const H264StoredPicture*, int64_t) = nullptr;
        int64_t number = 0;
        if (idc < 2) {
            const int64_t difference = argument + 1;
            int64_t picNumNoWrap = idc == 0 ? picNumPred - difference : picNumPred + difference;
            // Numbers are kept modulo maxPicNum, then brought to the range picNum uses. With 16
            // frame numbers and current frame 2, a command 0 with argument 3 gives 2 - 4 = -2,
            // kept as 14; since 14 is above 2, the search uses -2, the picNum of frame 14.
            if (idc == 0 && picNumNoWrap < 0)
                picNumNoWrap += maxPicNum;
            if (idc == 1 && picNumNoWrap >= maxPicNum)
                picNumNoWrap -= maxPicNum;
            picNumPred = picNumNoWrap;
            number = picNumNoWrap > currPicNum ? picNumNoWrap - maxPicNum : picNumNoWrap;
            same = [](const H264StoredPicture* p, int64_t n) { return IsShortTerm(p) && p->picNum == n; };
        } else {
            number = argument;
            same = [](const H264StoredPicture* p, int64_t n) { return IsLongTerm(p) && p->longTermPicNum == n; };
        }
        picture = FindPicture(store, [&](const H264StoredPicture* p) { return same(p, number); });
        // Moving C to the front of A, B, C first gives A, A, B, C, then C, A, B, C. The pass below
        // drops the second C and fills the freed end with null. Shifting runs from the end so that
        // no entry is overwritten before it is copied.
        for (int c = active; c > refIdx; --c)
            entries[c] = entries[c - 1];
        entries[refIdx++] = picture;
        int next = refIdx;
        for (int c = refIdx; c <= active; ++c) {
            // Nulls are kept, since they hold the place of an index without a picture.
            if (!(entries[c] && same(entries[c], number)))
                entries[next++] = entries[c];
        }
        for (; next <= active; ++next)
            entries[next] = nullptr;
    }
    // Empties the slack entry, which may still hold a picture pushed past the active length.
    entries[active] = nullptr;
    return reader.failed ? -1 : 0;
}

// List 0's commands come before list 1's in the bitstream, so the reads must keep this order.
int32_t H264BuildRefLists(H264DecoderCore* context)
{
    H264ComputePicNums(context);
    H264InitRefLists(context);
    const int32_t type = context->slice.sliceType;
    if (type == kH264SliceI)
        return 0;
    if (H264ReorderRefList(context, 0) != 0)
        return -1;
    if (type == kH264SliceB && H264ReorderRefList(context, 1) != 0)
        return -1;
    return 0;
}

// With `dropOutput`, pictures not yet shown lose their waiting bit as well and will be released
// without being output.
void H264UnmarkAllRefs(H264PictureStore& store, H264StoredPicture* except, bool dropOutput)
{
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (!picture || picture == except)
            continue;
        Unmark(picture);
        if (dropOutput)
            picture->flags &= ~kH264WaitingForOutput;
    }
}

// Makes room for one more reference by unmarking the short-term picture with the lowest
// frameNumWrap once the window is full. With numRefFrames 4, three short-term and one long-term
// picture make the oldest short-term one go. Long-term pictures count towards the window but are
// not removed by it.
void H264SlidingWindow(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    CountReferences(store);
    const int32_t window = std::max(context->sps->numRefFrames, 1);
    if (store.shortTermCount + store.longTermCount < window)
        return;
    H264StoredPicture* oldest = nullptr;
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (picture != store.current && IsShortTerm(picture)
            && (!oldest || picture->frameNumWrap < oldest->frameNumWrap))
            oldest = picture;
    }
    if (oldest)
        Unmark(oldest);
}

// Carries out the marking commands in stream order, each acting on the state the earlier ones
// left. The picNums must already be those of the current frame number.
void H264AdaptiveMarking(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    H264StoredPicture* current = store.current;
    const int64_t currPicNum = context->slice.frameNum;
    bool currentLongTerm = false;
    for (const H264MmcoCommand& command : store.mmco) {
        if (command.operation == 0)
            break;
        // Commands 1 and 3 name a short-term picture by its distance: with current frame 10 and
        // value 2, the target is picNum 10 - 3 = 7.
        const int64_t picNumX = currPicNum - (int64_t { command.value } + 1);
        const int32_t index = command.longTermFrameIdx;
        switch (command.operation) {
        case 1:
            if (H264StoredPicture* p = FindPicture(store, [&](auto* q) { return IsShortTerm(q) && q->picNum == picNumX; }))
                Unmark(p);
            break;
        case 2:
            if (H264StoredPicture* p = FindPicture(store, [&](auto* q) { return IsLongTerm(q) && q->longTermPicNum == command.value; }))
                Unmark(p);
            break;
        case 3: {
            H264StoredPicture* target = FindPicture(store, [&](auto* q) { return IsShortTerm(q) && q->picNum == picNumX; });
            // A long-term index belongs to one picture, so its present holder is unmarked before
            // the target takes it over. This happens even if no target was found.
            if (H264StoredPicture* p = FindPicture(store, [&](auto* q) { return IsLongTerm(q) && q->longTermFrameIdx == index; }))
                Unmark(p);
            if (target) {
                target->flags = (target->flags & ~kH264ShortTermRef) | kH264LongTermRef;
                target->longTermFrameIdx = index;
                target->longTermPicNum = index;
            }
            break;
        }
        case 4:
            // The value is one more than the highest index allowed: 3 keeps indexes 0 to 2, and 0
            // gives -1, which unmarks the long-term pictures altogether.
            store.maxLongTermFrameIdx = command.value - 1;
            for (int i = 0; i <= store.highestIndex; ++i) {
                H264StoredPicture* p = store.entries[i];
                if (p != current && IsLongTerm(p) && p->longTermFrameIdx > store.maxLongTermFrameIdx)
                    Unmark(p);
            }
            break;
        case 5:
            // Pictures waiting for output keep that bit, so they can still be shown.
            H264UnmarkAllRefs(store, current, false);
            store.maxLongTermFrameIdx = -1;
            break;
        case 6:
            if (H264StoredPicture* p = FindPicture(store, [&](auto* q) { return IsLongTerm(q) && q->longTermFrameIdx == index; }))
                Unmark(p);
            current->flags = (current->flags & ~kH264ShortTermRef) | kH264LongTermRef;
            current->longTermFrameIdx = index;
            current->longTermPicNum = index;
            currentLongTerm = true;
            break;
        default:
            break;
        }
    }
    // Without command 6 the current picture becomes a short-term reference, whatever the other
    // commands did.
    if (!currentLongTerm)
        current->flags |= kH264ShortTermRef;
}

// Chooses the marking by NAL type and slice flags. It must run before output, which treats
// pictures without reference bits as ready to leave. A picture with nalRefIdc 0 gets no reference
// bit and changes no other picture.
void H264MarkPicture(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    H264StoredPicture* current = store.current;
    const H264SliceState& slice = context->slice;
    if (context->nalRefIdc == 0)
        return;
    if (context->nalUnitType == 5) {
        H264UnmarkAllRefs(store, current, slice.noOutputOfPriorPics != 0);
        if (slice.longTermReference) {
            current->flags |= kH264LongTermRef;
            current->longTermFrameIdx = 0;
            current->longTermPicNum = 0;
            store.maxLongTermFrameIdx = 0;
        } else {
            current->flags |= kH264ShortTermRef;
            store.maxLongTermFrameIdx = -1;
        }
    } else if (!slice.adaptiveRefPicMarking) {
        // Runs before the current picture is marked, so the window counts only earlier references.
        H264SlidingWindow(context);
        current->flags |= kH264ShortTermRef;
    } else {
        H264AdaptiveMarking(context);
    }
    // H264ComputePicNums skips the current picture, so its own numbers are set here. They are
    // recomputed when the next slice is numbered.
    current->frameNumWrap = current->frameNum;
    current->picNum = current->frameNum;
}

namespace {

// How many pictures the stream may hold back to show them out of decoding order: none with POC
// type 2, whose output order is the decoding order, else what the VUI's bitstream restriction
// says; -1 when the stream does not tell.
int32_t ReorderDepth(const H264SeqParamSet* sps)
{
    if (!sps)
        return -1;
    return sps->picOrderCntType == 2 ? 0 : sps->maxNumReorderFrames;
}

// Outputs the waiting pictures, the current one among them, in ascending POC order while more
// of them wait than the stream may reorder: a picture leaves as soon as no later one can come
// before it, instead of when a later picture stops being a reference.
void BumpBeyond(H264PictureStore& store, int32_t depth)
{
    for (;;) {
        H264StoredPicture* first = nullptr;
        int32_t waiting = 0;
        for (int i = 0; i <= store.highestIndex; ++i) {
            H264StoredPicture* picture = store.entries[i];
            if (!picture || !(picture->flags & kH264WaitingForOutput))
                continue;
            ++waiting;
            if (!first || picture->poc < first->poc)
                first = picture;
        }
        // With a depth of 2 and POCs 0, 4 and 8 waiting, three exceed two and 0 leaves. A depth of
        // 0 sends out whatever waits. The depth must not be negative, or the loop would go on with
        // `first` null.
        if (waiting <= depth)
            return;
        OutputOne(store, first);
    }
}

} // namespace

// Shows what can be shown, then gives back the buffers nobody needs. At an IDR picture the earlier
// waiting ones go out first; otherwise the waiting non-reference picture with the highest POC sets
// how far output advances.
void H264OutputPictures(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    if (context->nalUnitType == 5) {
        H264OutputUpTo(store);
    } else {
        H264StoredPicture* highest = nullptr;
        for (int i = 0; i <= store.highestIndex; ++i) {
            H264StoredPicture* picture = store.entries[i];
            const uint32_t wanted = kH264BufferHeld | kH264WaitingForOutput;
            if (picture && (picture->flags & (wanted | kH264ReferenceFlags)) == wanted
                && (!highest || picture->poc > highest->poc))
                highest = picture;
        }
        if (highest) {
            // The limit leaves out `highest` itself, and H264OutputUpTo skips the current picture,
            // which `highest` may be; hence the separate call.
            H264OutputUpTo(store, highest->poc);
            OutputOne(store, highest);
        }
    }
    if (const int32_t depth = ReorderDepth(context->sps); depth >= 0)
        BumpBeyond(store, depth);
    // Release comes last because it clears the waiting bit. References keep their buffers, shown
    // or not.
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (picture && (picture->flags & kH264BufferHeld) && !(picture->flags & kH264ReferenceFlags))
            H264ReleasePicture(store, picture);
    }
}

void H264FinishPicture(H264DecoderCore* context)
{
    H264UpdatePocState(context);
    H264MarkPicture(context);
    H264OutputPictures(context);
    // Cleared after the steps above, which read it. From here on the picture is treated like the
    // other stored ones.
    context->store.current = nullptr;
}

// Saves the slice's lists in the current picture, where later B slices find them if it is their
// co-located picture. For a B slice it then maps the co-located picture's reference indexes to
// this slice's list 0, so the lists must be final.
void H264MapColocatedRefs(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    H264StoredPicture* current = store.current;
    if (!current)
        return;
    for (int list = 0; list < 2; ++list) {
        std::copy(store.list[list], store.list[list] + kH264MaxRefs, current->refList[list]);
        current->refListLength[list] = store.listLength[list];
    }
    if (context->slice.sliceType != kH264SliceB)
        return;
    const H264StoredPicture* colocated = store.list[1][0];
    for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < kH264MaxRefs; ++i) {
            store.colocatedMap[list][i] = 0;
            if (!colocated || i >= colocated->refListLength[list] || !colocated->refList[list][i])
                continue;
            for (int j = 0; j < store.listLength[0]; ++j) {
                // Matches by pointer: if the co-located picture's index 1 refers to the picture
                // now at list 0 index 2, the map holds 2. The first match wins, and an index
                // without a match stays 0.
                if (store.list[0][j] == colocated->refList[list][i]) {
                    store.colocatedMap[list][i] = j;
                    break;
                }
            }
        }
    }
}

namespace {

// DistScaleFactor of the current picture between `before` (list 0's) and `after` (list 1's); `fallback`
// where both lie at one POC.
int32_t DistScaleFactor(const H264DecoderCore* context, const H264StoredPicture& before, const H264StoredPicture& after,
    int32_t fallback)
{
    const int32_t td = Clip3(-128, 127, int64_t { after.poc } - before.poc);
    // Equal POCs would divide by zero below.
    if (td == 0)
        return fallback;
    const int32_t tb = Clip3(-128, 127, int64_t { context->slice.poc } - before.poc);
    const int32_t tx = (16384 + std::abs(td) / 2) / td;
    // For POCs 0 and 8 with the current picture at 4, td is 8, tb is 4 and tx is 16388 / 8 = 2048,
    // so the result is (8192 + 32) >> 6 = 128, half of 256.
    return Clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

} // namespace

// Prepares a factor for each list 0 index against the first picture of list 1. Long-term or null
// entries keep 256, which stands for a scale of one.
void H264DirectScaleFactors(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    const H264StoredPicture* first1 = store.list[1][0];
    for (int i = 0; i < kH264MaxRefs; ++i) {
        const H264StoredPicture* entry = store.list[0][i];
        store.distScaleFactor[i] = 256;
        if (!entry || !first1 || IsLongTerm(entry))
            continue;
        store.distScaleFactor[i] = DistScaleFactor(context, *entry, *first1, 256);
    }
}

void H264ImplicitWeights(H264DecoderCore* context)
{
    H264PictureStore& store = context->store;
    for (int ref0 = 0; ref0 < store.listLength[0]; ++ref0) {
        for (int ref1 = 0; ref1 < store.listLength[1]; ++ref1) {
            const H264StoredPicture* picture0 = store.list[0][ref0];
            const H264StoredPicture* picture1 = store.list[1][ref1];
            int32_t w1 = 32;
            if (picture0 && picture1 && !IsLongTerm(picture0) && !IsLongTerm(picture1)) {
                const int32_t scale = DistScaleFactor(context, *picture0, *picture1, 128);
                // A quarter of the factor is the weight out of 64: 128 gives 32, an even split,
                // and 64 gives 16 for list 1 and 48 for list 0. Results outside -64 to 128 fall
                // back to the even split, as do pairs with a null or long-term picture.
                w1 = (scale >> 2) < -64 || (scale >> 2) > 128 ? 32 : scale >> 2;
            }
            store.implicitWeight[ref0][ref1] = static_cast<int16_t>(w1);
        }
    }
}

} // namespace quellar
