/*
 * Copies frames plane by plane, optionally turned, and can skip what has not changed. A setup call
 * fills the plane slots from the front, one copier per plane with its own geometry, and CopyFrame
 * runs the filled slots in order. Unless a quarter turn is asked for, a plane with a shadow
 * remembers what it copied: the first copy writes everything, later ones write just the words that
 * differ. CopyFrameAgainst compares unturned planes with a picture the caller passes. When changes
 * alone are written, the destination must still hold the previous result.
 */
#include "mediaproc/scale/MediaFrameCopier.h"

#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/Create.h"
#include "media/types/MediaTypeInterfaces.h"
#include "mediaproc/scale/PlaneTurns.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quellar {

namespace {

uint32_t Load32(const uint8_t* at)
{
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

void Store32(uint8_t* at, uint32_t word)
{
    std::memcpy(at, &word, 4);
}

void CopyRow(const uint8_t* source, uint8_t* destination, int32_t width, bool mirrored)
{
    if (mirrored)
        std::reverse_copy(source, source + width, destination);
    else
        std::memcpy(destination, source, size_t(width));
}

// Writes the masked source words that differ from `reference`; with `update` the reference
// takes them too. A mirrored row is written in reverse byte order.
void ChangeCopyRow(const uint8_t* source, uint8_t* reference, bool update, uint8_t* destination, int32_t width,
    uint32_t mask, bool mirrored)
{
    const int32_t whole = width / 4 * 4;
    for (int32_t at = 0; at < whole; at += 4) {
        // Both sides are compared under the mask, so bits outside it never cause a write; a word
        // that is written has those bits as zero.
        const uint32_t value = Load32(source + at) & mask;
        if (value == (Load32(reference + at) & mask))
            continue;
        if (update)
            Store32(reference + at, value);
        // With width 10, word 0 lands at offset 6 with its bytes swapped, so source byte 0 ends at
        // offset 9.
        if (mirrored)
            Store32(destination + width - 4 - at, __builtin_bswap32(value));
        else
            Store32(destination + at, value);
    }
    // The bytes past the last whole word, each under its byte of the mask.
    for (int32_t at = whole; at < width; ++at) {
        // Tail byte 1 uses mask bits 8 to 15, the bits a little-endian word load gives that byte.
        const uint8_t byteMask = static_cast<uint8_t>(mask >> (8 * (at - whole)));
        const uint8_t value = source[at] & byteMask;
        if (value == (reference[at] & byteMask))
            continue;
        if (update)
            reference[at] = value;
        destination[mirrored ? width - 1 - at : at] = value;
    }
}

// Sizes from outside whose magnitudes can be taken.
bool Measurable(int32_t width, int32_t height)
{
    // INT32_MIN has no positive int32_t counterpart, so std::abs on it is undefined.
    return width >= 0 && height != INT32_MIN;
}

} // namespace

FramePlaneCopier::FramePlaneCopier(const Layout& layout, QuellarPtr<DataBufferInterface> shadow)
    : shadow_(std::move(shadow))
    , layout_(layout)
{
}

const uint8_t* FramePlaneCopier::SourceRow(const uint8_t* frame, int32_t row) const
{
    return frame + layout_.sourceOffset + RowOffset(layout_.sourceStride, row, std::abs(layout_.rows));
}

uint8_t* FramePlaneCopier::DestinationRow(uint8_t* frame, int32_t row, int32_t rows) const
{
    // A negative row count turns the destination's row order.
    return frame + layout_.destinationOffset
        + RowOffset(layout_.destinationStride, row, layout_.rows < 0 ? -rows : rows);
}

void FramePlaneCopier::ResetShadow()
{
    ScopedLock<QuellarLock> guard(lock_);
    shadowFilled_ = false;
}

ResultCode FramePlaneCopier::Copy(const uint8_t* source, uint8_t* destination)
{
    // No guard object is used here, so each return below has to unlock first.
    lock_.LockFast();
    const int32_t width = layout_.width, rows = std::abs(layout_.rows);
    const int32_t turn = Turn();
    if (width <= 0 || rows == 0) {
        lock_.Unlock();
        return Result::Ok;
    }
    // A quarter turn copies the whole plane: neither the shadow nor the mask takes part.
    if (turn % 2 == 1) {
        // The destination has `width` rows of `rows` bytes.
        uint8_t* first = DestinationRow(destination, 0, width);
        // The pitch is the distance between two row addresses, so it carries the row order in its
        // sign; a single row has no second address to measure.
        const int64_t destinationPitch = width > 1 ? DestinationRow(destination, 1, width) - first : 0;
        const uint8_t* top = SourceRow(source, 0);
        const int64_t sourcePitch = rows > 1 ? SourceRow(source, 1) - top : 0;
        if (turn == 1)
            TurnPlaneClockwise(top, sourcePitch, first, destinationPitch, width, rows);
        else
            TurnPlaneCounterClockwise(top, sourcePitch, first, destinationPitch, width, rows);
        lock_.Unlock();
        return Result::Ok;
    }
    const bool mirrored = turn == 2;
    // Rounded up to a multiple of 32: a width of 100 gives 131 / 32 * 32 = 128.
    const int32_t shadowPitch = (width + 31) / 32 * 32;
    uint8_t* shadow = nullptr;
    if (shadow_) {
        if (!shadowFilled_ && shadow_->SetSize(shadowPitch * rows) < 0) {
            lock_.Unlock();
            return Result::Failed;
        }
        shadow = shadow_->GetData();
    }
    // Rows that follow each other without gaps on both sides move in one block.
    const int64_t sourcePitch = rows > 1 ? SourceRow(source, 1) - SourceRow(source, 0) : width;
    const int64_t destinationPitch
        = rows > 1 ? DestinationRow(destination, 1, rows) - DestinationRow(destination, 0, rows) : width;
    // Opposite row orders give pitches of opposite sign and fail this test, as do padded rows.
    if (!shadow && !mirrored && sourcePitch == width && destinationPitch == width) {
        std::memcpy(DestinationRow(destination, 0, rows), SourceRow(source, 0), size_t(width) * size_t(rows));
        lock_.Unlock();
        return Result::Ok;
    }
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* from = SourceRow(source, y);
        // A half turn reverses the row order here and the bytes within each row in the copy
        // helpers.
        uint8_t* to = DestinationRow(destination, mirrored ? rows - 1 - y : y, rows);
        uint8_t* kept = shadow ? shadow + int64_t(y) * shadowPitch : nullptr;
        if (kept && shadowFilled_) {
            ChangeCopyRow(from, kept, true, to, width, layout_.mask, mirrored);
            continue;
        }
        // The first pass ignores the mask and keeps the source row as it is; later passes mask
        // both sides before comparing.
        CopyRow(from, to, width, mirrored);
        if (kept)
            std::memcpy(kept, from, size_t(width));
    }
    // Set after the last row, so the shadow counts as filled only when every row is in it.
    shadowFilled_ = shadow != nullptr;
    lock_.Unlock();
    return Result::Ok;
}

