/*
 * Works on media types at the level of type objects: it fits pictures into rectangles, derives
 * buffer sizes and rates, links stages and turns types into text or bytes. Type objects are
 * resolved to a record through RecordOf or a query, and the header parsers then decide whether the
 * record is treated as video or as audio. Linking goes from ConnectStages through the type
 * negotiation to ConnectOutput, so a type is agreed before the stages are joined. Arithmetic on
 * sizes read from headers is done in 64 or 128 bits and narrowed at the end.
 */
#include "media/types/QuellarMediaOps.h"
#include "media/types/MediaOpsSupport.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaTypeObject.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace quellar {

using namespace media_ops;

namespace {

// Sets the character of each of the four bytes in memory order.
void AppendFourCC(QuellarUStringBuilder& text, uint32_t code)
{
    // The lowest byte comes first, so 0x32315659 is written as YV12.
    for (int i = 0; i < 4; ++i)
        text.AppendChar(static_cast<char16_t>((code >> (8 * i)) & 0xFF));
}

} // namespace

// ---- geometry ----------------------------------------------------------------------------

ResultCode QuellarMediaOps::GetPictureGeometry(MediaFormatInterface* object, Size* size, Size* aspect,
    int32_t* orientation)
{
    if (!object)
        return Result::Failed;
    // Results are gathered in locals so that a failure further down leaves the caller's outputs
    // untouched.
    Size pictureSize {};
    Size pictureAspect {};
    int32_t pictureOrientation = 0;
    // An object that exposes its picture record directly is read as it is; otherwise the format
    // block of a media type has to be parsed.
    if (auto* video = static_cast<VideoFormatInterface*>(object->QueryInterface(VideoFormatInterface::kId))) {
        const VideoPictureRecord* picture = video->GetRecord();
        pictureSize = {picture->width, picture->height};
        pictureAspect = {picture->aspectX, picture->aspectY};
        pictureOrientation = picture->orientation;
    } else if (auto* type = static_cast<MediaTypeInterface*>(object->QueryInterface(MediaTypeInterface::kId))) {
        VideoFormatRecord format;
        if (GetVideoFormatRecord(nullptr, type->GetRecord(), &format) < 0)
            return Result::Failed;
        pictureSize = {format.width, format.height};
        pictureAspect = {format.aspectX, format.aspectY};
        pictureOrientation = format.orientation;
    } else {
        return Result::Failed;
    }
    if (size)
        *size = pictureSize;
    if (aspect)
        *aspect = pictureAspect;
    if (orientation)
        *orientation = pictureOrientation;
    return Result::Ok;
}

namespace {

// A quarter-turn count in -1 .. 2 (3 counts as -1).
int32_t QuarterTurns(int64_t value)
{
    // The remainder of a negative number is negative in C++, hence the second step: -1 gives -1,
    // then 3, and is returned as -1; 6 gives 2.
    const int32_t turns = static_cast<int32_t>(((value % 4) + 4) % 4);
    return turns == 3 ? -1 : turns;
}

// The magnitude of the smallest int32 does not fit in an int32, so it becomes 2147483647.
int32_t ClampAbs(int32_t v) { return static_cast<int32_t>(std::min<int64_t>(Abs64(v), kInt32Max)); }

// Both values are limited to the int32 range before they are narrowed into a Size; a plain cast
// could change their sign.
Size Reduced(int64_t x, int64_t y)
{
    const Size in {static_cast<int32_t>(std::clamp<int64_t>(x, kInt32Min, kInt32Max)),
        static_cast<int32_t>(std::clamp<int64_t>(y, kInt32Min, kInt32Max))};
    Size out {};
    Size::ReduceRatio(&in, &out, 0);
    return out;
}

} // namespace

