/*
 * Cuts H.264 input into NAL units, copies each one without its emulation prevention bytes into the
 * RBSP buffer, and passes it to the parser for its type. The caller gives a block to H264SetInput,
 * then calls H264DecodeNal until it returns kH264StepNeedData. With start codes, a unit ends only
 * where the next begins, so partial, shift and the buffer carry an unfinished unit into the next
 * block, and H264FinishInput or H264FinishBlock closes the last one. The extractors leave a taken
 * unit's size in unitBytes, and HandleTakenUnit moves the cursor by it after handling.
 */
#include "codecs/h264/H264DecoderCore.h"

#include "codecs/h264/H264Macroblock.h"
#include "kernel/log/KernelLog.h"
#include "kernel/memory/ProcessHeap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace quellar {

namespace {

// All ones, so no zero from before the unit can count towards a start code or an emulation
// prevention sequence inside it.
constexpr uint32_t kStartShift = 0xFFFFFFFF;

// Every unit gets the zero slack behind it, so the bit readers read zeros past its end.
H264UnitStatus CloseUnit(H264DecoderCore* context)
{
    // This fits even when rbspLength equals rbspCapacity, because the buffer is allocated with the
    // slack on top of its capacity.
    std::memset(context->rbsp + context->rbspLength, 0, kH264RbspSlack);
    context->partial = 0;
    context->shift = kStartShift;
    if (context->overflow) {
        context->overflow = 0;
        context->waitForIdr = 1;
        return H264UnitStatus::TooLong;
    }
    // A header of 0x65 gives type 5 and nalRefIdc 3. An empty unit reads the first zeroed slack
    // byte here and comes out as type 0.
    const uint8_t header = context->rbsp[0];
    context->nalUnitType = header & 31;
    context->nalRefIdc = (header >> 5) & 3;
    if (header & 0x80) {
        context->waitForIdr = 1;
        return H264UnitStatus::Forbidden;
    }
    return H264UnitStatus::Unit;
}

// Length of the run of non-zero bytes from `at`, eight bytes tested at once.
uint32_t RunOfNonZero(const uint8_t* input, uint32_t at, uint32_t end)
{
    uint32_t run = 0;
    while (end - at - run >= 8) {
        uint64_t word;
        std::memcpy(&word, input + at + run, 8);
        // Non-zero exactly when one of the eight bytes is zero: 0x00 - 1 borrows to 0xFF and keeps
        // its top bit through ~word, while 0x81 - 1 = 0x80 is masked out by ~0x81. The loop below
        // then finds which byte it is.
        if ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull)
            break;
        run += 8;
    }
    while (at + run < end && input[at + run] != 0)
        ++run;
    return run;
}

// A unit longer than the buffer makes it grow, up to what the picture can need; past that the
// unit is only read to its end and then dropped.
bool GrowRbsp(H264DecoderCore* context, uint64_t needed)
{
    const uint32_t bound = H264UnitBound(context);
    if (needed > bound)
        return false;
    // Doubling keeps a long unit from reallocating for every run: 262,144 bytes with one more
    // needed become 524,288, if the bound allows it.
    const uint64_t doubled = uint64_t { context->rbspCapacity } * 2;
    const auto capacity = static_cast<uint32_t>(std::min<uint64_t>(bound, std::max(needed, doubled)));
    auto* grown = static_cast<uint8_t*>(MemRealloc(context->rbsp, size_t { capacity } + kH264RbspSlack));
    if (!grown)
        return false;
    // Pointer and capacity change together and only after success, so a failed growth leaves the
    // core describing its former buffer.
    context->rbsp = grown;
    context->rbspCapacity = capacity;
    return true;
}

void AppendRbsp(H264DecoderCore* context, const uint8_t* bytes, uint32_t count)
{
    if (context->overflow)
        return;
    // The subtraction cannot wrap, since rbspLength never exceeds rbspCapacity. The sum is taken
    // in 64 bits for the same reason.
    if (count > context->rbspCapacity - context->rbspLength
        && !GrowRbsp(context, uint64_t { context->rbspLength } + count)) {
        context->overflow = 1;
        return;
    }
    std::memcpy(context->rbsp + context->rbspLength, bytes, count);
    context->rbspLength += count;
}

void AppendRbspByte(H264DecoderCore* context, uint8_t byte)
{
    if (context->rbspLength < context->rbspCapacity)
        context->rbsp[context->rbspLength++] = byte;
    else
        AppendRbsp(context, &byte, 1);
}

