/*
 * Connects the H.264 decoder core to the media codec base: it checks the input type, lays out
 * bordered 4:2:0 frames, feeds samples to the core and delivers the pictures that come back.
 * OnSetInputType creates the core and settles layout and output type before Decode can run. Decode
 * queues a sample's time and flags, steps the core unit by unit and delivers from ready_, which
 * PictureCallback fills during those steps. Buffers lent to the core stay referenced in held_
 * until it releases them. Changed settings are only marked as pending, and a later Decode hands
 * them to the core.
 */
#include "codecs/h264/QuellarH264Decoder.h"

#include "codecs/h264/H264StreamUtils.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaGuid.h"
#include "media/types/PictureGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kBorder = kH264BorderSize;
constexpr size_t kInitialHeldSlots = 18;

// Where the sequence header's size and bytes lie in the MPEG-1 and MPEG-2 video format blocks.
struct SequenceHeaderPlace {
    uint32_t sizeAt;
    uint32_t bytesAt;
};
// In both blocks a 4-byte start time code precedes the size. The MPEG-1 bytes follow the size
// directly, while MPEG-2 puts three 32-bit fields (profile, level, flags) in between, hence 20
// instead of 8.
constexpr SequenceHeaderPlace kMpeg1SequenceHeader { Vih::kHeaderAt + Bih::kSize + 4, Vih::kHeaderAt + Bih::kSize + 8 };
constexpr SequenceHeaderPlace kMpeg2SequenceHeader { Vih::kHeaderAt2 + Bih::kSize + 4, Vih::kHeaderAt2 + Bih::kSize + 20 };

// Expects a value that is not negative: 100 rounded to 16 gives 115 / 16 * 16 = 112.
int64_t RoundUp(int64_t value, int64_t to)
{
    return (value + to - 1) / to * to;
}

uint32_t BigEndian16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// The NAL unit type of a sample's first unit; -1 when the sample holds none.
int32_t FirstUnitType(const uint8_t* data, int32_t size, bool startCodes)
{
    // Without start codes the unit's header byte follows a 4-byte length.
    uint32_t at = 4;
    if (startCodes) {
        // The third byte of the code is 1 in the short form and 0 in the long one. When no code is
        // found the scan answers size, which puts `at` past the end and yields -1.
        const uint32_t code = H264StartCodeScan(data, static_cast<uint32_t>(size));
        at = code + (code + 2 < uint32_t(size) && data[code + 2] == 1 ? 3 : 4);
    }
    return at < uint32_t(size) ? data[at] & 0x1F : -1;
}

// A setting's value as an integer: a boxed integer or decimal text.
bool ReadInteger(const QuellarPtr<>& value, int32_t* out)
{
    if (const auto boxed = QueryAs<QuellarInt>(value)) {
        *out = boxed->Get();
        return true;
    }
    const auto text = QueryAs<QuellarUString>(value);
    // Ten characters, the sign included, keep the sum below far within 64 bits.
    if (!text || text->length() == 0 || text->length() > 10)
        return false;
    int64_t result = 0;
    int32_t at = 0;
    const bool negative = text->text()[0] == u'-';
    if (negative)
        ++at;
    // A lone minus sign is not a number.
    if (at == text->length())
        return false;
    for (; at < text->length(); ++at) {
        const char16_t unit = text->text()[at];
        if (unit < u'0' || unit > u'9')
            return false;
        result = result * 10 + (unit - u'0');
    }
    *out = static_cast<int32_t>(negative ? -result : result);
    return true;
}

// Takes the key's integer from the bank and removes the key; false when the bank lacks it.
bool TakeSetting(BankInterface* bank, const char16_t* name, int32_t* out)
{
    UStringPtr key;
    UString::FromLiteral(key, name);
    QuellarPtr<> value;
    if (!key || !bank->Get(value, key.get()))
        return false;
    // The key leaves the bank before its value is read, so a value that is no integer is used up
    // too and does not count as a leftover in ReadSettings.
    bank->Remove(key.get());
    return ReadInteger(value, out);
}

} // namespace

