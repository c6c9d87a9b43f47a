/*
 * Turns a picture whose header has been parsed into finished samples in frame set A: it checks the
 * buffers, works out the picture time, calls the routine for the stream kind and picture type, and
 * pads the result if it can serve as a reference. StartMpeg4Pictures has to run first, then
 * SetFrameBuffers before each DecodeMpeg4Picture, which swaps two of the sets for B pictures. The
 * state lives in core.picture, where time bases and reference times carry over from one picture to
 * the next in decoding order.
 */
#include "codecs/mpeg4/Mpeg4Pictures.h"

#include "codecs/PlaneBorders.h"
#include "codecs/mpeg4/Div3Pictures.h"
#include "codecs/mpeg4/Mpeg4Macroblocks.h"

#include <cstring>
#include <utility>

namespace quellar {

namespace {

// Also returned before anything is decoded, in which case the time bases have not moved.
constexpr int32_t kPictureFailed = -5;

// Leaves the set's time and pictureType alone, since DecodeMpeg4Picture compares the new time with
// the one set A still holds.
void LayOut(Mpeg4FrameSet& set, uint8_t* buffer, int32_t mbw, int32_t mbh)
{
    set.mbWidth = mbw;
    set.mbHeight = mbh;
    // A null buffer clears the pointers, which is how HasBuffer later recognises a missing
    // reference.
    if (buffer == nullptr) {
        for (int i = 0; i < 3; ++i) {
            set.planes[i] = nullptr;
            set.origins[i] = nullptr;
            set.pitches[i] = 0;
        }
        return;
    }
    // One extra macroblock on each side makes room for the borders. With 22 x 18 macroblocks the
    // luma pitch is 24 * 16 = 384 and the luma plane 384 * 320 bytes; each chroma plane is 192 *
    // 160. The planes follow one another without gaps, so a single copy can move a whole frame.
    const int32_t lumaPitch = (mbw + 2) * 16;
    const int32_t chromaPitch = (mbw + 2) * 8;
    set.planes[0] = buffer;
    set.planes[1] = buffer + size_t(lumaPitch) * size_t(mbh + 2) * 16;
    set.planes[2] = set.planes[1] + size_t(chromaPitch) * size_t(mbh + 2) * 8;
    set.pitches[0] = lumaPitch;
    set.pitches[1] = chromaPitch;
    set.pitches[2] = chromaPitch;
    set.origins[0] = set.planes[0] + kMpeg4LumaBorder * lumaPitch + kMpeg4LumaBorder;
    set.origins[1] = set.planes[1] + kMpeg4ChromaBorder * chromaPitch + kMpeg4ChromaBorder;
    set.origins[2] = set.planes[2] + kMpeg4ChromaBorder * chromaPitch + kMpeg4ChromaBorder;
}

bool HasBuffer(const Mpeg4FrameSet& set)
{
    return set.planes[0] != nullptr;
}

// The picture routine of the picture's kind and type.
int32_t DecodeCodedPicture(Mpeg4DecoderCore& core, int32_t type)
{
    const bool mpeg4 = core.stream.kind == StreamKindMpeg4;
    if (core.stream.kind == StreamKindDiv3)
        return type == PictureTypeI ? DecodeDiv3IPicture(core) : DecodeDiv3PPicture(core);
    switch (type) {
    case PictureTypeI:
        return mpeg4 ? DecodeMpeg4IVop(core) : DecodeH263IPicture(core);
    case PictureTypeP:
        return mpeg4 ? DecodeMpeg4PVop(core) : DecodeH263PPicture(core);
    default:
        return DecodeMpeg4BVop(core);
    }
}

// The picture time in time-increment units; moves the time bases of I and P pictures on.
int64_t PictureTime(Mpeg4DecoderCore& core, int32_t type)
{
    Mpeg4PictureState& picture = core.picture;
    const Mpeg4StreamState& stream = core.stream;
    const int64_t modulo = int64_t(stream.moduloTimeBase) * stream.vopTimeIncrementResolution;
    const int64_t increment = stream.vopTimeIncrement;
    // B pictures count from their own base and move neither one.
    if (type == PictureTypeB)
        return picture.bTimeBase + modulo + increment;
    if (stream.govTime > picture.ipTimeBase)
        picture.ipTimeBase = stream.govTime;
    const int64_t time = picture.ipTimeBase + modulo + increment;
    // The B base takes the reference base before this picture's modulo is added, because the B
    // pictures that follow are shown before this reference. With resolution 30 and both bases 0, a
    // P picture with modulo 1 and increment 5 gets time 35 and moves the reference base to 30,
    // while a following B picture with increment 25 still gets 25.
    if (picture.ipTimeBase > picture.bTimeBase)
        picture.bTimeBase = picture.ipTimeBase;
    if (stream.moduloTimeBase != 0)
        picture.ipTimeBase = time - increment;
    return time;
}

} // namespace

void SelectMpeg4MotionTable(Mpeg4DecoderCore& core, bool simd)
{
    // The three choices are made together; DecodeMpeg4Picture refuses to run while motion or
    // transform is null.
    core.picture.motion = simd ? &kMpeg4Sse2MotionTable : &kMpeg4PlainMotionTable;
    core.picture.transform = SelectMpeg4Transform(simd);
    core.picture.transformLeft4 = SelectMpeg4Left4Transform(simd);
}

void StartMpeg4Pictures(Mpeg4DecoderCore& core)
{
    // The whole state is replaced below, frame sets and motion table included, so the observer is
    // carried across by hand.
    const Mpeg4MacroblockObserver observer = core.picture.observer;
    core.picture = Mpeg4PictureState {};
    core.picture.observer = observer;
    // No iWMMXt on this processor family; SSE2 is part of every x86_64 processor.
    SelectMpeg4MotionTable(core, true);
}

void SetFrameBuffers(Mpeg4DecoderCore& core, uint8_t* bufferA, uint8_t* bufferB, uint8_t* bufferC)
{
    int32_t width = core.tables.width;
    int32_t height = core.tables.height;
    if (width == 0 || height == 0) {
        width = core.mediaWidth;
        height = core.mediaHeight;
    }
    // Sizes round up to whole macroblocks: a height of 180 gives 12 rows and an edgeHeight of 192.
    const int32_t mbw = (width + 15) / 16;
    const int32_t mbh = (height + 15) / 16;
    core.picture.edgeWidth = mbw * 16;
    core.picture.edgeHeight = mbh * 16;
    uint8_t* const buffers[3] = { bufferA, bufferB, bufferC };
    for (int i = 0; i < 3; ++i)
        LayOut(core.picture.sets[i], buffers[i], mbw, mbh);
}

Mpeg4BDistances ComputeBDistances(int64_t time, int64_t previousReference, int64_t lastReference)
{
    int32_t trb = int32_t(time - previousReference);
    int32_t trd = int32_t(lastReference - previousReference);
    if (trb < 1)
        trb = 1;
    if (trd < 1)
        trd = 2;
    // From here on 0 < trb < trd holds, so scaling by trb / trd cannot divide by zero. References
    // at 0 and 3 with a picture at 1 give 1 and 3; a picture at 4 lies past the later reference
    // and gets 1 and 2.
    if (trd <= trb)
        return { 1, 2 };
    return { trb, trd };
}

void PadReferenceFrame(Mpeg4DecoderCore& core)
{
    Mpeg4FrameSet& set = core.picture.sets[FrameSetA];
    const int32_t width = core.picture.edgeWidth;
    const int32_t height = core.picture.edgeHeight;
    // Later pictures can point their vectors outside the picture, so this has to follow the last
    // write to the samples.
    ReplicatePlaneBorders<kMpeg4LumaBorder>(set.origins[0], set.pitches[0], width, height);
    ReplicatePlaneBorders<kMpeg4ChromaBorder>(set.origins[1], set.pitches[1], width / 2, height / 2);
    ReplicatePlaneBorders<kMpeg4ChromaBorder>(set.origins[2], set.pitches[2], width / 2, height / 2);
}

int32_t DecodeMpeg4Picture(Mpeg4DecoderCore& core)
{
    Mpeg4PictureState& picture = core.picture;
    Mpeg4FrameSet* sets = picture.sets;
    const int32_t type = core.stream.vopCodingType;
    const bool coded = core.stream.vopCoded != 0;
    // Without the references its type needs (a stream that starts with a P or B picture), the picture
    // cannot be decoded at all.
    if (!HasBuffer(sets[FrameSetA]) || (type != PictureTypeI && !HasBuffer(sets[FrameSetB]))
        || (type == PictureTypeB && !HasBuffer(sets[FrameSetC])) || picture.motion == nullptr || picture.transform == nullptr
        || core.tables.records == nullptr)
        return kPictureFailed;

    const int64_t time = PictureTime(core, type);
    // A not-coded picture at the time set A already holds, or at time 0, leaves the samples as
    // they are.
    if (!coded && (time == sets[FrameSetA].time || time == 0)) {
        sets[FrameSetA].time = time;
        sets[FrameSetA].pictureType = type;
        return 0;
    }

    int32_t result = 0;
    if (type == PictureTypeB) {
        // SetFrameBuffers put the future picture in B and the past one in C; after the swap B is
        // the past one. This comes before the coded test because a not-coded B picture is copied
        // from B too.
        std::swap(sets[FrameSetB], sets[FrameSetC]);
        if (coded) {
            const Mpeg4BDistances distances =
                ComputeBDistances(time, picture.previousReferenceTime, picture.lastReferenceTime);
            picture.trb = distances.trb;
            picture.trd = distances.trd;
            result = DecodeCodedPicture(core, type);
        }
    } else if (coded) {
        result = DecodeCodedPicture(core, type);
        // A picture cut short is padded and its time recorded all the same, since later pictures
        // still predict from it. B pictures skip this and leave the reference times unchanged.
        PadReferenceFrame(core);
        picture.previousReferenceTime = picture.lastReferenceTime;
        picture.lastReferenceTime = time;
    }

    // A not-coded picture repeats its reference over the whole padded area.
    if (!coded && sets[FrameSetB].planes[0] != sets[FrameSetA].planes[0]) {
        const int32_t mbw = sets[FrameSetA].mbWidth;
        const int32_t mbh = sets[FrameSetA].mbHeight;
        std::memmove(sets[FrameSetA].planes[0], sets[FrameSetB].planes[0], Mpeg4FrameBytes(mbw * 16, mbh * 16));
    }
    sets[FrameSetA].time = time;
    sets[FrameSetA].pictureType = type;
    return result;
}

} // namespace quellar
