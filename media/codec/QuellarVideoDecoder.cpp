/*
 * Turns coded pictures into padded frames borrowed from the output path and sends them on in
 * display order. OnSetInputType opens or resizes the codec and lays out picture_, and a nonzero
 * codecFourcc_ then lets ProcessPicture work. ProcessPicture classifies each sample and passes it
 * to ProcessReference or ProcessBidirectional. Two reference slots, each with its time and flags,
 * carry the state between calls: a new reference is decoded into the older slot, and the slots are
 * then swapped. For input I0 P3 B1 B2 P6 the output is I0 at once, B1, B2, then P3 when P6
 * arrives, while P6 is held.
 */
#include "media/codec/QuellarVideoDecoder.h"

#include "kernel/services/Create.h"
#include "media/types/PictureGeometry.h"

#include <cstdlib>

namespace quellar {

namespace {

// Rounds up to whole 16-sample blocks: 1080 gives 1095 / 16 * 16 = 1088, and 1920 stays 1920. The
// value must not be negative.
int64_t RoundUp16(int64_t value)
{
    return (value + 15) / 16 * 16;
}

} // namespace

QuellarVideoDecoder::QuellarVideoDecoder(const char* className)
    : MediaCodecBaseOf(className)
    , DropAdvisorTargetInterface(ownRefBlock())
    , TypeChangeInterface(ownRefBlock())
{
}

InterfaceView* QuellarVideoDecoder::QueryInterface(InterfaceId id)
{
    if (id == DropAdvisorTargetInterface::kId)
        return static_cast<DropAdvisorTargetInterface*>(this);
    if (id == TypeChangeInterface::kId)
        return static_cast<TypeChangeInterface*>(this);
    return MediaCodecBaseOf::QueryInterface(id);
}

ResultCode QuellarVideoDecoder::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    // Starts with the new advisor and holds the old one after the swap. Being declared before the
    // guard, it releases the old one after unlocking. Null removes the advisor.
    QuellarPtr<FrameDropAdvisorInterface> previous(advisor);
    ObjectLock guard(lock());
    std::swap(previous, dropAdvisor_);
    return Result::Ok;
}

ResultCode QuellarVideoDecoder::Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    return ProcessPicture(data, size, start, flags);
}

// Needs the lock held, since the frames are only queued for release. The saved flags may stay,
// because they are read only beside a held reference.
void QuellarVideoDecoder::ForgetReferences()
{
    ReleaseAfterUnlock(olderRef_);
    ReleaseAfterUnlock(newerRef_);
    olderTime_ = NoMediaTime;
    newerTime_ = NoMediaTime;
    // Whether the newer reference was shown describes a picture that is gone now.
    newestDelivered_ = 0;
    catchUp_.Reset();
}

ResultCode QuellarVideoDecoder::OnFlush()
{
    MediaCodecBaseOf::OnFlush();
    // The next reference picture is shown at once and marked as a boundary, as at the start of a
    // stream.
    firstPicture_ = 1;
    newestDelivered_ = 0;
    ForgetReferences();
    return Result::Ok;
}

ResultCode QuellarVideoDecoder::OnDisconnect()
{
    // Makes ProcessPicture answer NotConfigured until a type is configured again.
    codecFourcc_ = 0;
    // The references are buffers of the output path being let go; nothing can use them again.
    ForgetReferences();
    MediaCodecBaseOf::OnDisconnect();
    return Result::Ok;
}

ResultCode QuellarVideoDecoder::OnSetInputType(MediaFormatInterface* type)
{
    if (!type)
        return Result::InvalidArgument;
    ResultCode result = Result::Failed;
    QuellarPtr<MediaTypeInterface> mediaType;
    if (dsTypeConstructor())
        dsTypeConstructor()->ToMediaType(mediaType, type);
    VideoFormatRecord format {};
    const uint8_t* header = nullptr;
    if (mediaType && mediaOps()->GetVideoFormatRecord(&header, mediaType->GetRecord(), &format) >= 0)
        result = Configure(format);
    else
        codecFourcc_ = 0;
    // Also done after success: the held frames belong to the previous type and may have another
    // size or layout.
    ForgetReferences();
    return result;
}