// Unless the last bytes were 00 00 (or 00 00 01, waiting for the byte that decides), a run of
// non-zero bytes can neither complete a start code nor hold an emulation prevention byte, so it
// is copied as it is. The shift register afterwards holds non-zero bytes only, as it would after
// the run's own bytes.
uint32_t CopyPlainRun(H264DecoderCore* context, const uint8_t* input, uint32_t at, uint32_t end, uint32_t& shift)
{
    if ((shift & 0xFFFF) == 0 || (shift & 0xFFFFFF) == 1)
        return 0;
    const uint32_t run = RunOfNonZero(input, at, end);
    if (run == 0)
        return 0;
    AppendRbsp(context, input + at, run);
    shift = 0xFFFFFF00 | input[at + run - 1];
    return run;
}

// Scans for a start code with the shift register, so a code split over two blocks is found
// too. The cursor ends after it; "00 00 01 E0" places it 11 bytes after the code's first byte,
// never past the block end.
bool Resync(H264DecoderCore* context)
{
    const uint8_t* input = context->input;
    uint32_t at = context->inputPos;
    uint32_t shift = context->shift;
    while (at < context->inputSize) {
        shift = shift << 8 | input[at++];
        // Only the low 24 bits are compared, so 00 00 01 and 00 00 00 01 both match.
        if ((shift & 0xFFFFFF) != 1)
            continue;
        if (at < context->inputSize && input[at] == 0xE0)
            at = std::min(at + 8, context->inputSize);
        context->inputPos = at;
        context->shift = kStartShift;
        return true;
    }
    // The whole block is used up without a start code. resync stays set, and the kept shift lets
    // the next block complete a code that began here.
    context->inputPos = at;
    context->shift = shift;
    return false;
}

void StartUnit(H264DecoderCore* context)
{
    context->rbspLength = 0;
    context->overflow = 0;
    context->shift = kStartShift;
}

int32_t HandleSlice(H264DecoderCore* context, bool skipNonReference)
{
    // Type 1 with nalRefIdc 0 is a slice of a picture that no other picture refers to, so leaving
    // it out does not harm later ones. IDR slices are never skipped this way.
    if (skipNonReference && context->nalUnitType == 1 && context->nalRefIdc == 0)
        return kH264StepSkipped;
    H264PictureStore& store = context->store;
    ++store.sliceCounter;
    H264StoredPicture* picture = H264TakePicture(store, context->width, context->height, kH264BorderSize);
    if (!picture)
        return kH264StepHandled;
    // This runs before the slice header is parsed, so keepColocated still has the value set before
    // this slice.
    if (context->slice.keepColocated && !picture->colocated) {
        picture->colocated = static_cast<uint32_t*>(
            MemAllocZeroed(static_cast<size_t>(context->mbCount) * kH264ColocatedWords, sizeof(uint32_t)));
        if (!picture->colocated) {
            H264ReleasePicture(store, picture);
            return kH264StepHandled;
        }
    }
    store.current = picture;
    const int32_t header = H264ParseSliceHeader(context);
    int32_t result = kH264StepHandled;
    // Every slice takes a picture of its own, and only one that completes it reaches
    // H264FinishPicture. In all other cases the picture is released below and store.current
    // cleared, so that it does not keep pointing at a released picture.
    if (header == 0 && H264DecodeSlice(context) == 1) {
        H264FinishPicture(context);
        return kH264StepPicture;
    }
    if (header == -3)
        result = kH264StepError;
    else if (header < 0)
        context->resync = 1;
    H264ReleasePicture(store, picture);
    store.current = nullptr;
    return result;
}

int32_t HandleNal(H264DecoderCore* context, bool skipNonReference)
{
    const int32_t type = context->nalUnitType;
    // An SPS ends the wait as well as an IDR slice. Everything else, a PPS included, is dropped
    // until then.
    if (context->waitForIdr) {
        if (type != 5 && type != 7)
            return kH264StepSkipped;
        context->waitForIdr = 0;
    }
    if (!context->sizeSet && type != 7)
        return kH264StepHandled;
    switch (type) {
    case 1:
    case 5:
        return HandleSlice(context, skipNonReference);
    case 6:
        H264ParseSei(context);
        return kH264StepHandled;
    case 7:
        return H264ParseSps(context) == 0 ? kH264StepSequence : kH264StepError;
    case 8:
        return H264ParsePps(context) == 0 ? kH264StepHandled : kH264StepError;
    // Delimiter, end of sequence, end of stream and filler units carry nothing that decoding
    // needs.
    case 9:
    case 10:
    case 11:
    case 12:
        return kH264StepHandled;
    // Also reached by type 0, which is what an empty unit yields.
    default:
        H264OutputUpTo(context->store);
        context->waitForIdr = 1;
        return kH264StepHandled;
    }
}

