/*
 * Loads a catalogue node's logo, guide and preview in stages 0 to 4 and builds the icon and
 * thumbnail shown for the node. Each LoadPictures call does the work of the stage it is given,
 * then moves state_ on or sets it to kPicturesDone. A node's downloaded logo or preview is first
 * put in the stored records and then decoded from there, so pictures from the network and from the
 * store take the same path. Other calls read the image fields under lock(), while fetching,
 * decoding and composing run outside it. ResetPictures drops what is held and moves state_ back.
 */
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "os/Clocks.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "services/url/UrlText.h"
#include "services/xml/XMLInterfaces.h"
#include "services/zlib/ZLibInterface.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/model/UserImageRecord.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quellar {

namespace {

constexpr int32_t kStockDefaultLogo = 7;
// Unlike kStockDefaultLogo, this one is requested together with a preview, passed as the third
// argument of GetStockImage.
constexpr int32_t kStockDerived = 8;
// A guide this short is used but not worth a stored record.
constexpr int32_t kSmallestStoredGuide = 16;
// A week: the images of a catalogue's own skin change rarely.
constexpr int32_t kUserImageTimeout = 604800;

// A picture whose header announces more than kMaxPictureSide a side is refused before anything
// allocates its pixels: a catalogue must not make the client decode gigabytes.
bool HasAcceptableSize(PictureJob& job)
{
    const int32_t width = job.GetWidth();
    const int32_t height = job.GetHeight();
    // Zero and negative sides are refused as well. FitPicture relies on that, because FitInto
    // divides by the width and the height.
    return width > 0 && height > 0 && width <= ContentLocationTVBase::kMaxPictureSide
        && height <= ContentLocationTVBase::kMaxPictureSide;
}

// Accepts a null job, so callers can pass the result of a record lookup without testing it. A
// refused size, a lacking decoder service and a failed decode all end in a null image.
QuellarPtr<ImageSurfaceInterface> Decode(PictureJob* job)
{
    QuellarPtr<ImageSurfaceInterface> image;
    if (!job || !HasAcceptableSize(*job))
        return image;
    if (const auto decoders = Create<PictureDecoderManagerInterface>())
        decoders->GetImage(image, job);
    return image;
}

QuellarPtr<PictureEncoder> EncoderNamed(const char* className)
{
    QuellarServices* services = ProcessServices();
    if (!services)
        return nullptr;
    QuellarPtr<> made;
    services->CreateInstanceByName(made, PictureEncoder::kId, className);
    return QueryAs<PictureEncoder>(made);
}

// The size a width x height picture is scaled to so that it fits the maximum.
Size FitInto(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight)
{
    // The full width is tried first, and the height limits the result only if that comes out too
    // tall. A 1920x1080 picture with a maximum of 320x320 gives 320x180; with a maximum of 320x100
    // the height of 180 is too much, so it gives 177x100. The products are formed in 64 bits
    // because two large sides could overflow 32.
    const int32_t fitHeight = static_cast<int32_t>(int64_t { height } * maxWidth / width);
    if (fitHeight > maxHeight)
        return { static_cast<int32_t>(int64_t { width } * maxHeight / height), maxHeight };
    return { maxWidth, fitHeight };
}

// A new transparent picture of the size, or null.
QuellarPtr<CanvasInterface> BlankCanvas(int32_t width, int32_t height)
{
    auto canvas = Create<CanvasInterface>();
    // Sides below 1 do occur: FitInto rounds down, so a 1000x5 picture fitted into 100x100 gets a
    // height of 0. Such a picture ends as null here.
    if (!canvas || width < 1 || height < 1 || canvas->Create(width, height, 0, nullptr, 0) < 0)
        return nullptr;
    const uint32_t transparent = 0;
    canvas->FillRect({ 0, 0, width, height }, &transparent);
    return canvas;
}

QuellarPtr<ImageSurfaceInterface> AsImage(QuellarPtr<CanvasInterface> canvas)
{
    return QuellarPtr<ImageSurfaceInterface>(canvas.get());
}

// A preview beside which the logo sits in the bottom-right corner, at five eighths of the height.
QuellarPtr<ImageSurfaceInterface> ComposeWithPreview(ImageSurfaceInterface& preview, ImageSurfaceInterface& logo)
{
    const int32_t width = preview.GetWidth();
    const int32_t height = preview.GetHeight();
    // The canvas grows by an eighth of the preview's height on the right and at the bottom, so the
    // logo can stick out past the preview. A 320x160 preview gives an extra of 20, a canvas of
    // 340x180 and a logo height of 112; a 100x50 logo is then scaled to 224x112.
    const int32_t extra = height / 8;
    const auto canvas = BlankCanvas(width + extra, height + extra);
    const int32_t logoHeight = (height + extra) * 5 / 8;
    // The logo's height is the divisor in the next step, so a logo without height has to be turned
    // away first.
    if (!canvas || logo.GetHeight() < 1)
        return nullptr;
    const int32_t logoWidth = static_cast<int32_t>(int64_t { logo.GetWidth() } * logoHeight / logo.GetHeight());
    // The preview goes in first at the top left, because the logo is drawn over part of it.
    canvas->DrawImage(0, 0, &preview);
    const int32_t right = width + extra;
    const int32_t bottom = height + extra;
    canvas->StretchImage({ right - logoWidth, bottom - logoHeight, right, bottom }, &logo, 0, nullptr);
    return AsImage(canvas);
}

// The logo centred on a picture at least 4:3 wide.
QuellarPtr<ImageSurfaceInterface> ComposeLogoOnly(ImageSurfaceInterface& logo)
{
    const int32_t height = logo.GetHeight();
    // A 60x90 logo gets a canvas 120 wide and is drawn at x = 30. A logo already wider than 4:3
    // keeps its own width and starts at 0.
    const int32_t width = std::max(logo.GetWidth(), height * 4 / 3);
    const auto canvas = BlankCanvas(width, height);
    if (!canvas)
        return nullptr;
    canvas->DrawImage((width - logo.GetWidth()) / 2, 0, &logo);
    return AsImage(canvas);
}

} // namespace

