/*
 * Answers whether a decoder's sink takes an offered media type, and works out the picture format
 * that follows from an input type. AcceptMediaType turns the type into its DirectShow form, looks
 * up a bit mask under the current connection name and then under the null key, and tests that mask
 * against the type's video or audio fields. SetConnectionName, SetFormatMask and SetInputType fill
 * the state these answers read, under the object's lock. The constructor stores a default mask, so
 * the object can answer before a caller has set one.
 */
#include "platform/linux/dshow/DShowDecoderAcceptor.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/types/FormatBlocks.h"

namespace quellar {

namespace {

struct SubtypeBit {
    Guid subtype;
    int32_t bit;
};

const SubtypeBit kVideoSubtypes[] = {
    {MediaGuids::SubtypeYV12, DecodedFormat::Planar420},
    {MediaGuids::SubtypeI420, DecodedFormat::Planar420},
    {MediaGuids::PrivatePlanarSubtype, DecodedFormat::Planar420},
    {FourCCGuid(FourCC("YUY2")), DecodedFormat::YUY2},
    {FourCCGuid(FourCC("YVYU")), DecodedFormat::YVYU},
    {FourCCGuid(FourCC("UYVY")), DecodedFormat::UYVY},
    {MediaGuids::SubtypeRGB32, DecodedFormat::RGB32},
    {MediaGuids::SubtypeRGB24, DecodedFormat::RGB24},
    {MediaGuids::SubtypeRGB565, DecodedFormat::RGB565},
    {MediaGuids::SubtypeRGB555, DecodedFormat::RGB555},
};

QuellarPtr<QuellarUString> KeyOf(QuellarUString* key)
{
    // A null key gets a text of its own, so the default mask lives in the bank like the named ones
    // and needs no separate field.
    QuellarPtr<QuellarUString> text;
    if (key)
        text.Assign(key);
    else
        UString::Empty(text);
    return text;
}

} // namespace

DShowDecoderAcceptor::DShowDecoderAcceptor()
    : DShowDecoderAcceptorInterface(ownRefBlock())
    , DirectShowTypeInterface(ownRefBlock())
    , ConnectionNameInterface(ownRefBlock())
    , OutputFormatMaskInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
    , types_(Create<DSTypeConstructorInterface>())
    , formats_(Create<MediaTypeConstructorInterface>())
    , masks_(Create<BankInterface>())
{
    // The comparator goes in before the first entry, so that storing and looking up use the same
    // one. The default mask 0x2FF is the eight subtype bits (0xFF) plus Pcm16 (0x200); neither of
    // the two Any bits is set.
    if (masks_) {
        masks_->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
        SetFormatMask(nullptr, DecodedFormat::Default);
    }
}

InterfaceView* DShowDecoderAcceptor::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case DShowDecoderAcceptorInterface::kId:
    // The acceptor stands where a sink's input node would be asked for.
    case MediaNodeInterface::kId:
        return static_cast<DShowDecoderAcceptorInterface*>(this);
    case DirectShowTypeInterface::kId:
        return static_cast<DirectShowTypeInterface*>(this);
    case ConnectionNameInterface::kId:
        return static_cast<ConnectionNameInterface*>(this);
    case OutputFormatMaskInterface::kId:
        return static_cast<OutputFormatMaskInterface*>(this);
    case ClassInfoInterface::kId:
        return static_cast<ClassInfoInterface*>(this);
    default:
        return nullptr;
    }
}

// Gives 0 when the bank is absent or holds no entry for the key, and a mask of 0 accepts nothing.
// It takes no lock itself; AcceptMediaType holds it around the lookup.
int32_t DShowDecoderAcceptor::MaskOf(QuellarUString* key)
{
    QuellarPtr<> entry;
    if (masks_)
        masks_->Get(entry, KeyOf(key).get());
    const auto mask = QueryAs<QuellarInt>(entry);
    return mask ? mask->Get() : 0;
}

int32_t DShowDecoderAcceptor::CurrentMask()
{
    QuellarPtr<> entry;
    if (connectionName_ && masks_)
        masks_->Get(entry, connectionName_.get());
    // An entry counts by existing, not by its value: a stored mask of 0 refuses for that name and
    // does not fall back to the null key.
    if (const auto mask = QueryAs<QuellarInt>(entry))
        return mask->Get();
    return MaskOf(nullptr);
}