// Places the Y, U and V planes, each with its border, in one buffer. The members are written only
// after the size has passed, so a refused size leaves the layout as it was.
bool H264FrameLayout::Compute(int32_t width, int32_t height)
{
    // Within the picture limits every size below is a product of bounded values that fits 32 bits.
    if (height < 0 || !PictureSizeHeld(width, height))
        return false;
    const int64_t luma = RoundUp(int64_t(width) + 2 * kBorder, 16);
    const int64_t rows = RoundUp(int64_t(height) + 2 * kBorder, 16);
    const int64_t lumaPlane = luma * rows;
    const int64_t total = lumaPlane * 3 / 2;
    const int64_t chroma = luma / 2;
    // kBorder rows down and kBorder samples in lies the first luma sample of the picture. The
    // chroma planes have half the border in each direction.
    const int64_t offset = (luma + 1) * kBorder;
    const int64_t u = RoundUp(lumaPlane + (chroma + 1) * (kBorder / 2), 4);
    lumaStride = static_cast<int32_t>(luma);
    chromaStride = static_cast<int32_t>(chroma);
    this->rows = static_cast<int32_t>(rows);
    lumaOffset = static_cast<int32_t>(offset);
    // The chroma offsets count from the first luma sample of the picture, not from the buffer's
    // start; AllocatePicture adds lumaOffset back for the core.
    uOffset = static_cast<int32_t>(u - offset);
    vOffset = static_cast<int32_t>(u + chroma * rows / 2 - offset);
    // What remains from the first picture sample to the buffer's end, so frameSize + lumaOffset is
    // the whole allocation.
    frameSize = static_cast<int32_t>(total - offset);
    return true;
}

bool H264FrameLayout::Holds(int32_t codedWidth, int32_t codedHeight) const
{
    // Rows beyond the coded picture's are refused too: a format block's height would otherwise
    // size every picture of a small stream (a 32 x 32 stream asked for 302 MB a picture).
    const int64_t codedRows = int64_t(codedHeight) + 2 * kBorder;
    // The width must match the stride exactly, while the rows may exceed the coded need only by
    // the rounding to 16.
    return int64_t(codedWidth) + 2 * kBorder == lumaStride && codedRows <= rows && rows <= RoundUp(codedRows, 16);
}

QuellarH264Decoder::QuellarH264Decoder()
    : MediaCodecBaseOf(kClassName)
    , DecoderSettingsInterface(ownRefBlock())
    , QualityResourceInterface(ownRefBlock())
    , TypeChangeInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
{
    if (QuellarServices* services = ProcessServices())
        cpuFeatures_ = services->GetCpuFeatures();
}

QuellarH264Decoder::~QuellarH264Decoder()
{
    DestroyCore();
}

InterfaceView* QuellarH264Decoder::QueryInterface(InterfaceId id)
{
    switch (id) {
    case DecoderSettingsInterface::kId:
        return static_cast<DecoderSettingsInterface*>(this);
    case QualityResourceInterface::kId:
        return static_cast<QualityResourceInterface*>(this);
    case TypeChangeInterface::kId:
        return static_cast<TypeChangeInterface*>(this);
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    default:
        return MediaCodecBaseOf::QueryInterface(id);
    }
}

ResultCode QuellarH264Decoder::CreateCore()
{
    // The former core and its queued pictures go first, so nothing of the old stream can be
    // delivered as part of the new one.
    DestroyCore();
    core_.reset(H264CreateDecoder(cpuFeatures_));
    if (!core_)
        return Result::Failed;
    H264SetPictureCallback(core_.get(), this, &QuellarH264Decoder::PictureCallback);
    held_.assign(kInitialHeldSlots, nullptr);
    // A new core knows none of the options yet, even when the settings themselves have not
    // changed.
    optionsPending_ = true;
    return Result::Ok;
}

void QuellarH264Decoder::DestroyCore()
{
    // The core goes before the buffers it was lent. held_ is still complete at this point, should
    // the core release pictures while it closes.
    core_.reset();
    for (SamplePtr& sample : held_)
        ReleaseAfterUnlock(sample);
    held_.clear();
    ResetQueues();
}