ResultCode QuellarVideoDecoder::Configure(const VideoFormatRecord& format)
{
    const bool wasConfigured = codecFourcc_ != 0;
    const uint32_t previousFourcc = codecFourcc_;
    const int32_t width = format.width;
    const int64_t absHeight = std::llabs(static_cast<int64_t>(format.height));
    // Compared before picture_ is overwritten below. picture_ keeps the visible size, not the
    // padded one, so a 1080-line stream matches 1080 here. The height is widened before its sign
    // is dropped, so the smallest 32-bit value does not overflow.
    const bool sameSize = width == picture_.width && absHeight == picture_.height;
    // Cleared first, so an early return leaves the decoder unconfigured.
    codecFourcc_ = 0;
    if (!CheckPictureSize(static_cast<MediaDecoderInterface*>(this), width, format.height))
        return Result::Failed;
    const auto height = static_cast<int32_t>(absHeight);
    ResultCode result = mediaOps()->FillPictureSimple(&picture_, width, height, format.aspectX, format.aspectY,
        format.orientation, 0);
    if (result < 0)
        return result;
    const uint32_t fourcc = mediaOps()->UpperFourCC(format.compression);

    // The open codec is kept when the code and size are unchanged, or when the code is unchanged
    // and ResizeCodec accepts the new size. Otherwise it is closed and opened again.
    bool reopen = true;
    if (wasConfigured && previousFourcc == fourcc)
        reopen = !sameSize && ResizeCodec(width, height) < 0;
    if (reopen) {
        // Also reached on the first configuration, so CloseCodec must cope with nothing being
        // open. reorder_ is reset before OpenCodec because OpenCodec may set it to 0 through
        // SetReorder.
        CloseCodec();
        reorder_ = 1;
        result = OpenCodec(width, height, fourcc);
    }
    if (result >= 0)
        result = SetupPaddedFrame(&picture_, width, height);
    if (result < 0)
        return result;
    codecFourcc_ = fourcc;
    QuellarPtr<MediaFormatInterface> output;
    MakeOutputType(output);
    return MediaCodecBaseOf::OnSetInputType(output.get());
}

ResultCode QuellarVideoDecoder::SetupPaddedFrame(VideoPictureRecord* record, int32_t width, int32_t height)
{
    if (!record)
        return Result::Failed;
    const int64_t border = GetBorder();
    // A size a stream header gives on the way: the same limits as the type's.
    if (border < 0 || height < 0 || !CheckPictureSize(static_cast<MediaDecoderInterface*>(this), width, height))
        return Result::Failed;
    // With a border of 32, a 1920x1080 picture is laid out as 1984x1152: 64 + 1920 by 64 + 1088.
    // The border leaves room around the picture on all four sides.
    const int64_t paddedWidth = 2 * border + RoundUp16(width);
    const int64_t paddedHeight = 2 * border + RoundUp16(height);
    const ResultCode result = mediaOps()->FillPictureSimple(record, static_cast<int32_t>(paddedWidth),
        static_cast<int32_t>(paddedHeight), record->aspectX, record->aspectY, record->orientation, 0);
    if (result < 0)
        return result;
    // Distance from the start of a plane to its first visible sample: border rows down and border
    // samples across. With a pitch of 1984 and a border of 32 that is 1985 * 32 = 63520; chroma
    // uses half the border, so a pitch of 992 gives 993 * 16 = 15888.
    const int64_t lumaOffset = (int64_t(record->yPitch) + 1) * border;
    const int64_t chromaOffset = (int64_t(record->chromaPitch) + 1) * (border / 2);
    // Offsets are measured from the first visible luma sample, which is where a delivered
    // picture starts.
    record->uOffset = static_cast<int32_t>(record->uOffset + chromaOffset - lumaOffset);
    record->vOffset = static_cast<int32_t>(record->vOffset + chromaOffset - lumaOffset);
    // The record shows the visible size again, while its pitches and frameSize still describe the
    // padded buffer. AcquireFrame and DeliverFrame rely on that.
    record->width = width;
    record->height = height;
    // The offset is taken off twice, once for the padding before the first visible sample and once
    // for the same amount at the end of the plane.
    record->ySize = static_cast<int32_t>(record->ySize - 2 * lumaOffset);
    record->chromaSize = static_cast<int32_t>(record->chromaSize - 2 * chromaOffset);
    return result;
}

ResultCode QuellarVideoDecoder::RelayOut(int32_t width, int32_t height)
{
    const ResultCode result = SetupPaddedFrame(&picture_, width, height);
    if (result < 0)
        return result;
    QuellarPtr<MediaFormatInterface> output;
    MakeOutputType(output);
    return MediaCodecBaseOf::OnSetInputType(output.get());
}

QuellarPtr<MediaFormatInterface>& QuellarVideoDecoder::MakeOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    QuellarPtr<VideoFormatInterface> description;
    if (mediaTypeConstructor())
        mediaTypeConstructor()->NewVideoFormat(description, &picture_);
    out = std::move(description);
    return out;
}