// Takes the full height of the rectangle, derives the width from the aspect, and falls back to the
// full width if that is too wide. The result is centred and aligned to multiples of 4. A 16:9
// picture in {0, 0, 1000, 1000} would need a width of 1778, so it gets 1000 by 563, is placed at
// {0, 219, 1000, 782} and ends as {0, 220, 1000, 780}.
ResultCode QuellarMediaOps::FitVideoRect(MediaFormatInterface* object, Rect* rect, int32_t rotation,
    const int32_t* stretch, const int32_t* minStretch, int32_t, int32_t, int32_t* scale)
{
    // Set before the argument checks, so that a failing call also leaves a scale of 1.0 behind.
    if (scale)
        *scale = 0x10000;
    if (!object || !rect)
        return Result::InvalidArgument;
    Size size {};
    Size pictureAspect {};
    int32_t orientation = 0;
    const ResultCode geometry = GetPictureGeometry(object, &size, &pictureAspect, &orientation);
    if (geometry < 0)
        return geometry;

    // Without a usable aspect the pixel dimensions stand in for it. Their signs are dropped
    // because a negative height would upset the fit.
    Size aspect = pictureAspect.width == 0 || pictureAspect.height == 0
        ? Size {ClampAbs(size.width), ClampAbs(size.height)}
        : pictureAspect;
    const int32_t turns = QuarterTurns(rotation);
    const int32_t pictureTurns = QuarterTurns(orientation);
    // Width and height trade places when the requested rotation and the picture's own orientation
    // are a quarter turn apart. Normalising the neighbours handles the wrap: orientation 2 plus 1
    // is 3, which becomes -1 and matches a rotation of -1. A half turn apart needs no swap.
    if (QuarterTurns(int64_t(pictureTurns) + 1) == turns || QuarterTurns(int64_t(pictureTurns) - 1) == turns)
        std::swap(aspect.width, aspect.height);
    aspect = Reduced(aspect.width, aspect.height);

    // Computed in 64 bits, since the distance between two int32 edges can exceed the int32 range.
    const int64_t dstW = int64_t(rect->right) - rect->left;
    const int64_t dstH = int64_t(rect->bottom) - rect->top;
    int64_t fitScale = 0x10000;
    const int64_t stretchValue = stretch ? *stretch : 0x10000;
    const int64_t minStretchValue = minStretch ? *minStretch : 0x10000;
    // Skipped when both factors are 1.0. The two lower bounds keep the divisions meaningful, as
    // the aspect height is a divisor here.
    if ((stretchValue != 0x10000 || minStretchValue != 0x10000) && aspect.height >= 1 && dstH >= 1) {
        // A zero-width picture has aspect 0:n; it counts as 1 here as in the fit below.
        const int64_t oldX = aspect.width != 0 ? aspect.width : 1;
        const int64_t oldY = aspect.height;
        // This is the unstretched width at full height. For 4:3 in 1920 by 1080 it is 1440.
        const int64_t w = dstH * oldX / oldY;
        // The wanted stretch is capped at the width available: a factor of 2.0 on 1440 gives 2880,
        // cut to 1920.
        const int64_t w1 = std::min<int64_t>(static_cast<int64_t>((__int128)w * stretchValue / 65536), dstW);
        // The minimum stretch is not capped and wins if it is larger. A minimum of 2.0 on 1440
        // gives 2880 by 1080, and the fit below then lowers the height to 720 to stay within a
        // width of 1920.
        const int64_t w2 = static_cast<int64_t>((__int128)w * minStretchValue / 65536);
        const Size newAspect = Reduced(std::max(w1, w2), dstH);
        const __int128 divisor = (__int128)newAspect.height * oldX;
        if (divisor != 0) {
            // The reported scale is the new aspect divided by the old one, in 16.16. Going from
            // 4:3 to 16:9 gives 48/36 of 65536, which is 87381.
            const __int128 value = (__int128)newAspect.width * oldY * 65536 / divisor;
            fitScale = static_cast<int64_t>(std::clamp<__int128>(value, kInt32Min, kInt32Max));
        }
        aspect = newAspect;
    }

    // A zero side counts as 1, because both values are used as divisors below.
    const int64_t ax = aspect.width != 0 ? aspect.width : 1;
    const int64_t ay = aspect.height != 0 ? aspect.height : 1;
    // Adding half the divisor rounds to the nearest integer instead of down.
    int64_t width = (dstH * ax + ay / 2) / ay;
    int64_t height = dstH;
    if (width > dstW) {
        width = dstW;
        height = (dstW * ay + ax / 2) / ax;
    }
    // The middle of the rectangle, less half the fitted size, centres the result; the sums are
    // 64-bit so that large coordinates do not overflow.
    const int64_t left = (int64_t(rect->left) + rect->right + 1) / 2 - width / 2;
    const int64_t top = (int64_t(rect->top) + rect->bottom + 1) / 2 - height / 2;
    Rect fitted {Wrap32(left), Wrap32(top), Wrap32(left + width), Wrap32(top + height)};
    // Alignment comes last because centring can produce coordinates of any remainder. The caller's
    // rectangle is written after it, so an error return leaves that rectangle unchanged.
    AlignRect(&fitted);
    *rect = fitted;
    if (scale)
        *scale = static_cast<int32_t>(fitScale);
    return geometry;
}