// Times and pictures are matched by order alone, so the queues are emptied together; a time left
// behind would be given to a later picture.
void QuellarH264Decoder::ResetQueues()
{
    pending_ = {};
    times_.clear();
    for (SamplePtr& sample : ready_)
        ReleaseAfterUnlock(sample);
    ready_.clear();
}

ResultCode QuellarH264Decoder::OnSetInputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> mediaType;
    if (type && dsTypeConstructor())
        dsTypeConstructor()->ToMediaType(mediaType, type);
    const MediaTypeRecord* record = mediaType ? mediaType->GetRecord() : nullptr;
    if (!record || !(record->majortype == MediaGuids::MajorVideo) || !record->pbFormat)
        return Result::Failed;
    // The subtype decides how units are framed for the whole stream: H264 means start codes, AVC1
    // means length fields.
    const bool annexB = record->subtype == FourCCGuid(FourCC("H264"));
    if (!annexB && !(record->subtype == MediaGuids::SubtypeAVC1))
        return Result::Failed;
    const bool mpeg2 = record->formattype == MediaGuids::FormatMPEG2Video;
    const bool mpeg1 = record->formattype == MediaGuids::FormatMPEGVideo;
    if (!mpeg1 && !mpeg2 && !(record->formattype == MediaGuids::FormatVideoInfo))
        return Result::Failed;

    // From here on the former picture and layout are forgotten, even when the new type is refused
    // further down.
    picture_ = {};
    layout_ = {};
    startCodes_ = annexB;
    const uint8_t* header = nullptr;
    Size aspect {};
    if (mediaOps()->GetBitmapHeader(&header, record, &aspect, nullptr) < 0)
        return Result::Failed;
    ResultCode result = Result::Ok;
    if (mpeg1 || mpeg2) {
        // The block comes from the stream: its sequence header must lie inside it.
        const SequenceHeaderPlace place = mpeg2 ? kMpeg2SequenceHeader : kMpeg1SequenceHeader;
        const uint64_t blockSize = record->cbFormat;
        // bytesAt lies behind the size field, so this check also covers reading the length, and
        // the subtraction below cannot wrap.
        if (blockSize < place.bytesAt)
            return Result::Failed;
        const uint32_t length = LE::U32(record->pbFormat + place.sizeAt);
        if (length < 6 || length > blockSize - place.bytesAt)
            return Result::Failed;
        result = ParseSequenceHeader(record->pbFormat + place.bytesAt, length);
    } else {
        // A plain video info block carries no sequence header, so the core starts without
        // parameter sets and the first layout rests on the bitmap header alone.
        result = CreateCore();
    }
    if (result < 0)
        return Result::Failed;
    const int32_t width = LE::I32(header + Bih::Width);
    const int32_t height = LE::I32(header + Bih::Height);
    // A bitmap header may give a negative height for top-down rows, but the layout refuses one,
    // hence the absolute value.
    if (!CheckPictureSize(static_cast<MediaDecoderInterface*>(this), width, height) || !LayOut(width, std::abs(height)))
        return Result::Failed;
    // Set after LayOut, which carries over the aspect it finds in picture_. The refit below then
    // keeps these values.
    picture_.aspectX = mpeg2 ? aspect.width : 0;
    picture_.aspectY = mpeg2 ? aspect.height : 0;
    // The parameter sets may give another coded size than the format block. No announcement is
    // needed, as the output type is made only afterwards.
    FitLayoutToCore(false);
    layoutRefused_ = false;
    QuellarPtr<MediaFormatInterface> output;
    MakeOutputType(output);
    // The base receives the output type made here, not the caller's input type.
    result = MediaCodecBaseOf::OnSetInputType(output.get());
    if (result >= 0)
        HandOptions();
    return result;
}

