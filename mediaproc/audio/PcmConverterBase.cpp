/*
 * Holds the format handling and call checks that PCM converters share. One layer answers interface
 * queries and translates between type objects and plain records; the other stores an input and an
 * output record, and Convert refuses to run until both are set. Derived classes accept types
 * through the Accept methods and supply the conversion itself. The stored records and the
 * pass-through flag are guarded by the object's lock.
 */
#include "mediaproc/audio/PcmConverterBase.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/Create.h"
#include "media/types/MediaTypeInterfaces.h"

#include <limits>

namespace quellar {

// Both views are built on the object's own reference block. LockableObjectBase is the first base,
// so it is already constructed when ownRefBlock() is called.
PcmConverterBase::PcmConverterBase()
    : AudioConverterInterface(ownRefBlock())
    , MediaNodeInterface(ownRefBlock())
    , formats_(Create<MediaTypeConstructorInterface>())
{
}

InterfaceView* PcmConverterBase::AnswerConverterViews(InterfaceId id, InterfaceId classId)
{
    // The cast chooses which base supplies the pointer, as the main view and the input view both
    // convert to InterfaceView.
    if (id == classId)
        return static_cast<AudioConverterInterface*>(this);
    switch (id) {
    case AudioConverterInterface::kId:
    case AudioConverterInterface::kMediaConverterId:
    case MediaOutputTypeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<AudioConverterInterface*>(this);
    case MediaNodeInterface::kId:
        return static_cast<MediaNodeInterface*>(this);
    default:
        return nullptr;
    }
}

bool PcmConverterBase::ReadAudioType(MediaFormatInterface* type, AudioFormatRecord* out)
{
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->GetAudioFormat(format, type);
    if (!format || !format->GetRecord())
        return false;
    *out = *format->GetRecord();
    return true;
}

QuellarPtr<MediaFormatInterface> PcmConverterBase::NewFormat(const AudioFormatRecord& record)
{
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->NewAudioFormat(format, &record);
    return QuellarPtr<MediaFormatInterface>(std::move(format));
}

QuellarPtr<QuellarSmartArray>& PcmConverterBase::MakeOffers(QuellarPtr<QuellarSmartArray>& out,
    std::initializer_list<AudioFormatRecord> records)
{
    out = Create<QuellarSmartArray>();
    if (!out)
        return out;
    for (const AudioFormatRecord& record : records) {
        // A record whose description cannot be made is skipped, so the list may be shorter than
        // the records given.
        if (QuellarPtr<MediaFormatInterface> format = NewFormat(record))
            out->Add(format.get());
    }
    return out;
}

// ---- PcmFormatConverter ---------------------------------------------------------------------

void PcmFormatConverter::AcceptInput(const AudioFormatRecord& record)
{
    // Takes no lock itself; the caller holds it, as AcceptPcm16Input does.
    input_ = record;
    NormalizeAudioFormat(&input_);
    inputSet_ = true;
}

ResultCode PcmFormatConverter::AcceptPcm16Input(MediaFormatInterface* type)
{
    AudioFormatRecord record;
    if (!ReadAudioType(type, &record) || !IsPackedPcm16(record))
        return Result::Failed;
    // The type is read before locking, which touches only formats_ and a local record; a refused
    // type leaves the stored input as it was.
    ObjectLock guard(lock());
    AcceptInput(record);
    return Result::Ok;
}

void PcmFormatConverter::AcceptOutput(const AudioFormatRecord& record, bool passThrough)
{
    output_ = record;
    NormalizeAudioFormat(&output_);
    outputSet_ = true;
    passThrough_ = passThrough;
}

QuellarPtr<MediaFormatInterface>& PcmFormatConverter::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (outputSet_)
        out = NewFormat(output_);
    return out;
}

QuellarPtr<QuellarSmartArray>& PcmFormatConverter::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    // Without an input type the caller gets an empty list, or null if the list cannot be created.
    if (!inputSet_)
        return MakeOffers(out, {});
    return Offers(out);
}

ResultCode PcmFormatConverter::Convert(const uint8_t* source, int32_t frames, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!inputSet_ || !outputSet_ || !source || !destination || frames < 0)
        return Result::Failed;
    // The length is computed in 64 bits from the input block align: 480 frames of 16-bit stereo
    // move 480 * 4 = 1920 bytes.
    if (passThrough_)
        return KernelMemMove(destination, source, int64_t(input_.blockAlign) * frames);
    return ConvertFrames(source, frames, destination);
}

int32_t PcmFormatConverter::GetOutputSize(int32_t frames, int32_t* outFrames)
{
    ObjectLock guard(lock());
    int64_t count = 0;
    int64_t bytes = 0;
    if (inputSet_ && outputSet_ && frames > 0) {
        // OutputFrames lets a derived class change the frame count; by default 480 frames in give
        // 480 out, sized with the output block align.
        count = OutputFrames(frames);
        bytes = count * output_.blockAlign;
    }
    // Counts beyond the 32-bit results describe no buffer anyone can lend.
    if (bytes > std::numeric_limits<int32_t>::max() || count > std::numeric_limits<int32_t>::max())
        count = bytes = 0;
    if (outFrames)
        *outFrames = static_cast<int32_t>(count);
    return static_cast<int32_t>(bytes);
}

int32_t PcmFormatConverter::GetFrameGranularity()
{
    return 1;
}

int32_t PcmFormatConverter::IsActive()
{
    ObjectLock guard(lock());
    // The flag starts out false, so a converter with no types set reports itself active.
    return passThrough_ ? 0 : 1;
}

} // namespace quellar