// With a positive round value just a remainder of 3 moves up: 7 becomes 8, while 5 and 6 become 4.
// Otherwise values go down, also below zero, so -1 becomes -4. A count of zero or less changes
// nothing.
void QuellarMediaOps::AlignPoints(Point* points, int32_t count, int32_t round)
{
    if (!points)
        return;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t* word : {&points[i].x, &points[i].y}) {
            // Widened first, as adding 1 to the largest int32 would overflow.
            const int64_t v = round > 0 ? int64_t(*word) + 1 : *word;
            *word = Wrap32(v & ~int64_t(3));
        }
    }
}

// The corner is aligned first and the extent is measured from the new corner, so that the size
// also becomes a multiple of 4. {5, 7, 22, 30} gets the corner (4, 8) and the extent 18 by 22, cut
// to 16 by 20, and ends as {4, 8, 20, 28}.
void QuellarMediaOps::AlignRect(Rect* rect)
{
    if (!rect)
        return;
    Point corner {rect->left, rect->top};
    AlignPoints(&corner, 1, 1);
    Point extent {Wrap32(int64_t(rect->right) - corner.x), Wrap32(int64_t(rect->bottom) - corner.y)};
    AlignPoints(&extent, 1, -1);
    rect->left = corner.x;
    rect->top = corner.y;
    rect->right = Wrap32(int64_t(corner.x) + extent.x);
    rect->bottom = Wrap32(int64_t(corner.y) + extent.y);
}

// ---- FOURCCs and GUIDs -------------------------------------------------------------------

uint32_t QuellarMediaOps::UpperFourCC(uint32_t fourcc)
{
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = (fourcc >> (8 * i)) & 0xFF;
        // Just the ASCII letters are changed, independent of locale; digits, spaces and other
        // bytes pass through.
        if (byte >= 'a' && byte <= 'z')
            byte -= 'a' - 'A';
        result |= byte << (8 * i);
    }
    return result;
}

Guid* QuellarMediaOps::FourCCToGuid(Guid* out, uint32_t fourcc)
{
    // A null output is allowed and is returned as null.
    if (out)
        *out = FourCCGuid(fourcc);
    return out;
}

uint32_t QuellarMediaOps::GuidToFourCC(Guid guid)
{
    // The first GUID field is a code only if the rest of the GUID has the FOURCC form, so that is
    // tested first.
    return HasFourCCTail(guid) ? guid.Data1() : 0;
}

// ---- type objects ------------------------------------------------------------------------