ResultCode FramePlaneCopier::CopyAgainst(const uint8_t* source, const uint8_t* previous, uint8_t* destination)
{
    // Tested before locking, since Copy takes the lock itself. A turned plane leaves the previous
    // picture unread.
    if (Turn() != 0)
        return Copy(source, destination);
    lock_.LockFast();
    const int32_t rows = std::abs(layout_.rows);
    // ChangeCopyRow wants a writable reference, so each previous row goes into this scratch row;
    // max keeps a negative width from becoming a huge size.
    std::vector<uint8_t> reference(size_t(std::max(layout_.width, 0)));
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(reference.data(), SourceRow(previous, y), reference.size());
        ChangeCopyRow(SourceRow(source, y), reference.data(), false, DestinationRow(destination, y, rows),
            layout_.width, layout_.mask, false);
    }
    lock_.Unlock();
    return Result::Ok;
}

MediaFrameCopier::MediaFrameCopier()
    : MediaFrameCopierInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
{
}

InterfaceView* MediaFrameCopier::QueryInterface(InterfaceId id)
{
    if (id == MediaFrameCopierInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaFrameCopierInterface*>(this);
    return AnswerClassInfo(id);
}

bool MediaFrameCopier::AddPlaneLocked(const FramePlaneCopier::Layout& layout, bool wantShadow)
{
    QuellarPtr<DataBufferInterface> shadow;
    if (wantShadow && !(shadow = Create<DataBufferInterface>()))
        return false;
    // The first free slot is used, so call order decides the plane order. False comes back when
    // the slots are full or the allocation fails.
    for (auto& plane : planes_) {
        if (!plane) {
            plane.reset(new (std::nothrow) FramePlaneCopier(layout, std::move(shadow)));
            return plane != nullptr;
        }
    }
    return false;
}

ResultCode MediaFrameCopier::SetupPlane(int32_t sourceStride, int32_t destinationStride, int32_t width, int32_t rows,
    int32_t wantShadow, uint32_t mask, int32_t turn)
{
    ObjectLock guard(lock());
    // Old planes go before the sizes are checked, so a refused setup leaves nothing to copy and
    // CopyFrame fails.
    for (auto& plane : planes_)
        plane.reset();
    if (!Measurable(width, rows))
        return Result::Failed;
    return AddPlaneLocked({sourceStride, destinationStride, width, rows, 0, 0, mask, turn}, wantShadow != 0)
        ? Result::Ok
        : Result::Failed;
}

ResultCode MediaFrameCopier::SetupFromTypes(MediaFormatInterface* source, MediaFormatInterface* destination,
    int32_t wantShadow, uint32_t mask)
{
    ObjectLock guard(lock());
    for (auto& plane : planes_)
        plane.reset();
    if (!source || !destination || !ops_ || !typeConstructor_)
        return Result::Failed;
    // A quarter turn swaps the sides: 640x480 fits a 480x640 destination.
    auto sameSize = [](int32_t turn, int32_t w, int32_t h, int32_t dw, int32_t dh) {
        return turn % 2 == 0 ? w == dw && h == dh : w == dh && h == dw;
    };
    QuellarPtr<VideoFormatInterface> from, to;
    typeConstructor_->GetVideoFormat(from, source);
    typeConstructor_->GetVideoFormat(to, destination);
    const VideoPictureRecord* s = from ? from->GetRecord() : nullptr;
    const VideoPictureRecord* d = to ? to->GetRecord() : nullptr;
    if (s && d && s->kind == 1 && d->kind == 1) {
        if (!Measurable(s->width, s->height) || !Measurable(d->width, d->height))
            return Result::Failed;
        // Unsigned wrap-around makes the difference work modulo 4: from 3 to 0 gives 1.
        const int32_t turn = static_cast<int32_t>((uint32_t(d->orientation) - uint32_t(s->orientation)) & 3u);
        const int32_t w = s->width, h = std::abs(s->height);
        if (!sameSize(turn, w, h, d->width, std::abs(d->height)))
            return Result::Failed;
        // The caller's mask applies to the first plane; the two half-size planes compare all bits.
        // The chain stops at the first failure.
        const bool planes = AddPlaneLocked({s->yPitch, d->yPitch, w, h, 0, 0, mask, turn}, wantShadow != 0)
            && AddPlaneLocked({s->chromaPitch, d->chromaPitch, w / 2, h / 2, s->uOffset, d->uOffset, 0xFFFFFFFFu, turn},
                wantShadow != 0)
            && AddPlaneLocked({s->chromaPitch, d->chromaPitch, w / 2, h / 2, s->vOffset, d->vOffset, 0xFFFFFFFFu, turn},
                wantShadow != 0);
        if (!planes) {
            for (auto& plane : planes_)
                plane.reset();
            return Result::Failed;
        }
        return Result::Ok;
    }
    // Single-plane pictures: rows of width x bytes per pixel; a different row order flips.
    VideoFormatRecord a {}, b {};
    if (ops_->VideoFormatRecordOf(source, &a) < 0 || ops_->VideoFormatRecordOf(destination, &b) < 0 || a.bitCount <= 0
        || a.bitCount % 8 != 0 || a.bitCount != b.bitCount || !Measurable(a.width, a.height)
        || !Measurable(b.width, b.height))
        return Result::Failed;
    const int32_t turn = static_cast<int32_t>((uint32_t(b.orientation) - uint32_t(a.orientation)) & 3u);
    if (!sameSize(turn, a.width, std::abs(a.height), b.width, std::abs(b.height)))
        return Result::Failed;
    const int64_t rowBytes = int64_t(a.width) * (a.bitCount / 8);
    // The destination stride is checked against rowBytes only when rows stay rows; after a quarter
    // turn a destination row is as long as the plane is high.
    if (rowBytes > std::llabs(int64_t(a.stride)) || (turn % 2 == 0 && rowBytes > std::llabs(int64_t(b.stride))))
        return Result::Failed;
    // Heights of opposite sign become a negative count, which DestinationRow reads as a flip: 480
    // against -480 gives -480.
    const int32_t rows = (a.height > 0) != (b.height > 0) ? -std::abs(a.height) : std::abs(a.height);
    return AddPlaneLocked({a.stride, b.stride, static_cast<int32_t>(rowBytes), rows, 0, 0, mask, turn}, wantShadow != 0)
        ? Result::Ok
        : Result::Failed;
}

ResultCode MediaFrameCopier::ResetShadows()
{
    ObjectLock guard(lock());
    // Slots fill from the front, so an empty first one means nothing is set up.
    if (!planes_[0])
        return Result::Failed;
    for (auto& plane : planes_)
        if (plane)
            plane->ResetShadow();
    return Result::Ok;
}

ResultCode MediaFrameCopier::CopyFrame(const uint8_t* source, uint8_t* destination)
{
    lock().LockFast();
    ResultCode result = source && destination && planes_[0] ? Result::Ok : Result::Failed;
    // A failing plane stops the rest, while planes copied before it stay written.
    for (auto& plane : planes_)
        if (plane && result >= 0)
            result = plane->Copy(source, destination);
    lock().Unlock();
    return result;
}

ResultCode MediaFrameCopier::CopyFrameAgainst(const uint8_t* source, const uint8_t* previous, uint8_t* destination)
{
    lock().LockFast();
    ResultCode result = source && previous && destination && planes_[0] ? Result::Ok : Result::Failed;
    // The previous picture must share the source's layout, since its rows are found with the same
    // offsets and strides.
    for (auto& plane : planes_)
        if (plane && result >= 0)
            result = plane->CopyAgainst(source, previous, destination);
    lock().Unlock();
    return result;
}

} // namespace quellar
