/*
 * Finds a decoder for picture data and turns the resulting job into an image. OpenPicture makes
 * the job, which a caller then hands to GetImage; that tries the object itself, then the cache,
 * and decodes last. Image look-ups and decoding hold the object's lock, while OpenPicture works on
 * its own buffer without it.
 */
#include "services/pictures/PictureDecoderManager.h"

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/platform/PlayerSettingsInterface.h"

namespace quellar {

namespace {

// The cached entry's image, answered through its fifth operation: an image view or a job to
// decode.
QuellarPtr<ImageSurfaceInterface> ImageOfEntry(const QuellarPtr<>& entry)
{
    return QueryAs<ImageSurfaceInterface>(entry);
}

} // namespace

PictureDecoderManager::PictureDecoderManager()
    : PictureDecoderManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , cache_(Create<QuellarSmartCache>())
{
    if (const QuellarPtr<PlayerSettingsInterface> settings = Create<PlayerSettingsInterface>()) {
        // The record is valid only while settings is held, so the limit is copied here. Without
        // settings or a record the default of 524'288 stays.
        if (const PlayerTuning* tuning = settings->GetTuning())
            cacheLimit_ = tuning->pictureCacheLimit;
    }
    // Without a cache the manager still decodes: look-ups find nothing and ClearCache answers
    // Failed.
    if (cache_) {
        cache_->SetPolicy(QuellarSmartCache::kPolicyOldest);
        cache_->SetLimit(cacheLimit_);
    }
}

InterfaceView* PictureDecoderManager::QueryInterface(InterfaceId id)
{
    if (id == PictureDecoderManagerInterface::kId || id == kAnyInterfaceId)
        return static_cast<PictureDecoderManagerInterface*>(this);
    return AnswerClassInfo(id);
}

// The caller holds the lock. An object that is already an image is answered directly, and a null
// object never reaches the cache.
QuellarPtr<ImageSurfaceInterface>& PictureDecoderManager::CachedImageLocked(QuellarPtr<ImageSurfaceInterface>& out,
    InterfaceView* object)
{
    out = QueryAs<ImageSurfaceInterface>(object);
    if (out || !object || !cache_)
        return out;
    QuellarPtr<> entry;
    cache_->Get(entry, object);
    out = ImageOfEntry(entry);
    return out;
}

QuellarPtr<ImageSurfaceInterface>& PictureDecoderManager::GetCachedImage(QuellarPtr<ImageSurfaceInterface>& out,
    InterfaceView* object)
{
    // Lets go of the caller's previous image before the lock is taken, so its destruction does not
    // run under it.
    out = nullptr;
    ObjectLock guard(lock());
    return CachedImageLocked(out, object);
}

QuellarPtr<ImageSurfaceInterface>& PictureDecoderManager::GetImage(QuellarPtr<ImageSurfaceInterface>& out,
    InterfaceView* object)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (CachedImageLocked(out, object))
        return out;
    // Decoding runs under the lock, so other look-ups on this manager wait for it. An object that
    // is not a picture job leaves out null.
    if (const QuellarPtr<PictureJob> job = QueryAs<PictureJob>(object))
        job->Decode(out);
    return out;
}

QuellarPtr<PictureJob>& PictureDecoderManager::OpenPicture(QuellarPtr<PictureJob>& out, InterfaceView* stream)
{
    out = nullptr;
    if (!stream)
        return out;
    const QuellarPtr<DataBufferInterface> data = Create<DataBufferInterface>();
    if (!data || data->ReadAll(stream) < 0)
        return out;
    // The first index without a decoder ends the search, so indexes must be contiguous: with 0, 1
    // and 3 registered, 3 is never tried.
    for (int32_t index = 0;; ++index) {
        QuellarPtr<PictureDecoder> decoder;
        CreateInstance(decoder, PictureDecoder::kId, index);
        if (!decoder)
            return out;
        // Every decoder reads from the start: the one before may have read the header.
        data->SeekBack(data->GetPosition());
        // Only out tells whether the decoder accepted the data.
        decoder->Open(out, static_cast<ReadStreamInterface*>(data.get()));
        if (out)
            return out;
    }
}

ResultCode PictureDecoderManager::ClearCache()
{
    return cache_ ? cache_->Clear() : Result::Failed;
}

} // namespace quellar