// Once per kind of unit and core: a stream of refused units would fill the log.
void LogRefusal(H264DecoderCore* context)
{
    // nalUnitType is masked to 0..31, so the shift stays within the 32-bit word.
    const uint32_t kind = 1u << context->nalUnitType;
    if (context->loggedRefusals & kind)
        return;
    context->loggedRefusals |= kind;
    switch (context->nalUnitType) {
    case 7:
        LogLine(u"H264: sequence parameter set refused (interlaced, High profile or damaged); skipped");
        break;
    case 8:
        LogLine(u"H264: picture parameter set refused (CABAC, slice groups, weighted prediction or damaged); skipped");
        break;
    default:
        LogLine(u"H264: slice refused (explicit weighted bi-prediction); skipped");
        break;
    }
}

void LogTooLong(H264DecoderCore* context)
{
    if (context->loggedTooLong)
        return;
    context->loggedTooLong = 1;
    std::u16string line = u"H264: a unit longer than ";
    for (const char c : std::to_string(H264UnitBound(context)))
        line += char16_t(c);
    line += u" bytes, more than a picture of this size can need; skipped up to the next IDR picture";
    LogLine(line.c_str());
}

int32_t HandleTakenUnit(H264DecoderCore* context, H264UnitStatus status, bool skipNonReference)
{
    switch (status) {
    case H264UnitStatus::None:
    case H264UnitStatus::Forbidden:
        return kH264StepNeedData;
    case H264UnitStatus::TooLong:
        LogTooLong(context);
        context->inputPos += context->unitBytes;
        return kH264StepError;
    case H264UnitStatus::Unit:
        break;
    }
    int32_t result = HandleNal(context, skipNonReference);
    // An SPS that parses but whose dimensions cannot be set counts as refused, and is logged as
    // type 7.
    if (result == kH264StepSequence && H264SetDimensions(context) != 0)
        result = kH264StepError;
    // A refused unit is passed over like any other: left in place, it would be refused again by
    // every later call and hold the caller.
    if (result == kH264StepError)
        LogRefusal(context);
    context->inputPos += context->unitBytes;
    return result;
}

} // namespace

H264DecoderCore* H264CreateDecoder(uint32_t flags)
{
    void* memory = MemAlloc(sizeof(H264DecoderCore));
    if (!memory)
        return nullptr;
    // Value-initialisation clears the plain members, so H264DestroyDecoder can also be called on a
    // half-built core, as it is below.
    auto* context = new (memory) H264DecoderCore {};
    context->rbsp = static_cast<uint8_t*>(MemAllocZeroed(kH264RbspCapacity + kH264RbspSlack, 1));
    context->rbspCapacity = kH264RbspCapacity;
    if (!context->rbsp) {
        H264DestroyDecoder(context);
        return nullptr;
    }
    context->spsTable[0] = &context->spsEmbedded;
    context->ppsTable[0] = &context->ppsEmbedded;
    // One zero byte counts as already seen, so the first scan also accepts a stream that opens
    // with 00 01: the low 24 bits go from FFFF00 through FF0000 to 000001.
    context->shift = 0xFFFFFF00;
    context->resync = 1;
    context->deblockingMode = 1;
    context->store.maxLongTermFrameIdx = -1;
    context->cpuFeatures = flags;
    InitH264DspTable(context->dsp, flags);
    return context;
}

void H264DestroyDecoder(H264DecoderCore* context)
{
    if (!context)
        return;
    H264FreePictureStore(context->store);
    H264FreeMacroblockState(context);
    MemFree(context->rbsp);
    // Entry 0 of both tables points into the core itself and must not be freed, so the loops start
    // at 1.
    for (int i = 1; i < 32; ++i)
        MemFree(context->spsTable[i]);
    for (int i = 1; i < 128; ++i)
        MemFree(context->ppsTable[i]);
    // The core was built by placement new in MemAlloc memory, so its destructor is called by hand
    // before the memory is returned.
    context->~H264DecoderCore();
    MemFree(context);
}