uint32_t QuellarMediaOps::GetSampleBufferSize(MediaFormatInterface* type)
{
    // The holder is declared at function level so that it stays in scope for as long as the record
    // pointer is read.
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    if (!record)
        return 0;
    const uint8_t* header = nullptr;
    if (GetVideoFormatRecord(&header, record, nullptr) >= 0) {
        // Depths below 8 bits count as 8. Rows are padded to 4 bytes: 24 bits at a width of 641
        // make 1923 bytes, padded to 1924, and 480 rows then need 923520. The image size in the
        // header is used if it is larger.
        const int64_t bits = std::max<int64_t>(LE::U16(header + Bih::BitCount), 8);
        const int64_t rowBytes = (bits * LE::I32(header + Bih::Width) / 8 + 3) / 4 * 4;
        // Up to 2^44 bytes a row times 2^31 rows: the product needs more than 64 bits.
        const __int128 size = std::max<__int128>(LE::U32(header + Bih::SizeImage),
            static_cast<__int128>(rowBytes) * Abs64(LE::I32(header + Bih::Height)));
        // A size beyond 32 bits is reported as 0 instead of being truncated to a small but
        // plausible number. A computed size of zero goes on to the next source of information.
        if (size > 0xFFFFFFFFll)
            return 0;
        if (size > 0)
            return static_cast<uint32_t>(size);
    }
    const uint8_t* wave = nullptr;
    if (GetWaveFormat(&wave, record) >= 0) {
        const uint64_t blockAlign = LE::U16(wave + Wfx::BlockAlign);
        // The size starts as one block, or as the record's sample size when no block alignment is
        // given, and is raised to the wanted amount below.
        uint64_t size = blockAlign != 0 ? blockAlign : record->lSampleSize;
        uint64_t wanted;
        if (record->subtype == MediaGuids::SubtypePCM) {
            // Two seconds of samples: 4 bytes a block at 44100 Hz give 352800 bytes.
            wanted = blockAlign * LE::U32(wave + Wfx::SamplesPerSec) * 2;
        } else {
            // The order of the integer divisions matters, as the first one truncates. Two channels
            // at 44100 Hz give 88200, then 256 after the division by 344, and 49152 in the end.
            wanted = uint64_t(LE::U16(wave + Wfx::Channels)) * LE::U32(wave + Wfx::SamplesPerSec) / 344 * 49152 / 256;
            // Rounded up to whole blocks: 49152 with blocks of 1152 bytes becomes 43 blocks, or
            // 49536.
            if (blockAlign != 0)
                wanted = (wanted + blockAlign - 1) / blockAlign * blockAlign;
        }
        // Also covers a size taken from the record, which is raised to a multiple of itself. The
        // test for at least 1 prevents a division by zero.
        if (size >= 1 && size < wanted)
            size = (wanted + size - 1) / size * size;
        if (size > 0xFFFFFFFFull)
            return 0;
        if (size != 0)
            return static_cast<uint32_t>(size);
    }
    return record->lSampleSize;
}

uint32_t QuellarMediaOps::GetBitRate(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    if (!record)
        return 0;
    uint32_t bitRate = 0;
    // Once a bitmap header is found its rate is final, even if it is 0; the wave format is then
    // not tried.
    if (GetBitmapHeader(nullptr, record, nullptr, &bitRate) >= 0)
        return bitRate;
    const uint8_t* wave = nullptr;
    if (GetWaveFormat(&wave, record) >= 0) {
        // The header holds bytes per second, so 176400 becomes 1411200 bits. The product is 64-bit
        // to let the range test see an overflow.
        const uint64_t bits = uint64_t(LE::U32(wave + Wfx::AvgBytesPerSec)) * 8;
        return bits <= 0xFFFFFFFFull ? static_cast<uint32_t>(bits) : 0;
    }
    return 0;
}

int32_t QuellarMediaOps::GetFrameRate(int32_t* out, MediaFormatInterface* type)
{
    int32_t rate = 0;
    VideoFormatRecord format;
    if (VideoFormatRecordOf(type, &format) >= 0) {
        // The frame time is in units of 100 ns and is cut to whole milliseconds, which makes the
        // rate coarse: 400000 gives 40 ms and 6400, exactly 25.0, but 333667 gives 33 ms and 7757,
        // about 30.3. Times under 1 ms leave the rate at 0.
        const int64_t ms = format.avgTimePerFrame / 10000;
        if (ms >= 1)
            rate = static_cast<int32_t>(256000 / ms);
    }
    if (out)
        *out = rate;
    return rate;
}

QuellarPtr<QuellarGUID>& QuellarMediaOps::GetSubtypeObject(QuellarPtr<QuellarGUID>& out, MediaFormatInterface* type)
{
    out = nullptr;
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    if (!record)
        return out;
    CreateInstance(out);
    // Creation can leave the pointer null, and the caller then gets that null back.
    if (out)
        out->Set(record->subtype.bytes);
    return out;
}