// The node's stored records, opened once per stage.
struct CataloguePictureRecords {
    QuellarPtr<FileSettingsManagerInterface> manager;
    QuellarPtr<FileInfoInterface> info;
    QuellarPtr<FileSettingsInterface> settings;

    explicit CataloguePictureRecords(QuellarUString* fullId)
        : manager(Create<FileSettingsManagerInterface>())
    {
        QuellarPtr<FileIdInterface> id;
        if (!manager || !manager->CreateFileId(id, fullId))
            return;
        manager->GetFileInfo(info, id.get());
        manager->GetFileSettings(settings, id.get());
    }

    QuellarPtr<PictureJob> Logo()
    {
        QuellarPtr<PictureJob> job;
        return settings ? settings->GetPicture(job) : job;
    }
    QuellarPtr<PictureJob> Preview()
    {
        QuellarPtr<PictureJob> job;
        return info ? info->GetThumb(job) : job;
    }
};

// A null url or a failed fetch gives null. With a null encoderClass the picture is returned in the
// size it came in.
QuellarPtr<PictureJob> ContentLocationTVBase::FetchPicture(const QuellarUString* url, int32_t maxWidth,
    int32_t maxHeight, const char* encoderClass)
{
    // Opened without waiting for the answer, so that cancelling ends the fetch at once.
    const QuellarPtr<DataBufferInterface> data = url ? FetchUrl(url, false) : nullptr;
    return data ? FitPicture(data.get(), maxWidth, maxHeight, encoderClass) : nullptr;
}