uint32_t H264UnitBound(const H264DecoderCore* context)
{
    if (!context->sizeSet)
        return kH264RbspCapacity;
    // For 1920x1088, 8,160 macroblocks give 8,160 x 2,560 + 65,536 = 20,955,136 bytes. Up to 76
    // macroblocks the creation size is larger and wins. The bound is asked only when a unit
    // outgrows the buffer, which never shrinks.
    const uint64_t bound = uint64_t(context->mbCount) * kH264MacroblockBytesBound + kH264UnitOverheadBound;
    return static_cast<uint32_t>(std::max<uint64_t>(bound, kH264RbspCapacity));
}

void H264SetInput(H264DecoderCore* context, const uint8_t* data, uint32_t size)
{
    // partial, shift and the RBSP buffer are left alone, because a unit begun in the last block
    // may go on in this one.
    context->input = data;
    context->inputSize = data ? size : 0;
    context->inputPos = 0;
    context->unitBytes = 0;
}

H264UnitStatus H264ExtractNalAnnexB(H264DecoderCore* context)
{
    context->unitBytes = 0;
    // Decoding an empty block drops the pending unit, so H264FinishInput has to come before such a
    // call to still find it.
    if (context->inputSize == 0) {
        context->partial = 0;
        return H264UnitStatus::None;
    }
    if (context->resync) {
        if (!Resync(context))
            return H264UnitStatus::None;
        context->resync = 0;
        context->partial = 0;
    }
    if (!context->partial)
        StartUnit(context);
    const uint8_t* input = context->input;
    const uint32_t begin = context->inputPos;
    uint32_t at = begin;
    uint32_t shift = context->shift;
    while (at < context->inputSize) {
        at += CopyPlainRun(context, input, at, context->inputSize, shift);
        if (at >= context->inputSize)
            break;
        const uint8_t byte = input[at];
        // 00 00 01 ends the unit unless a byte of 0xB0 or more follows; its 01 was copied.
        if ((shift & 0xFFFFFF) == 1 && byte < 0xB0) {
            // Only the 01 is taken back. The zeros before it stay in the buffer as trailing bytes,
            // which H264InitUnitReader leaves out.
            if (!context->overflow)
                --context->rbspLength;
            // The cursor will stand on the next unit's header. If the last block ended in 00 00
            // 01, this is 0: the closed unit lies wholly in earlier blocks.
            context->unitBytes = at - begin;
            return CloseUnit(context);
        }
        ++at;
        shift = shift << 8 | byte;
        if (shift == 1) { // 00 00 00 01: the cursor stands on the next unit's header
            context->unitBytes = at - begin;
            return CloseUnit(context);
        }
        // 00 00 03 01 is stored as 00 00 01. The 03 stays in the shift register, so the 01 after
        // it is not taken for a start code.
        if ((shift & 0xFFFFFF) == 3)
            continue; // emulation prevention
        AppendRbspByte(context, byte);
    }
    context->shift = shift;
    context->partial = 1;
    // These bytes are already in the RBSP buffer, so the cursor moves here and not through
    // unitBytes.
    context->inputPos = at;
    return H264UnitStatus::None;
}

H264UnitStatus H264ExtractNalLengthPrefixed(H264DecoderCore* context)
{
    context->unitBytes = 0;
    if (context->resync) {
        context->resync = 0;
        context->partial = 0;
    }
    const uint8_t* input = context->input;
    const uint32_t begin = context->inputPos;
    // A length field cut off by the block end is not carried over to the next block.
    if (begin >= context->inputSize || context->inputSize - begin < 4)
        return H264UnitStatus::None;
    const uint32_t remaining = context->inputSize - begin;
    uint32_t length = uint32_t { input[begin] } << 24 | uint32_t { input[begin + 1] } << 16
        | uint32_t { input[begin + 2] } << 8 | input[begin + 3];
    if (length & 0x80000000)
        return H264UnitStatus::None;
    if ((length & 0xFFFFFF) == 1) {
        // A start code in place of the length: the unit runs to the next start code.
        length = remaining - 4;
        // Starts three bytes into the unit, so input[at - 1] below is always one of its own bytes.
        for (uint32_t at = begin + 7; at + 2 < context->inputSize; ++at) {
            if (input[at] == 0 && input[at + 1] == 0 && input[at + 2] == 1) {
                // With begin 0, a unit in bytes 4 to 9 and 00 00 00 01 from byte 10, the match is
                // at 11 and the length 11 - 4 - 1 = 6. The fourth zero is left out, so the next
                // call reads a whole start code at byte 10.
                length = at - begin - 4 - (input[at - 1] == 0 ? 1 : 0);
                break;
            }
        }
    }
    // A length that runs past the block is cut to what is there, and the shortened unit is still
    // handled. A length of 0 still uses its four bytes, so the cursor advances.
    const uint32_t count = std::min(length, remaining - 4);
    StartUnit(context);
    uint32_t shift = kStartShift;
    const uint32_t end = begin + 4 + count;
    for (uint32_t at = begin + 4; at < end;) {
        at += CopyPlainRun(context, input, at, end, shift);
        if (at >= end)
            break;
        shift = shift << 8 | input[at];
        // The length alone ends the unit here, so a 00 00 01 inside it is copied as data.
        if ((shift & 0xFFFFFF) != 3)
            AppendRbspByte(context, input[at]);
        ++at;
    }
    context->unitBytes = 4 + count;
    return CloseUnit(context);
}