int32_t QuellarMediaOps::ClassifyType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    if (!record)
        return 0;
    if (record->majortype == MediaGuids::MajorVideo)
        return 1;
    if (record->majortype == MediaGuids::MajorAudio)
        return 2;
    return record->majortype == MediaGuids::MajorText ? 3 : 0;
}

ResultCode QuellarMediaOps::GetTypeGuids(MediaFormatInterface* type, Guid* major, Guid* subtype)
{
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    // Without a record both outputs receive the null GUID, so the caller does not read stale
    // values after a failure.
    if (major)
        *major = record ? record->majortype : MediaGuids::Null;
    if (subtype)
        *subtype = record ? record->subtype : MediaGuids::Null;
    return record ? Result::Ok : Result::Failed;
}

// ---- stage connection --------------------------------------------------------------------

ResultCode QuellarMediaOps::SetSourceOutputType(MediaOutputConnectInterface* source, MediaFormatInterface* type)
{
    // A stage reaches its output-type view by query; every stage answers it.
    auto output = QueryAs<MediaOutputTypeInterface>(source);
    if (!output)
        return Result::Ok;
    // A source that does not implement the call has no objection to the type, so this counts as
    // success like a missing interface.
    const ResultCode result = output->SetOutputType(type);
    return result == Result::NotImplemented ? Result::Ok : result;
}

ResultCode QuellarMediaOps::ConnectThrough(MediaFormatInterface* type, MediaReceiverInterface* receiver,
    MediaOutputConnectInterface* source)
{
    // The source goes first, and the receiver is not asked if it refuses. A refusal by the
    // receiver does not reset the type already set on the source.
    const ResultCode result = SetSourceOutputType(source, type);
    if (result < 0)
        return result;
    return receiver->SetInputType(type);
}

// Tries the receiver's preferred type, then its decoded type, then the type as given. The first
// two replace the given type with another one and need a source that can be switched to it.
ResultCode QuellarMediaOps::ConnectWithType(MediaFormatInterface* type, MediaReceiverInterface* receiver,
    MediaOutputConnectInterface* source)
{
    if (!type || !receiver)
        return Result::Failed;
    if (source) {
        if (auto preferring = QueryAs<PreferredMediaTypeInterface>(receiver)) {
            QuellarPtr<MediaFormatInterface> preferred;
            // A preferred type is binding: its result is returned even if it is a failure, and the
            // later attempts are not made.
            if (preferring->GetPreferredType(preferred, type))
                return ConnectThrough(preferred.get(), receiver, source);
        }
        if (auto decoding = QueryAs<DirectShowTypeInterface>(receiver)) {
            QuellarPtr<MediaFormatInterface> decoded;
            // Unlike the preferred type, a decoded type that is refused is dropped, and the given
            // type is tried next.
            if (decoding->GetDecodedType(decoded, type) && ConnectThrough(decoded.get(), receiver, source) >= 0)
                return Result::Ok;
        }
    }
    // Here the receiver is asked before the source, the reverse of ConnectThrough, so a refused
    // type does not disturb the source's output type.
    const ResultCode result = receiver->SetInputType(type);
    if (result < 0 || !source)
        return result;
    return SetSourceOutputType(source, type);
}

ResultCode QuellarMediaOps::ConnectWithOfferedTypes(MediaOutputConnectInterface* source,
    MediaReceiverInterface* receiver, QuellarPtr<MediaFormatInterface>* chosen)
{
    if (chosen)
        *chosen = nullptr;
    if (!source || !receiver)
        return Result::Failed;
    auto output = QueryAs<MediaOutputTypeInterface>(source);
    QuellarPtr<QuellarSmartArray> offered;
    if (!output || !output->GetOutputTypes(offered))
        return Result::Failed;
    // Remains the answer when the list of offered types is empty.
    ResultCode result = Result::Failed;
    const int32_t count = static_cast<SmartCountInterface*>(offered.get())->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        offered->GetAt(element, i);
        auto type = QueryAs<MediaFormatInterface>(element);
        // The first type that connects ends the loop, so the order of the list is the order of
        // preference. An element without a format interface gives a null type, which
        // ConnectWithType fails, and the loop goes on. If none connects, the last error is
        // returned.
        result = ConnectWithType(type.get(), receiver, source);
        if (result >= 0) {
            if (chosen)
                *chosen = type;
            break;
        }
    }
    return result;
}