// Returns the picture as it came if it already fits, if there is no encoder class or if a maximum
// is below 1. Otherwise it is decoded, scaled and encoded again. If one of those steps fails the
// result is null, not the oversized original.
QuellarPtr<PictureJob> ContentLocationTVBase::FitPicture(DataBufferInterface* data, int32_t maxWidth,
    int32_t maxHeight, const char* encoderClass)
{
    const auto decoders = Create<PictureDecoderManagerInterface>();
    QuellarPtr<PictureJob> job;
    if (!data || !decoders || !decoders->OpenPicture(job, data))
        return nullptr;
    // Has to come before Decode and FitInto, as it needs only the announced size and costs no
    // pixel memory.
    if (!HasAcceptableSize(*job)) {
        LogLine(u"Picture: refused, too large");
        return nullptr;
    }
    const int32_t width = job->GetWidth();
    const int32_t height = job->GetHeight();
    if (!encoderClass || (width <= maxWidth && height <= maxHeight) || maxWidth < 1 || maxHeight < 1)
        return job;
    const Size fit = FitInto(width, height, maxWidth, maxHeight);
    const auto image = Decode(job.get());
    const auto canvas = BlankCanvas(fit.width, fit.height);
    const auto encoder = EncoderNamed(encoderClass);
    if (!image || !canvas || !encoder || canvas->StretchImage({ 0, 0, fit.width, fit.height }, image.get(), 0, nullptr) < 0)
        return nullptr;
    QuellarPtr<PictureJob> encoded;
    return encoder->Encode(encoded, canvas.get());
}

// Returns 1 if the location does not want pictures, else 0, even when a fetch or decode failed.
// Whether something arrived is reported through nothingNew, which may be null: 0 means new
// content, 1 means none.
ResultCode ContentLocationTVBase::LoadPictures(int32_t stage, uint8_t* nothingNew, LocationHostInterface* host)
{
    {
        ObjectLock guard(lock());
        // Each call starts uncancelled, so a cancel counts only if it comes after this point. The
        // later steps that test cancelled_ do so under the same lock.
        cancelled_ = false;
    }
    bool gotNew = false;
    const auto answer = [&](ResultCode result) {
        if (nothingNew)
            *nothingNew = gotNew ? 0 : 1;
        return result;
    };
    if (!(GetCapabilities() & kWantsPictures))
        return answer(1);

    // The work below uses this copy of the node, so the lock need not be held during slow fetches.
    const CatalogueNodeRecord node = Snapshot();
    QuellarPtr<BankInterface> extraPictures;
    {
        ObjectLock guard(lock());
        extraPictures = extraPictures_;
    }
    // The images of the catalogue's own skin take the place of the node's pictures.
    if (extraPictures) {
        gotNew = LoadExtraPictures(stage, extraPictures.get());
        return answer(0);
    }
    // Without a full id there is no key for the stored records, so no stage could do anything and
    // loading ends at once.
    if (!node.fullId) {
        ObjectLock guard(lock());
        state_ = kPicturesDone;
        return answer(0);
    }
    // The play url identifies the stream for the thumbnail generator; the location's own id stands
    // in when there is none.
    UStringPtr key = node.playUrl;
    if (!key)
        GetId(key);
    CataloguePictureRecords records(node.fullId.get());
    const int64_t now = os::WallClockNowMs();

    // Takes the field by reference, so that the pointer itself is read under the lock.
    const auto holds = [&](const QuellarPtr<ImageSurfaceInterface>& image) {
        ObjectLock guard(lock());
        return image != nullptr;
    };
    // A null image leaves the field as it was, so a failed load does not erase a picture already
    // shown. The swap puts the old image in the parameter, which is released after the guard has
    // gone.
    const auto take = [&](QuellarPtr<ImageSurfaceInterface>& field, QuellarPtr<ImageSurfaceInterface> image) {
        if (!image)
            return;
        gotNew = true;
        ObjectLock guard(lock());
        std::swap(field, image);
    };

    if (stage == 0 && !holds(logoImage_))
        take(logoImage_, Decode(records.Logo().get()));

    if (stage == 1 && node.logoUrl) {
        // The network is used only when no logo is stored. The fetched logo is written to the
        // settings and read back below, so without settings nothing is fetched.
        if (!records.Logo() && records.settings) {
            const auto job = FetchPicture(node.logoUrl.get(), node.pictureSizes.logoWidth,
                node.pictureSizes.logoHeight, "PNGPictureEncoder");
            if (job)
                records.settings->SetPicture(job.get());
        }
        take(logoImage_, Decode(records.Logo().get()));
    }

    if (stage == 2 && node.guideUrl)
        gotNew |= LoadGuide(node, records.info.get(), now);

    const bool wantsPreview = node.previewUrl || node.autoPreview;
    if ((stage == 3 || stage == 4) && wantsPreview && records.info) {
        // Stage 3 loads a preview only if none is stored. Stage 4 also replaces a stored one, but
        // only for a live node whose record is too old: with thumbnailUpdate at 60, that is an age
        // above 60000 ms.
        bool load = !records.Preview();
        if (!load && stage == 4) {
            const int64_t age = now - records.info->GetTime();
            load = node.live && age > int64_t { node.timeouts.thumbnailUpdate } * 1000;
        }
        if (load)
            LoadPreview(node, key.get(), records, host);
    }

    // Read after LoadPreview, which may have changed the record.
    if (records.info) {
        ObjectLock guard(lock());
        pictureTime_ = records.info->GetTime();
        pictureStamp_ = records.info->GetDuration();
    }
    // Stage 4 decodes even when an image is held, since the stored preview may just have been
    // replaced. Stages 0 and 3 only fill an empty field.
    if (stage == 4 || ((stage == 0 || stage == 3) && !holds(previewImage_)))
        take(previewImage_, Decode(records.Preview().get()));

    ObjectLock guard(lock());
    // State 3 becomes 4, and 4 becomes kPicturesDone. A state that is already done stays done.
    state_ = state_ == kPicturesDone || state_ + 1 > 4 ? kPicturesDone : state_ + 1;
    return answer(0);
}