ResultCode QuellarVideoDecoder::ApplyOutputType(MediaFormatInterface* type)
{
    if (!type)
        return Result::InvalidArgument;
    if (codecFourcc_ == 0)
        return Result::NotConfigured;
    QuellarPtr<VideoFormatInterface> description;
    if (mediaTypeConstructor())
        mediaTypeConstructor()->GetVideoFormat(description, type);
    const VideoPictureRecord* offered = description ? description->GetRecord() : nullptr;
    if (!offered)
        return Result::Failed;
    const VideoPictureRecord& own = picture_;
    // Frames are decoded and held in the present layout, so an offered type may differ only in
    // fields not compared here, such as the aspect ratio. picture_ then takes those over.
    if (offered->kind != own.kind || offered->width != own.width || offered->height != own.height
        || offered->yPitch != own.yPitch || offered->chromaPitch != own.chromaPitch
        || offered->uOffset != own.uOffset || offered->vOffset != own.vOffset
        || offered->frameSize != own.frameSize || offered->ySize != own.ySize
        || offered->chromaSize != own.chromaSize)
        return Result::NotOfThisKind;
    picture_ = *offered;
    return Result::Ok;
}

QuellarVideoDecoder::SamplePtr QuellarVideoDecoder::AcquireFrame(Ticks start)
{
    QuellarPtr<> buffer;
    // start is this method's own copy, so a time written by the lender does not reach the caller.
    // Callers treat an empty result as a dropped picture and still return Ok.
    if (ForwardRequest(buffer, GetFrameSize(), &start, nullptr) < 0)
        return {};
    SamplePtr frame = QueryAs<MediaSampleInterface>(buffer);
    if (!frame || !frame->GetBufferStart())
        return {};
    return frame;
}

ResultCode QuellarVideoDecoder::DeliverFrame(SamplePtr frame, Ticks start, uint32_t flags)
{
    const int32_t offset = LumaOffset();
    // The size counts from the first visible sample to the end of the buffer: 3428352 bytes with
    // an offset of 63520 leave 3364832. frame is held by value, so the buffer outlives a flush
    // that happens while the lock is free.
    const ResultCode result = DeliverOutput(frame->GetBufferStart() + offset, picture_.frameSize - offset, start,
        flags);
    ReleaseAfterUnlock(frame);
    return result;
}

ResultCode QuellarVideoDecoder::ProcessPicture(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    if (codecFourcc_ == 0)
        return Result::NotConfigured;
    // Pictures after a gap cannot build on those before it, so decoding starts over, and held
    // pictures take the releasing sample's time until a bidirectional picture shows otherwise.
    if (flags & SampleFlags::Discontinuity) {
        firstPicture_ = 1;
        newestDelivered_ = 0;
        ForgetReferences();
        olderFlags_ = 0;
        newerFlags_ = 0;
        useCurrentTime_ = 1;
    }
    if (!data && (flags & SampleFlags::EndOfStream)) {
        if (newerRef_ && !newestDelivered_) {
            // The held picture is the stream's last: it leaves as a picture of its own, which a
            // handler shows, since a sample marked as the end only ends the stream there. The end
            // of a stream usually has no time: the picture then keeps its own.
            const bool ownTime = !useCurrentTime_ || (flags & SampleFlags::NoTime);
            const uint32_t pictureFlags = ownTime ? newerFlags_ : flags & ~SampleFlags::EndOfStream;
            DeliverFrame(newerRef_, ownTime ? newerTime_ : start,
                pictureFlags | SampleFlags::ReferencePicture | SampleFlags::Boundary);
            // A second end sample then takes the branch below instead of sending this picture as a
            // new one.
            newestDelivered_ = 1;
        } else if (newerRef_) {
            DeliverFrame(newerRef_, start, flags | SampleFlags::Boundary);
        }
        return DeliverOutput(nullptr, 0, start, flags);
    }
    if (size <= 0 || !data)
        return Result::Ok;
    const int32_t kind = ClassifyPicture(data, size);
    const bool coded = kind == PictureKind::Intra || kind == PictureKind::Predicted || kind == PictureKind::Bidirectional;
    if (coded && catchUp_.Skips(dropAdvisor_.get(), kind == PictureKind::Intra))
        return Result::Ok;
    if (kind == PictureKind::Bidirectional)
        return ProcessBidirectional(data, size, start, flags);
    if (kind != PictureKind::Intra && kind != PictureKind::Predicted)
        return Result::Ok;
    // After a start, flush or gap, predicted pictures are passed over until an intra picture has
    // supplied a reference.
    if (kind == PictureKind::Predicted && !newerRef_)
        return Result::Ok;
    return ProcessReference(kind, data, size, start, flags);
}