ResultCode QuellarMediaOps::ConnectStages(MediaOutputConnectInterface* source, MediaReceiverInterface* receiver,
    int32_t throughOutputPath, int32_t tryOfferedTypes, MediaFormatInterface* type, int32_t checkRenderFlags)
{
    if (!source || !receiver)
        return Result::Failed;
    ResultCode result;
    if (tryOfferedTypes) {
        result = ConnectWithOfferedTypes(source, receiver, nullptr);
    } else {
        // Without a type from the caller, the source's current output type is used. If that is
        // null too, ConnectWithType fails and nothing is connected.
        QuellarPtr<MediaFormatInterface> current(type);
        if (!current) {
            if (auto output = QueryAs<MediaOutputTypeInterface>(source))
                output->GetOutputType(current);
        }
        result = ConnectWithType(current.get(), receiver, source);
    }
    if (result < 0)
        return result;
    // This branch returns by itself, so the render flags are not checked for a connection through
    // an output path.
    if (throughOutputPath) {
        QuellarPtr<MediaReceiverInterface> path;
        if (!GetOutputPath(path, receiver))
            return Result::Failed;
        return source->ConnectOutput(path.get());
    }
    if (checkRenderFlags) {
        const ResultCode verdict = CheckRenderFlags(source, receiver);
        // Just negative verdicts stop the connection; the 1 for an undecided check passes.
        if (verdict < 0)
            return verdict;
    }
    return source->ConnectOutput(receiver);
}

QuellarPtr<MediaReceiverInterface>& QuellarMediaOps::GetOutputPath(QuellarPtr<MediaReceiverInterface>& out,
    MediaReceiverInterface* downstream)
{
    out = nullptr;
    if (!downstream)
        return out;
    // A downstream that already offers the path interface serves as its own path, and no new
    // object is put in between.
    if (auto own = QueryAs<MediaReceiverInterface>(downstream, MediaInterfaceIds::DestMediaAllocator)) {
        out = std::move(own);
        return out;
    }
    QuellarPtr<MediaReceiverInterface> allocator;
    CreateInstance(allocator, MediaInterfaceIds::DestMediaAllocator);
    auto attach = QueryAs<MediaOutputConnectInterface>(allocator);
    // The new allocator is handed out only after it has been linked to the downstream. If the link
    // fails, the local pointer lets go of it and the result stays null.
    if (attach && attach->ConnectOutput(downstream) >= 0)
        out = std::move(allocator);
    return out;
}

ResultCode QuellarMediaOps::CheckRenderFlags(InterfaceView* source, InterfaceView* target)
{
    if (!source || !target)
        return Result::Failed;
    auto flagsOf = QueryAs<RenderFlagsInterface>(target);
    auto checker = QueryAs<RenderFlagsCheckInterface>(source);
    // The check is optional on both sides, so a missing interface, unreadable flags or an
    // unimplemented check all give 1, not an error.
    if (!flagsOf || !checker)
        return 1;
    uint32_t flags = 0;
    if (flagsOf->GetRenderFlags(&flags) < 0)
        return 1;
    const ResultCode verdict = checker->CheckRenderFlags(flags);
    return verdict == Result::NotImplemented ? 1 : verdict;
}

// ---- text and byte forms -----------------------------------------------------------------