// Stage 0 tries the stored copy of each new image, and stage 1 downloads the ones still lacking,
// at most one per call. Other stages do nothing. Returns true if a picture was gained.
bool ContentLocationTVBase::LoadExtraPictures(int32_t stage, BankInterface* pictures)
{
    std::vector<QuellarPtr<>> held;
    QuellarPtr<EnumeratorInterface> records;
    pictures->EnumerateValues(records, 1);
    InterfaceView* current = nullptr;
    while (records && records->MoveNext()) {
        // Entries of other types are skipped. The cast in recordOf relies on this test, because
        // held contains nothing but UserImageRecord objects.
        if (auto* record = dynamic_cast<UserImageRecord*>(records->Current(current)))
            held.emplace_back(static_cast<InterfaceView*>(record));
    }
    const auto recordOf = [](const QuellarPtr<>& entry) -> UserImageRecord& {
        return *static_cast<UserImageRecord*>(entry.get());
    };
    const auto storedFor = [this](UserImageRecord& record) {
        // The type name in front separates equal image names of different catalogue types: type A
        // and image top give the key A\top.
        const auto key = MakeUString(std::u16string(GetTypeName()) + u"\\" + std::u16string(TextOf(record.name.get())));
        return CataloguePictureRecords(key.get());
    };

    bool gotNew = false;
    if (stage == 0) {
        for (const QuellarPtr<>& entry : held) {
            UserImageRecord& record = recordOf(entry);
            if (record.Picture() || record.LoadState() != UserImageRecord::kNew)
                continue;
            const auto picture = Decode(storedFor(record).Preview().get());
            gotNew |= picture != nullptr;
            // Set even when the picture is null, because stage 1 downloads only records marked as
            // tried.
            record.SetPicture(picture, UserImageRecord::kStoredTried);
        }
        ObjectLock guard(lock());
        state_ = 1;
        return gotNew;
    }
    if (stage != 1)
        return false;
    {
        ObjectLock guard(lock());
        // Assumes that nothing is left to do. A successful download below sets the state back to
        // 1, so the loading ends with the first pass that gains no picture.
        state_ = kPicturesDone;
    }
    for (const QuellarPtr<>& entry : held) {
        UserImageRecord& record = recordOf(entry);
        if (record.Picture() || record.LoadState() != UserImageRecord::kStoredTried)
            continue;
        // Kept at the size it came in; the side limit of FitPicture still refuses a huge one.
        const auto job = FetchPicture(record.url.get(), 0, 0, nullptr);
        const auto picture = Decode(job.get());
        if (!picture)
            continue;
        {
            ObjectLock guard(lock());
            if (cancelled_)
                return false;
            // One image per call: the loader asks again for the next.
            state_ = 1;
        }
        auto stored = storedFor(record);
        if (stored.info) {
            stored.info->SetThumb(job.get());
            stored.info->Touch(kUserImageTimeout);
        }
        record.SetPicture(picture, UserImageRecord::kDownloaded);
        return true;
    }
    return false;
}