// The block holds a 2-byte big-endian length and the SPS, then the same for the PPS. An SPS of 10
// bytes and a PPS of 4 need 18 bytes; bytes after that are ignored.
ResultCode QuellarH264Decoder::ParseSequenceHeader(const uint8_t* block, uint32_t length)
{
    if (length < 6)
        return Result::Failed;
    const uint32_t spsLength = BigEndian16(block);
    // The 5 stands for both length fields and at least one PPS byte, so the second length can be
    // read without leaving the block.
    if (spsLength < 1 || spsLength + 5 > length)
        return Result::Failed;
    const uint32_t ppsLength = BigEndian16(block + 2 + spsLength);
    if (ppsLength < 1 || spsLength + ppsLength + 4 > length)
        return Result::Failed;
    if (CreateCore() < 0)
        return Result::Failed;
    // The SPS goes first because a PPS refers to its SPS by id. If either fails, the
    // half-configured core is thrown away.
    if (ParseParameterSet(block + 2, spsLength, true) < 0
        || ParseParameterSet(block + 4 + spsLength, ppsLength, false) < 0) {
        DestroyCore();
        return Result::Failed;
    }
    return Result::Ok;
}

ResultCode QuellarH264Decoder::ParseParameterSet(const uint8_t* unit, uint32_t length, bool sequence)
{
    H264DecoderCore* core = core_.get();
    // Removing emulation prevention never makes a unit longer, so checking the input length is
    // enough to bound what is written to rbsp.
    if (length > kH264RbspCapacity)
        return Result::Failed;
    uint32_t consumed = 0;
    const uint32_t written = H264RemoveEmulationPrevention(core->rbsp, unit, length, &consumed);
    // Zeros behind the unit replace what a longer earlier unit may have left, so a parser that
    // reads past the end meets no stale bits.
    std::memset(core->rbsp + written, 0, kH264RbspSlack);
    core->rbspLength = written;
    // The parsers take their input from these core fields, so they must be set before the calls.
    // The type is the low five bits: 0x67 gives 7, an SPS.
    core->nalUnitType = core->rbsp[0] & 0x1F;
    if (!sequence)
        return H264ParsePps(core) == 0 ? Result::Ok : Result::Failed;
    return H264ParseSps(core) == 0 && H264SetDimensions(core) == 0 ? Result::Ok : Result::Failed;
}

bool QuellarH264Decoder::LayOut(int32_t width, int32_t height)
{
    H264FrameLayout layout;
    if (!layout.Compute(width, height))
        return false;
    layout_ = layout;
    // picture_ is rebuilt from nothing except for the aspect, which comes from the format block
    // and does not follow from the size.
    const int32_t aspectX = picture_.aspectX;
    const int32_t aspectY = picture_.aspectY;
    picture_ = {};
    picture_.kind = 1;
    picture_.width = width;
    picture_.height = height;
    picture_.yPitch = layout.lumaStride;
    picture_.chromaPitch = layout.chromaStride;
    picture_.uOffset = layout.uOffset;
    picture_.vOffset = layout.vOffset;
    picture_.aspectX = aspectX;
    picture_.aspectY = aspectY;
    picture_.frameSize = layout.frameSize;
    // The plane sizes count the picture's rows at full stride, borders beside them included: 480
    // rows at a stride of 704 make 337920 bytes.
    picture_.ySize = height * layout.lumaStride;
    picture_.chromaSize = height / 2 * layout.chromaStride;
    return true;
}

// Answers true when nothing has to change, which includes a core that has no size yet. With
// announce set, a new layout is also passed to the base as a new output type, and its refusal
// counts as failure.
bool QuellarH264Decoder::FitLayoutToCore(bool announce)
{
    const H264DecoderCore* core = core_.get();
    if (!core || !core->sizeSet || layout_.Holds(core->width, core->height))
        return true;
    if (!LayOut(core->width, core->height))
        return false;
    if (!announce)
        return true;
    QuellarPtr<MediaFormatInterface> output;
    MakeOutputType(output);
    return MediaCodecBaseOf::OnSetInputType(output.get()) >= 0;
}

