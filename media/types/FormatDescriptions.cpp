/*
 * Converts media types into compact video or audio descriptions, and lets those descriptions turn
 * themselves back into media types. On the way in, a getter hands back an object that already is a
 * description; otherwise it checks the media type's GUIDs, reads its format block through the
 * media operations, fills a record and passes that to the matching New method. On the way out,
 * ToMediaType creates the type constructor service and gives it the description. Nothing here
 * returns an error code: a null `out` is the sign that an object has no such description or that a
 * step failed.
 */
#include "media/types/FormatDescriptions.h"

#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"

#include <new>

namespace quellar {

InterfaceView* VideoFormatDescription::QueryInterface(InterfaceId id)
{
    if (id == VideoFormatInterface::kId || id == MediaFormatInterface::kId || id == kAnyInterfaceId)
        return static_cast<VideoFormatInterface*>(this);
    return nullptr;
}

QuellarPtr<MediaTypeInterface>& VideoFormatDescription::ToMediaType(QuellarPtr<MediaTypeInterface>& out)
{
    // Cleared first, so a service that cannot be created leaves null and not the caller's earlier
    // type.
    out = nullptr;
    if (auto constructor = Create<DSTypeConstructorInterface>())
        constructor->FromVideoFormat(out, this);
    return out;
}

InterfaceView* AudioFormatDescription::QueryInterface(InterfaceId id)
{
    if (id == AudioFormatInterface::kId || id == MediaFormatInterface::kId || id == kAnyInterfaceId)
        return static_cast<AudioFormatInterface*>(this);
    return nullptr;
}

QuellarPtr<MediaTypeInterface>& AudioFormatDescription::ToMediaType(QuellarPtr<MediaTypeInterface>& out)
{
    out = nullptr;
    if (auto constructor = Create<DSTypeConstructorInterface>())
        constructor->FromAudioFormat(out, this);
    return out;
}

MediaTypeConstructor::MediaTypeConstructor()
    : MediaTypeConstructorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

InterfaceView* MediaTypeConstructor::QueryInterface(InterfaceId id)
{
    if (id == MediaTypeConstructorInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaTypeConstructorInterface*>(this);
    return AnswerClassInfo(id);
}

namespace {

// The subtypes a picture record can describe. A video type of another subtype, such as RGB24, gets
// no video description even when its format block is sound.
bool IsPlanarSubtype(const Guid& subtype)
{
    return subtype == MediaGuids::SubtypeYV12 || subtype == MediaGuids::SubtypeIYUV
        || subtype == MediaGuids::SubtypeI420 || subtype == MediaGuids::PrivatePlanarSubtype;
}

} // namespace

QuellarPtr<VideoFormatInterface>& MediaTypeConstructor::GetVideoFormat(QuellarPtr<VideoFormatInterface>& out,
    InterfaceView* object)
{
    // The old reference is dropped before `object` is used, so the caller must keep `object` alive
    // by some reference other than `out`.
    out = nullptr;
    if (!object)
        return out;
    // A ready description is returned as the same object, not a copy, and this path works even
    // when the media operations could not be created.
    if (auto own = QueryAs<VideoFormatInterface>(object)) {
        out = std::move(own);
        return out;
    }
    auto type = QueryAs<MediaTypeInterface>(object);
    if (!type || !ops_)
        return out;
    const MediaTypeRecord* record = type->GetRecord();
    if (!(record->majortype == MediaGuids::MajorVideo) || !IsPlanarSubtype(record->subtype))
        return out;
    // Both accepted layouts start with the same fields: source rectangle at 0, target rectangle at
    // 16 and frame duration at 40. That is why the fixed offsets below serve either one; another
    // format type would need its own reading.
    if (!(record->formattype == MediaGuids::FormatVideoInfo) && !(record->formattype == MediaGuids::FormatVideoInfo2))
        return out;
    const uint8_t* header = nullptr;
    Size aspect {};
    // This must succeed before the block is read: success means the whole structure is present,
    // which covers the raw reads up to byte 48.
    if (ops_->GetBitmapHeader(&header, record, &aspect, nullptr) < 0)
        return out;
    const uint8_t* block = record->pbFormat;
    const Rect source {LE::I32(block + 0), LE::I32(block + 4), LE::I32(block + 8), LE::I32(block + 12)};
    const Rect target {LE::I32(block + 16), LE::I32(block + 20), LE::I32(block + 24), LE::I32(block + 28)};
    // Widened before subtracting, because a right edge of 2147483647 and a left edge of -1 are
    // 2147483648 apart, more than 32 bits hold.
    const int64_t targetWidth = int64_t(target.right) - target.left;
    const int64_t targetHeight = int64_t(target.bottom) - target.top;
    const bool useTarget = targetWidth > 0 && targetHeight > 0;
    VideoPictureRecord picture;
    if (ops_->PictureFromBitmapHeader(&picture, header, aspect.width, aspect.height) < 0)
        return out;
    // Rectangle sizes come from the block: they replace the picture's size only when they fit
    // its words.
    const int64_t sourceWidth = int64_t(source.right) - source.left;
    const int64_t sourceHeight = int64_t(source.bottom) - source.top;
    // Each side takes the source rectangle, then the target, then the bitmap header, independently
    // of the other. An empty source with a 640 x 480 target gives 640 x 480; a source 320 wide and
    // 0 high with that target gives 320 x 480.
    const int64_t width = sourceWidth != 0 ? sourceWidth : useTarget ? targetWidth : LE::I32(header + 4);
    const int64_t height = sourceHeight != 0 ? sourceHeight : useTarget ? targetHeight : LE::I32(header + 8);
    if (width < INT32_MIN || width > INT32_MAX || height < INT32_MIN || height > INT32_MAX)
        return out;
    // Only the visible size changes. Pitches and plane offsets stay as derived from the header, so
    // a 704-wide source in a 720-wide frame still steps by the frame's own row pitch.
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.avgTimePerFrame = LE::I64(block + 40);
    return NewVideoFormat(out, &picture);
}

QuellarPtr<AudioFormatInterface>& MediaTypeConstructor::GetAudioFormat(QuellarPtr<AudioFormatInterface>& out,
    InterfaceView* object)
{
    out = nullptr;
    if (!object)
        return out;
    if (auto own = QueryAs<AudioFormatInterface>(object)) {
        out = std::move(own);
        return out;
    }
    auto type = QueryAs<MediaTypeInterface>(object);
    if (!type || !ops_)
        return out;
    const MediaTypeRecord* record = type->GetRecord();
    if (!(record->majortype == MediaGuids::MajorAudio) || !(record->subtype == MediaGuids::SubtypePCM)
        || !(record->formattype == MediaGuids::FormatWaveFormatEx))
        return out;
    const uint8_t* wave = nullptr;
    AudioFormatRecord audio {};
    uint16_t tag = 0;
    // The order matters: the parser gets no length, so it may run only on a pointer that
    // GetWaveFormat has accepted.
    if (ops_->GetWaveFormat(&wave, record) < 0 || ops_->ParseWaveFormat(&audio, wave, &tag) < 0)
        return out;
    // The tag inside the block is checked as well as the subtype GUID; a tag of 3, for example,
    // gives no description.
    if (tag != kWaveTagPcm && tag != kWaveTagExtensible)
        return out;
    return NewAudioFormat(out, &audio);
}

QuellarPtr<MediaFormatInterface>& MediaTypeConstructor::GetFormat(QuellarPtr<MediaFormatInterface>& out,
    InterfaceView* object)
{
    out = nullptr;
    QuellarPtr<VideoFormatInterface> video;
    // Video is tried first, so audio is examined only when no video description results. The
    // getter returns its `out`, which lets the call itself serve as the null test.
    if (GetVideoFormat(video, object)) {
        out = std::move(video);
        return out;
    }
    QuellarPtr<AudioFormatInterface> audio;
    if (GetAudioFormat(audio, object))
        out = std::move(audio);
    return out;
}

QuellarPtr<VideoFormatInterface>& MediaTypeConstructor::NewVideoFormat(QuellarPtr<VideoFormatInterface>& out,
    const VideoPictureRecord* picture)
{
    out = nullptr;
    if (!picture)
        return out;
    if (auto* made = new (std::nothrow) VideoFormatDescription(*picture))
        out.Assign(made);
    return out;
}

QuellarPtr<AudioFormatInterface>& MediaTypeConstructor::NewAudioFormat(QuellarPtr<AudioFormatInterface>& out,
    const AudioFormatRecord* audio)
{
    out = nullptr;
    if (!audio || !ops_)
        return out;
    // The caller's record is const and may be incomplete, so a copy is completed and stored. This
    // step is why audio needs the media operations here while NewVideoFormat does not.
    AudioFormatRecord completed = *audio;
    ops_->CompleteAudioFormat(&completed);
    if (auto* made = new (std::nothrow) AudioFormatDescription(completed))
        out.Assign(made);
    return out;
}

} // namespace quellar