ResultCode QuellarVideoDecoder::ProcessBidirectional(const uint8_t* data, int32_t size, Ticks start,
    uint32_t flags)
{
    if (!olderRef_ || !newerRef_) {
        reorder_ = 1;
        return Result::Ok;
    }
    // In low-delay output the newer reference has already been shown, so a picture that belongs
    // before it comes too late. This one is dropped, and reorder_ = 1 makes later references wait.
    // Dropping is harmless to other pictures, because a bidirectional picture is not kept as a
    // reference.
    bool skip = reorder_ == 0;
    if (dropAdvisor_) {
        DropAdvice advice;
        dropAdvisor_->ShouldDrop(&advice);
        if (advice.drop > 0) {
            dropAdvisor_->OnDropped();
            skip = true;
        }
    }
    if (skip) {
        reorder_ = 1;
        return Result::Ok;
    }
    SamplePtr target = AcquireFrame(start);
    if (!target) {
        reorder_ = 1;
        return Result::Ok;
    }
    // The newer reference comes before the older one in the arguments, and any nonzero result
    // counts as failure.
    const ResultCode decoded = DecodePicture(data, size, target->GetBufferStart(), newerRef_->GetBufferStart(),
        olderRef_->GetBufferStart());
    if (decoded != 0) {
        reorder_ = 1;
        ReleaseAfterUnlock(target);
        return decoded;
    }
    // Tests whether sample times follow display order. With references at 0 and 120, a picture at
    // 40 lies between them, so held pictures keep their own times. With references at 0 and 40, a
    // picture at 80 lies outside, so times follow arrival and a held picture takes the time of the
    // sample that releases it.
    if (!(flags & SampleFlags::NoTime) && olderTime_ != NoMediaTime && newerTime_ != NoMediaTime)
        useCurrentTime_ = start < olderTime_ || start > newerTime_ ? 1 : 0;
    const ResultCode result = DeliverFrame(std::move(target), start, flags & ~SampleFlags::ReferencePicture);
    reorder_ = 1;
    return result;
}

ResultCode QuellarVideoDecoder::ProcessReference(int32_t kind, const uint8_t* data, int32_t size, Ticks start,
    uint32_t flags)
{
    // A new reference needs at most the newer one, so the older slot is free to take it. If no
    // frame is lent, newerRef_ stays usable and bidirectional pictures are skipped for want of an
    // older one.
    ReleaseAfterUnlock(olderRef_);
    olderTime_ = NoMediaTime;
    olderFlags_ = 0;
    olderRef_ = AcquireFrame(start);
    if (!olderRef_)
        return Result::Ok;
    olderTime_ = start;
    olderFlags_ = flags;

    uint8_t* target = olderRef_->GetBufferStart();
    // An intra picture needs no reference, so its own target fills both reference arguments.
    const ResultCode decoded = kind == PictureKind::Intra
        ? DecodePicture(data, size, target, target, target)
        : DecodePicture(data, size, target, newerRef_ ? newerRef_->GetBufferStart() : nullptr, nullptr);
    // Returning before the swap leaves newerRef_ and its time and flags as they were.
    if (decoded != 0)
        return decoded;

    // A held picture leaves either with the time of the sample that releases it or with its own.
    const auto timeOf = [&](Ticks own) { return useCurrentTime_ ? start : own; };
    const auto flagsOf = [&](uint32_t own) { return useCurrentTime_ ? flags : own; };
    ResultCode result = Result::Ok;
    if (firstPicture_) {
        result = DeliverFrame(olderRef_, timeOf(olderTime_),
            flagsOf(olderFlags_) | SampleFlags::ReferencePicture | SampleFlags::Boundary);
        newestDelivered_ = 1;
        firstPicture_ = 0;
    } else if (reorder_ == 0) {
        result = DeliverFrame(olderRef_, timeOf(olderTime_), flagsOf(olderFlags_) | SampleFlags::ReferencePicture);
        newestDelivered_ = 1;
    } else if (newerRef_) {
        // The held picture may already be out, as the first picture or through low-delay output,
        // and must not be shown twice. The flag is then cleared for the picture just decoded,
        // which becomes the held one.
        if (!newestDelivered_)
            result = DeliverFrame(newerRef_, timeOf(newerTime_), flagsOf(newerFlags_) | SampleFlags::ReferencePicture);
        newestDelivered_ = 0;
    }
    // Picture, time and flags must move together, or a held picture would leave with another one's
    // time.
    std::swap(olderRef_, newerRef_);
    std::swap(olderTime_, newerTime_);
    std::swap(olderFlags_, newerFlags_);
    return result;
}

} // namespace quellar