void QuellarH264Decoder::HandOptions()
{
    if (!core_)
        return;
    H264SetOptions(core_.get(), deblockingMode_, forceNoDirect_);
    optionsPending_ = false;
}

bool QuellarH264Decoder::IsKeySample(const uint8_t* data, int32_t size, uint32_t flags) const
{
    if (flags & SampleFlags::SyncPoint)
        return true;
    const int32_t type = FirstUnitType(data, size, startCodes_);
    // Type 5 is an IDR slice and type 7 an SPS. Only the sample's first unit is examined, so a
    // sample that opens with another type counts as key by its flag alone.
    return type == 5 || type == 7;
}

bool QuellarH264Decoder::SkipForKeyFrame(bool key, uint32_t flags)
{
    // The wait lasts over calls until a key sample comes. A discontinuity on a key sample ends it
    // in the same call, so that sample is decoded.
    if (flags & SampleFlags::Discontinuity)
        waitForKeyFrame_ = true;
    if (!waitForKeyFrame_)
        return false;
    if (!key)
        return true;
    waitForKeyFrame_ = false;
    return false;
}

ResultCode QuellarH264Decoder::Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    // A call without data only carries flags. At the end of the stream the pictures still held by
    // the core leave first, so the flags follow the last picture.
    if (size == 0 || !data) {
        if (flags & SampleFlags::EndOfStream)
            Drain(true);
        return DeliverOutput(nullptr, 0, start, flags);
    }
    // So small a sample counts as a success and is left before its time can enter the queue.
    if (size <= 8)
        return Result::Ok;
    if (!core_ || layoutRefused_ || size < 0)
        return Result::Failed;
    // The flags alone choose the meter, without a look at the slices. Samples skipped further down
    // have been counted by then.
    ThroughputMeter& meter = (flags & SampleFlags::SyncPoint) ? intraMeter_
        : (flags & SampleFlags::Droppable)                    ? bidirectionalMeter_
                                                              : predictedMeter_;
    meter.Add(size, true, NoMediaTime);
    const bool key = IsKeySample(data, size, flags);
    if (SkipForKeyFrame(key, flags))
        return Result::Ok;
    DropAdvice advice;
    if (pacing_)
        pacing_->ShouldDrop(&advice);
    // Read before Skips, so that only the sample that starts the catching up drains the core, not
    // every one skipped after it.
    const bool wasCatchingUp = catchUp_.IsCatchingUp();
    if (catchUp_.Skips(pacing_.get(), key, &advice)) {
        // The pictures the core holds back are the newest until the key picture: they leave
        // now, not far behind their time once the key picture pushes them out.
        if (!wasCatchingUp)
            Drain(true);
        return Result::Ok;
    }
    if (optionsPending_)
        HandOptions();
    const bool skipNonReference = pacing_ && advice.drop > 0;
    // At most two times wait. When the queue is full this sample's time is not kept, and queued
    // tells the skip branch whether there was an entry to take back.
    const bool queued = times_.size() < 2;
    if (queued)
        times_.push_back({ start, flags });

    H264DecoderCore* core = core_.get();
    H264SetInput(core, data, static_cast<uint32_t>(size));
    // A sample is a whole access unit: its last unit needs no next start code to be complete,
    // so its picture leaves with it rather than one sample late.
    bool blockFinished = !startCodes_;
    for (;;) {
        int32_t step = H264DecodeNal(core, startCodes_, skipNonReference);
        // With start codes, the first request for more data closes the last unit instead of ending
        // the loop. The resulting step is handled like any other, and the next request ends the
        // loop.
        if (step == kH264StepNeedData && !blockFinished) {
            blockFinished = true;
            step = H264FinishBlock(core, skipNonReference);
        }
        // An error ends the work on this sample only; pictures finished before it are still
        // delivered below.
        if (step == kH264StepNeedData || step == kH264StepError)
            break;
        // DeliverReady takes offset and size from layout_, so waiting pictures have to go before
        // the layout is replaced.
        if (step == kH264StepSequence && !layout_.Holds(core->width, core->height)) {
            // Pictures of the former size leave before the output changes its type.
            while (!ready_.empty())
                DeliverReady();
            // Once set, layoutRefused_ makes later samples fail until OnSetInputType lays out a
            // new type.
            if (!FitLayoutToCore(true)) {
                layoutRefused_ = true;
                return Result::Failed;
            }
        }
        // Only skips made on the advisor's advice are reported to it. skipNonReference is true
        // only when an advisor was present.
        if (step == kH264StepSkipped && skipNonReference) {
            pacing_->OnDropped();
            if (queued && !times_.empty())
                times_.pop_front();
        }
    }
    // The data belongs to the caller, so the core must not keep a pointer to it after this call.
    H264SetInput(core, nullptr, 0);

    ResultCode result = Result::Ok;
    // One picture leaves per sample, and a second only if two or more still wait after it. Of two
    // ready pictures one stays, of three also one, so a backlog shrinks step by step.
    if (!ready_.empty()) {
        result = DeliverReady();
        if (ready_.size() > 1)
            result = DeliverReady();
    }
    return result;
}