// Uses the stored guide while it is fresh, else downloads it and stores it compressed. Returns
// true only when a new guide_ has been set. If no data can be had, the guide already held is kept.
bool ContentLocationTVBase::LoadGuide(const CatalogueNodeRecord& node, FileInfoInterface* info, int64_t now)
{
    QuellarPtr<DataBufferInterface> data;
    int64_t storedAt = 0;
    // The absolute difference also expires a record dated in the future, as happens after the
    // clock was set back. With staticPicture at 3600, a record more than 3600000 ms away in either
    // direction is dropped.
    if (info && info->GetProgram(data, &storedAt)
        && std::llabs(now - storedAt) > int64_t { node.timeouts.staticPicture } * 1000)
        data = nullptr;
    const auto zlib = Create<ZLibInterface>();
    if (!data) {
        data = FetchUrl(node.guideUrl.get(), false);
        if (data && data->GetDataSize() > kSmallestStoredGuide && zlib && info) {
            QuellarPtr<DataBufferInterface> packed;
            if (zlib->CompressStream(packed, data.get(), ZLibInterface::kModeZlib) >= 0)
                info->SetProgram(packed.get(), now);
            // Compressing has read the stream, and the XML parser below needs it from the start.
            if (const auto seekable = QueryAs<SeekableStreamInterface>(data))
                seekable->Seek(0);
        }
    } else {
        QuellarPtr<DataBufferInterface> unpacked;
        // The limit must be set before inflating, so that a small stored record cannot unfold into
        // an unbounded document.
        if (zlib)
            zlib->SetInflateLimit(kMaxDocumentBytes);
        if (!zlib || zlib->InflateStream(unpacked, data.get(), ZLibInterface::kModeZlib) < 0)
            unpacked = nullptr;
        data = unpacked;
    }
    if (!data)
        return false;
    {
        // From here on the old guide is gone, so a document that fails to parse leaves the node
        // without one.
        ObjectLock guard(lock());
        guide_ = nullptr;
    }
    auto document = Create<XMLTagInterface>();
    auto program = Create<TVProgramInterface>();
    if (!document || !program || document->Load(data.get(), nullptr) < 0 || program->ParseXML(document.get()) < 0)
        return false;
    ObjectLock guard(lock());
    guide_ = QuellarPtr<>(program.get());
    return true;
}

// The caller must have checked records.info, which is used here without a test. The preview comes
// from the host's generator if the node asks for that or has no preview url, else from the
// network.
void ContentLocationTVBase::LoadPreview(const CatalogueNodeRecord& node, QuellarUString* key, CataloguePictureRecords& records,
    LocationHostInterface* host)
{
    if (!node.previewUrl || node.autoPreview) {
        QuellarPtr<> lent;
        const auto generator = host ? QueryAs<ThumbGeneratorInterface>(host->GetThumbGenerator(lent)) : nullptr;
        if (generator && records.manager) {
            // The generator reads the stream's record through the manager's files.
            records.manager->Flush();
            QuellarPtr<FileInfoInterface> generated;
            generator->Generate(generated, key, node.fullId.get());
        }
    } else {
        const auto job = FetchPicture(node.previewUrl.get(), node.pictureSizes.previewWidth,
            node.pictureSizes.previewHeight, "JPEGPictureEncoder");
        ObjectLock guard(lock());
        // Tested under the lock together with the write, so a fetch that ends after a cancel does
        // not store its picture.
        if (job && !cancelled_)
            records.info->SetThumb(job.get());
    }
    const bool liveWithoutGuide = node.live && !node.guideUrl;
    records.info->Touch(liveWithoutGuide ? node.timeouts.thumbnail : node.timeouts.staticPicture2);
    // Without a preview a second Touch follows, with staticPicture in place of staticPicture2. A
    // live node without a guide uses the thumbnail timeout both times.
    if (!records.Preview())
        records.info->Touch(liveWithoutGuide ? node.timeouts.thumbnail : node.timeouts.staticPicture);
}