QuellarPtr<QuellarUString>& QuellarMediaOps::Describe(QuellarPtr<QuellarUString>& out, MediaFormatInterface* type)
{
    out = nullptr;
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    QuellarUStringBuilder text;
    // A 24-bit uncompressed picture at 25 frames per second and without a bit rate reads
    // "BitCount: 24 BIH <RGB > 640x480 (25.0 FPS)", provided that the optional parts below are
    // absent.
    text.Init();
    VideoFormatRecord format;
    const uint8_t* wave = nullptr;
    if (record && GetVideoFormatRecord(nullptr, record, &format) >= 0) {
        if (format.compression == 0)
            text.AppendFormat(u"BitCount: %d ", format.bitCount);
        text.AppendFormat(u"BIH <");
        // Compression 0 would print as four zero characters, so a readable code takes its place.
        AppendFourCC(text, format.compression == 0 ? FourCC("RGB ") : format.compression);
        text.AppendFormat(u"> %dx%d", format.width, format.height);
        // The aspect is left out when it equals the picture size, as it would add nothing. The
        // height is compared without its sign.
        if (format.aspectX != 0 && format.aspectY != 0
            && !(format.aspectX == format.width && format.aspectY == ClampAbs(format.height)))
            text.AppendFormat(u" aspect: %dx%d", format.aspectX, format.aspectY);
        if (format.stride > 0)
            text.AppendFormat(u" pitch: %d", format.stride);
        const Rect& r = format.sourceRect;
        // An empty or inverted source rectangle is not printed.
        if (int64_t(r.right) - r.left > 0 && int64_t(r.bottom) - r.top > 0)
            text.AppendFormat(u" <%d, %d, %d, %d>", r.left, r.top, r.right, r.bottom);
    } else if (record && GetWaveFormat(&wave, record) >= 0) {
        const uint16_t tag = LE::U16(wave + Wfx::FormatTag);
        // A tag of 0 identifies nothing, so the code is taken from the first field of the subtype
        // instead.
        if (tag != 0) {
            text.AppendFormat(u"WAVE <0x%x> ", uint32_t(tag));
        } else {
            text.AppendFormat(u"WAVE FOURCC <");
            AppendFourCC(text, record->subtype.Data1());
            text.AppendFormat(u"> ");
        }
        text.AppendFormat(u"%ux%ux%u", uint32_t(LE::U16(wave + Wfx::Channels)), LE::U32(wave + Wfx::SamplesPerSec),
            uint32_t(LE::U16(wave + Wfx::BitsPerSample)));
    } else {
        text.AppendFormat(u"Unknown type");
    }
    // Without a record both rates are skipped, so the text ends after "Unknown type".
    if (const uint32_t bitRate = record ? GetBitRate(type) : 0; bitRate > 0) {
        QuellarPtr<QuellarUString> rateText;
        if (auto converter = Create<ToStringConverterInterface>())
            converter->RateText(rateText, bitRate);
        text.AppendFormat(u" (");
        // The converter is optional; without its text the plain number is printed.
        if (rateText)
            text.AppendUString(rateText.get());
        else
            text.AppendUInt(bitRate);
        text.AppendFormat(u")");
    }
    if (const int32_t f = record ? GetFrameRate(nullptr, type) : 0; f > 0)
        text.AppendFormat(u" (%d.%d FPS)", f / 256, f * 10 / 256 - f / 256 * 10);
    text.ToUString(out);
    return out;
}

QuellarPtr<DataBufferInterface>& QuellarMediaOps::SerializeMediaType(QuellarPtr<DataBufferInterface>& out,
    MediaFormatInterface* type)
{
    out = nullptr;
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    if (!record)
        return out;
    // A missing block counts as length 0 whatever cbFormat says, so that the stored length matches
    // the bytes that follow.
    const uint32_t blockSize = record->pbFormat ? record->cbFormat : 0;
    // Summed in 64 bits because cbFormat can be close to 2^32, while the buffer takes an int32
    // size.
    const uint64_t total = uint64_t(kSerializedTypeHeader) + blockSize;
    if (total > uint64_t(kInt32Max))
        return out;
    QuellarPtr<DataBufferInterface> buffer;
    CreateInstance(buffer);
    // The size is read back and the data pointer tested before the first write, since the writes
    // below rely on the full length.
    if (!buffer || buffer->SetSize(static_cast<int32_t>(total)) < 0
        || buffer->GetDataSize() != static_cast<int32_t>(total) || !buffer->GetData())
        return out;
    uint8_t* bytes = buffer->GetData();
    // Three GUIDs at 0, 16 and 32, four 32-bit fields from 48, then the block at 64.
    // DeserializeMediaType reads the same offsets, so both must change together. A block of 88
    // bytes gives 152 bytes in all.
    LE::PutGuid(bytes, record->majortype);
    LE::PutGuid(bytes + 16, record->subtype);
    LE::PutGuid(bytes + 32, record->formattype);
    LE::Put32(bytes + 48, static_cast<uint32_t>(record->bFixedSizeSamples));
    LE::Put32(bytes + 52, static_cast<uint32_t>(record->bTemporalCompression));
    LE::Put32(bytes + 56, record->lSampleSize);
    LE::Put32(bytes + 60, blockSize);
    if (blockSize)
        std::memcpy(bytes + kSerializedTypeHeader, record->pbFormat, blockSize);
    out = std::move(buffer);
    return out;
}