// Needs a picture in ready_. The oldest waiting time goes to it; when none waits, pending_ keeps
// its values and the previous time and flags are used again.
ResultCode QuellarH264Decoder::DeliverReady()
{
    if (!times_.empty()) {
        pending_ = times_.front();
        times_.pop_front();
    }
    // DeliverOutput gets a bare pointer into the buffer, so this reference has to last until it
    // returns.
    SamplePtr sample = std::move(ready_.front());
    ready_.pop_front();
    const ResultCode result = DeliverOutput(sample->GetBufferStart() + layout_.lumaOffset, layout_.frameSize,
        pending_.time, pending_.flags);
    ReleaseAfterUnlock(sample);
    return result;
}

// H264Flush hands pictures to ready_ through PictureCallback, so delivery comes after it. Without
// deliver they are dropped, and in both cases the queues end empty.
void QuellarH264Decoder::Drain(bool deliver)
{
    if (core_) {
        if (deliver)
            H264FinishInput(core_.get());
        H264Flush(core_.get(), deliver);
    }
    if (deliver) {
        while (!ready_.empty())
            DeliverReady();
    }
    ResetQueues();
}

ResultCode QuellarH264Decoder::OnFlush()
{
    Drain(false);
    catchUp_.Reset();
    return MediaCodecBaseOf::OnFlush();
}

QuellarPtr<MediaFormatInterface>& QuellarH264Decoder::MakeOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    // The result stays null without a core or a type constructor. Otherwise picture_ is described
    // as it stands, so LayOut has to come first.
    out = nullptr;
    if (!core_ || !mediaTypeConstructor())
        return out;
    QuellarPtr<VideoFormatInterface> description;
    mediaTypeConstructor()->NewVideoFormat(description, &picture_);
    out = std::move(description);
    return out;
}

int32_t QuellarH264Decoder::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    // Counts from the first picture sample on; the buffers requested in AllocatePicture are larger
    // by lumaOffset.
    return core_ ? layout_.frameSize : 0;
}

QuellarPtr<QuellarUString>& QuellarH264Decoder::MakeStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarUStringBuilder text;
    text.AppendFormat(u"i: ");
    intraMeter_.Format(text, false);
    text.AppendFormat(u", p: ");
    predictedMeter_.Format(text, false);
    text.AppendFormat(u", b: ");
    bidirectionalMeter_.Format(text, false);
    return text.ToUString(out);
}

ResultCode QuellarH264Decoder::ReadSettings(BankInterface* options)
{
    if (!options)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    bool taken = false;
    int32_t value = 0;
    // A mode outside 0 to 2 is taken from the bank but ignored: a value of 5 leaves the former
    // mode in place.
    if (TakeSetting(options, u"DeblockingMode", &value) && value >= 0 && value < 3) {
        deblockingMode_ = value;
        taken = true;
    }
    if (TakeSetting(options, u"ForceNoDirect", &value)) {
        forceNoDirect_ = value;
        taken = true;
    }
    // The core is not touched here; Decode hands the options over before it feeds the next sample.
    if (taken)
        optionsPending_ = true;
    // 0 when every key was used up, 1 when keys remain that this decoder does not know.
    return options->Count() == 0 ? 0 : 1;
}