QuellarPtr<ImageSurfaceInterface>& ContentLocationTVBase::GetPreviewImage(QuellarPtr<ImageSurfaceInterface>& out,
    LocationHostInterface*)
{
    ObjectLock guard(lock());
    return out = previewImage_;
}

QuellarPtr<ImageSurfaceInterface>& ContentLocationTVBase::GetIcon(QuellarPtr<ImageSurfaceInterface>& out,
    LocationHostInterface* host)
{
    out = nullptr;
    bool service;
    bool hasChildren;
    {
        ObjectLock guard(lock());
        if (logoImage_ && fullId_)
            return out = logoImage_;
        // The choice is noted under the lock and acted on after it, so the host is not called with
        // the lock held. No full id means the folder icon, children mean the channel icon, and
        // anything else gets the stock logo, or null without a host.
        service = !fullId_;
        hasChildren = children_ != nullptr;
    }
    if (service)
        return GetFolderIcon(out, host);
    if (hasChildren)
        return GetChannelIcon(out, host);
    return host ? host->GetStockImage(out, kStockDefaultLogo, nullptr) : out;
}

QuellarPtr<ImageSurfaceInterface>& ContentLocationTVBase::GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out,
    LocationHostInterface* host)
{
    out = nullptr;
    QuellarPtr<ImageSurfaceInterface> logo;
    QuellarPtr<ImageSurfaceInterface> preview;
    bool decorated;
    {
        ObjectLock guard(lock());
        logo = logoImage_;
        preview = previewImage_;
        decorated = decorator_;
    }
    // Without a logo, a decorated node gets the stock image, with or without a preview, and other
    // nodes get the filtered preview. GetIcon fills in when neither gives a picture.
    if (!logo) {
        if (host && decorated)
            host->GetStockImage(out, kStockDerived, preview.get());
        else if (host && preview)
            host->FilterPicture(out, preview.get());
        return out ? out : GetIcon(out, host);
    }
    if (!preview)
        return out = ComposeLogoOnly(*logo);
    QuellarPtr<ImageSurfaceInterface> derived;
    if (host)
        host->GetStockImage(derived, kStockDerived, preview.get());
    return out = derived ? ComposeWithPreview(*derived, *logo) : nullptr;
}

// A null image is ignored. The image is shown at once, and it is also stored if store is set, the
// encoding worked and the node has a full id.
ResultCode ContentLocationTVBase::SetPreviewImage(ImageSurfaceInterface* image, int32_t store)
{
    if (!image)
        return 0;
    QuellarPtr<PictureJob> encoded;
    if (store) {
        // Encoding is done before the lock is taken, so that readers of the image fields do not
        // wait for it.
        if (const auto encoder = EncoderNamed("JPEGPictureEncoder"))
            encoder->Encode(encoded, image);
    }
    UStringPtr fullId;
    {
        ObjectLock guard(lock());
        previewImage_ = QuellarPtr<ImageSurfaceInterface>(image);
        fullId = fullId_;
    }
    if (encoded && fullId) {
        CataloguePictureRecords records(fullId.get());
        ObjectLock guard(lock());
        if (records.info)
            records.info->SetThumb(encoded.get());
    }
    return 0;
}

ResultCode ContentLocationTVBase::ResetPictures(uint32_t mask)
{
    // These are declared before the guard and so destroyed after it: the dropped objects are
    // released once the lock is free.
    QuellarPtr<ImageSurfaceInterface> preview;
    QuellarPtr<> guide;
    QuellarPtr<ImageSurfaceInterface> logo;
    QuellarPtr<QuellarSmartArray> previous;
    ObjectLock guard(lock());
    if ((mask & 1) && previewImage_) {
        std::swap(preview, previewImage_);
        // The state falls back to the stage that loads the dropped item, and never moves forward.
        // With mask 7 and all three held, state 4 goes to 3, then 2, then 1.
        state_ = std::min(state_, 3);
    }
    if ((mask & 2) && guide_) {
        std::swap(guide, guide_);
        state_ = std::min(state_, 2);
    }
    if ((mask & 4) && logoImage_) {
        std::swap(logo, logoImage_);
        state_ = std::min(state_, 1);
    }
    if (mask & 8)
        std::swap(previous, previousChildren_);
    return 0;
}

} // namespace quellar