QuellarPtr<MediaTypeInterface>& QuellarMediaOps::DeserializeMediaType(QuellarPtr<MediaTypeInterface>& out,
    DataBufferInterface* buffer)
{
    out = nullptr;
    if (!buffer)
        return out;
    const int32_t size = buffer->GetDataSize();
    const uint8_t* bytes = buffer->GetData();
    // The fixed part must be complete before any field is read from it.
    if (size < int32_t(kSerializedTypeHeader) || !bytes)
        return out;
    // Zeroed so that the block pointer is null when the stored length is 0.
    MediaTypeRecord record {};
    record.majortype = LE::GuidAt(bytes);
    record.subtype = LE::GuidAt(bytes + 16);
    record.formattype = LE::GuidAt(bytes + 32);
    record.bFixedSizeSamples = LE::I32(bytes + 48);
    record.bTemporalCompression = LE::I32(bytes + 52);
    record.lSampleSize = LE::U32(bytes + 56);
    record.cbFormat = LE::U32(bytes + 60);
    // In 64 bits: a block size near 2^32 would otherwise wrap past the size test.
    if (uint64_t(kSerializedTypeHeader) + record.cbFormat > uint64_t(size))
        return out;
    // The block pointer leads into the caller's buffer and no copy is made here, so the buffer
    // must stay unchanged until Make returns. The cast is needed because the record's field is not
    // const.
    if (record.cbFormat != 0)
        record.pbFormat = const_cast<uint8_t*>(bytes + kSerializedTypeHeader);
    return MediaTypeObject::Make(out, &record);
}

QuellarPtr<MediaTypeInterface>& QuellarMediaOps::WithRates(QuellarPtr<MediaTypeInterface>& out,
    MediaFormatInterface* type, int32_t bitRate, const int32_t* frameRate)
{
    out = nullptr;
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    // Starts zeroed because the failure path below passes it to FreeMediaType even if no copy was
    // made.
    MediaTypeRecord copy {};
    if (!record || CopyMediaType(&copy, record) < 0) {
        FreeMediaType(&copy);
        return out;
    }
    const uint8_t* wave = nullptr;
    // Rates are patched straight into the copied block, after the parser has accepted it. A type
    // that is neither video nor audio leaves the result null.
    if (GetBitmapHeader(nullptr, &copy, nullptr, nullptr) >= 0) {
        // A negative bit rate keeps the stored one, while 0 is written as a value.
        if (bitRate >= 0)
            LE::Put32(copy.pbFormat + Vih::BitRate, static_cast<uint32_t>(bitRate));
        // The inverse of the frame rate, in units of 100 ns: 6400 gives 400000. A rate of 0 stores
        // 0 and avoids the division; a null pointer or a negative rate keeps the stored time.
        if (frameRate && *frameRate >= 0)
            LE::Put64(copy.pbFormat + Vih::AvgTimePerFrame, *frameRate ? 2560000000ll / *frameRate : 0);
        MediaTypeObject::Make(out, &copy);
    } else if (GetWaveFormat(&wave, &copy) >= 0) {
        // The wave header counts bytes, so 128000 bits per second are stored as 16000.
        LE::Put32(copy.pbFormat + Wfx::AvgBytesPerSec, static_cast<uint32_t>(bitRate / 8));
        MediaTypeObject::Make(out, &copy);
    }
    // The copy is released here after both branches, so the new object must not depend on its
    // block.
    FreeMediaType(&copy);
    return out;
}

} // namespace quellar