ResultCode QuellarH264Decoder::SetQualityFlag(int32_t level)
{
    ObjectLock guard(lock());
    // Level 0 selects mode 1 and every other level mode 0. This shares its field with the
    // DeblockingMode setting, so the later call wins.
    deblockingMode_ = level == 0 ? 1 : 0;
    optionsPending_ = true;
    return Result::Ok;
}

ResultCode QuellarH264Decoder::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    // Declared before the guard, so it is destroyed after the lock is released. The swap leaves
    // the former advisor in it, whose release then runs outside the lock.
    QuellarPtr<FrameDropAdvisorInterface> previous(advisor);
    ObjectLock guard(lock());
    std::swap(previous, pacing_);
    return Result::Ok;
}

int32_t QuellarH264Decoder::PictureCallback(void* owner, int32_t operation, H264PictureBuffer* buffer)
{
    // The owner is the pointer registered in CreateCore. These calls arrive while the core is
    // working, that is, during Decode or Drain.
    auto* self = static_cast<QuellarH264Decoder*>(owner);
    switch (operation) {
    case kH264PictureAllocate:
        return self->AllocatePicture(buffer);
    case kH264PictureOutput:
        // The picture gets an entry here beside its slot in held_, because the core may release it
        // before it is delivered or keep it as a reference afterwards.
        self->ready_.emplace_back(static_cast<MediaSampleInterface*>(buffer->sample));
        return 0;
    case kH264PictureRelease:
        return self->ReleasePicture(buffer);
    default:
        return -1;
    }
}

int32_t QuellarH264Decoder::AllocatePicture(H264PictureBuffer* buffer)
{
    // A frame laid out for another size would let the core write past the buffer.
    if (buffer->borderX != kBorder || buffer->borderY != kBorder || !layout_.Holds(buffer->width, buffer->height))
        return -1;
    QuellarPtr<> lent;
    Ticks start = pending_.time;
    // Asks for the whole buffer, the border ahead of the first picture sample included.
    if (ForwardRequest(lent, layout_.frameSize + layout_.lumaOffset, &start, nullptr) < 0)
        return -1;
    SamplePtr sample = QueryAs<MediaSampleInterface>(lent);
    if (!sample || !sample->GetBufferStart())
        return -1;
    // A null slot is free. When none is left the list grows from 18 to 36, then by 4 at a time;
    // resizing invalidates iterators, so the slot is found again by its index.
    auto slot = std::find(held_.begin(), held_.end(), nullptr);
    if (slot == held_.end()) {
        const size_t count = held_.size();
        held_.resize(count < 32 ? count * 2 : count + 4);
        slot = held_.begin() + static_cast<ptrdiff_t>(count);
    }
    uint8_t* base = sample->GetBufferStart();
    // The core counts all offsets from the buffer's start, unlike layout_. buffer->sample is a
    // bare pointer, and the slot in held_ keeps the reference behind it.
    buffer->base = base;
    buffer->sample = sample.get();
    buffer->lumaStride = layout_.lumaStride;
    buffer->chromaStride = layout_.chromaStride;
    buffer->yOffset = layout_.lumaOffset;
    buffer->uOffset = layout_.lumaOffset + layout_.uOffset;
    buffer->vOffset = layout_.lumaOffset + layout_.vOffset;
    buffer->size = layout_.frameSize;
    *slot = std::move(sample);
    return 0;
}

int32_t QuellarH264Decoder::ReleasePicture(H264PictureBuffer* buffer)
{
    // The sample pointer identifies the picture. Only the reference in held_ is given up; an entry
    // in ready_ stays until its delivery. A picture not found here answers -1.
    for (SamplePtr& slot : held_) {
        if (slot && slot.get() == buffer->sample) {
            ReleaseAfterUnlock(slot);
            return 0;
        }
    }
    return -1;
}

} // namespace quellar