int32_t H264DecodeNal(H264DecoderCore* context, bool annexB, bool skipNonReference)
{
    const H264UnitStatus status = annexB ? H264ExtractNalAnnexB(context) : H264ExtractNalLengthPrefixed(context);
    return HandleTakenUnit(context, status, skipNonReference);
}

namespace {

int32_t FinishPendingUnit(H264DecoderCore* context, bool skipNonReference)
{
    if (!context->partial)
        return kH264StepNeedData;
    // The input ends the unit; a start code's 01 at its very end belongs to no unit.
    if ((context->shift & 0xFFFFFF) == 1 && !context->overflow && context->rbspLength > 0)
        --context->rbspLength;
    // The extractor has already moved the cursor over the pending bytes, so HandleTakenUnit must
    // not move it again.
    context->unitBytes = 0;
    return HandleTakenUnit(context, CloseUnit(context), skipNonReference);
}

} // namespace

int32_t H264FinishInput(H264DecoderCore* context)
{
    return FinishPendingUnit(context, false);
}

int32_t H264FinishBlock(H264DecoderCore* context, bool skipNonReference)
{
    const int32_t result = FinishPendingUnit(context, skipNonReference);
    // The next block opens with its own start code, which would otherwise end an empty unit.
    if (result != kH264StepNeedData)
        context->resync = 1;
    return result;
}

void H264Flush(H264DecoderCore* context, bool keepReferences)
{
    H264PictureStore& store = context->store;
    store.current = nullptr;
    if (keepReferences) {
        H264OutputUpTo(store);
    } else {
        for (int i = 0; i <= store.highestIndex; ++i) {
            if (store.entries[i])
                store.entries[i]->flags &= ~(kH264ReferenceFlags | kH264WaitingForOutput);
        }
        // The counts must agree with the reference flags just cleared.
        store.shortTermCount = 0;
        store.longTermCount = 0;
        context->resync = 1;
    }
    // Runs after both branches, once the flags are settled: a held buffer goes back only if its
    // picture is neither a reference nor waiting for output.
    for (int i = 0; i <= store.highestIndex; ++i) {
        H264StoredPicture* picture = store.entries[i];
        if (picture && (picture->flags & kH264BufferHeld)
            && !(picture->flags & (kH264ReferenceFlags | kH264WaitingForOutput)))
            H264ReleasePicture(store, picture);
    }
    // Even with references kept, decoding resumes only at an IDR slice or an SPS.
    context->waitForIdr = 1;
}

void H264SetOptions(H264DecoderCore* context, int32_t deblockingMode, int32_t forceNoDirect)
{
    context->deblockingMode = deblockingMode;
    context->forceNoDirect = forceNoDirect;
    // Takes effect at once for the next slice. Passing 0 later does not set keepColocated again
    // here.
    if (forceNoDirect)
        context->slice.keepColocated = 0;
}

void H264SetPictureCallback(H264DecoderCore* context, void* owner, H264PictureCallback callback)
{
    // Owner and callback are stored as a pair or not at all.
    if (!owner || !callback) {
        owner = nullptr;
        callback = nullptr;
    }
    context->store.owner = owner;
    context->store.callback = callback;
}

void H264InitUnitReader(H264DecoderCore* context)
{
    // The reader starts at index 1, so a last non-zero byte at index 3 leaves bytes 1 to 3, or 24
    // bits. The last argument counts the bytes from there to the end of the zeroed slack.
    const uint32_t last = H264LastNonZeroByte(context->rbsp, context->rbspLength);
    H264InitBitReader(context->reader, context->rbsp + 1, static_cast<int32_t>(last * 8),
        context->rbspLength + kH264RbspSlack - 1);
}

} // namespace quellar