bool DShowDecoderAcceptor::AcceptsVideo(int32_t mask, const Guid& subtype) const
{
    if (mask & DecodedFormat::AnyVideo)
        return true;
    for (const SubtypeBit& entry : kVideoSubtypes) {
        // Bit and subtype must match in the same row, so mask 0x2 takes YUY2 but not UYVY.
        if ((mask & entry.bit) && entry.subtype == subtype)
            return true;
    }
    return false;
}

bool DShowDecoderAcceptor::AcceptsAudio(int32_t mask, const MediaTypeRecord& record)
{
    if (mask & DecodedFormat::AnyAudio)
        return true;
    if (!(mask & DecodedFormat::Pcm16) || record.subtype != MediaGuids::SubtypePCM)
        return false;
    const uint8_t* wave = nullptr;
    if (ops_->GetWaveFormat(&wave, &record) < 0 || !wave)
        return false;
    // The frames must be packed as well: 16-bit stereo needs a block align of 2 * 2 = 4, so a
    // frame of 8 bytes is refused.
    return LE::U16(wave + Wfx::BitsPerSample) == 16
        && LE::U16(wave + Wfx::BlockAlign) == 2 * LE::U16(wave + Wfx::Channels);
}

ResultCode DShowDecoderAcceptor::AcceptMediaType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> form;
    if (types_ && type)
        types_->ToMediaType(form, type);
    if (!form || !ops_)
        return Result::Failed;
    ObjectLock guard(lock());
    const int32_t mask = CurrentMask();
    // The full mask answers before the type is classified, so it also takes types that are neither
    // of the two classes handled below.
    if (mask == DecodedFormat::All)
        return Result::Ok;
    const MediaTypeRecord& record = *form->GetRecord();
    switch (ops_->ClassifyType(form.get())) {
    case 1:
        return AcceptsVideo(mask, record.subtype) ? Result::Ok : kRefused;
    case 2:
        return AcceptsAudio(mask, record) ? Result::Ok : kRefused;
    default:
        return kRefused;
    }
}

ResultCode DShowDecoderAcceptor::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard, so it is destroyed after the lock is let go and the old type is
    // not released while the lock is held.
    QuellarPtr<MediaFormatInterface> previous;
    ObjectLock guard(lock());
    previous = std::exchange(inputType_, QuellarPtr<MediaFormatInterface>(type));
    return Result::Ok;
}

// An offered type wins over the stored one. A type that already has a video format is returned in
// that form; otherwise the picture is built from the size, aspect and orientation of its
// DirectShow form. When a step fails, out stays null.
QuellarPtr<MediaFormatInterface>& DShowDecoderAcceptor::GetDecodedType(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    out = nullptr;
    QuellarPtr<MediaFormatInterface> type;
    {
        ObjectLock guard(lock());
        type = offered ? QuellarPtr<MediaFormatInterface>(offered) : inputType_;
    }
    if (!type || !formats_ || !types_ || !ops_)
        return out;
    QuellarPtr<VideoFormatInterface> video;
    formats_->GetVideoFormat(video, type.get());
    if (video) {
        out = std::move(video);
        return out;
    }
    QuellarPtr<MediaTypeInterface> form;
    types_->ToMediaType(form, type.get());
    if (!form || ops_->ClassifyType(form.get()) != 1)
        return out;
    VideoFormatRecord description {};
    const uint8_t* header = nullptr;
    if (ops_->GetVideoFormatRecord(&header, form->GetRecord(), &description) < 0)
        return out;
    VideoPictureRecord picture {};
    // YV12 stores its V plane before its U plane, so it is the one compression passed with 0.
    const int32_t uFirst = description.compression != FourCC("YV12") ? 1 : 0;
    if (ops_->FillPictureSimple(&picture, description.width, description.height, description.aspectX,
            description.aspectY, description.orientation, uFirst)
        < 0)
        return out;
    formats_->NewVideoFormat(video, &picture);
    out = std::move(video);
    return out;
}

ResultCode DShowDecoderAcceptor::SetConnectionName(QuellarUString* name)
{
    QuellarPtr<QuellarUString> previous;
    ObjectLock guard(lock());
    previous = std::exchange(connectionName_, QuellarPtr<QuellarUString>(name));
    return Result::Ok;
}

ResultCode DShowDecoderAcceptor::SetFormatMask(QuellarUString* key, int32_t mask)
{
    auto value = Create<QuellarInt>();
    const QuellarPtr<QuellarUString> text = KeyOf(key);
    if (!value || !text || !masks_)
        return Result::Failed;
    value->Set(mask);
    // Key and value are ready by now, so the lock covers just the bank access.
    ObjectLock guard(lock());
    return masks_->Set(text.get(), value.get());
}

} // namespace quellar
