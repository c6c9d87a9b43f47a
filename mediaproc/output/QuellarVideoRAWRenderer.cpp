/*
 * Shows pictures by writing them straight into display memory. SetWindowParams comes first: it
 * works out the visible area, opens the screen, learns its pitch and depth, and drops the accepted
 * type. GetPreferredType then describes a picture that fits this area exactly, SetInputType
 * accepts such a type, and Receive copies a picture or finds it already written into the memory
 * that Request4 lent. The object's lock guards this state, and locked_ holds the frame's address
 * from LockScreen until Unlock.
 */
#include "mediaproc/output/QuellarVideoRAWRenderer.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/Create.h"
#include "media/sample/SampleQueueInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/stage/LogScope.h"
#include "media/types/PictureGeometry.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace quellar {

// The display memory as a sample the stage in front writes into.
class ScreenSample final
    : public ObjectBase
    , public MediaSampleInterface {
public:
    ScreenSample()
        : MediaSampleInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaSampleInterface::kId || id == kAnyInterfaceId ? static_cast<MediaSampleInterface*>(this)
                                                                          : nullptr;
    }

    uint8_t* GetBufferStart() override { return data_; }
    uint8_t* GetData() override { return data_; }
    int32_t GetLength() override { return length_; }

    // The sample only points at the memory and does not own it; Request4 aims this one sample anew
    // at each loan.
    void Set(uint8_t* data, int32_t length)
    {
        data_ = data;
        length_ = length;
    }

private:
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
};

namespace {

int32_t Width(const Rect& r)
{
    return r.right - r.left;
}

int32_t Height(const Rect& r)
{
    return r.bottom - r.top;
}

Rect Intersection(const Rect& a, const Rect& b)
{
    Rect out;
    Rect::Intersect(&a, &out, &b);
    return out;
}

Rect Offset(const Rect& r, Point by)
{
    return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

// Undoes the display's orientation by turning the rectangle by the negated value within the
// display, which gives the coordinates that the surface is addressed in.
Rect ToNative(const Rect& r, int32_t displayOrientation, const Rect& display)
{
    Rect out;
    Rect::ToRotatedFrame(&r, &out, static_cast<Orientation>(-displayOrientation), &display);
    return out;
}

} // namespace

QuellarVideoRAWRenderer::QuellarVideoRAWRenderer()
    : MediaReceiverExInterface(ownRefBlock())
    , VideoWindowInterface(ownRefBlock())
    , RendererConstantInterface(ownRefBlock())
    , PreferredMediaTypeInterface(ownRefBlock())
    , RenderFlagsInterface(ownRefBlock())
    , GeometryInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<ReferenceClockInterface>())
    , directAccess_(Create<DirectScreenAccessInterface>())
    , geometry_(Create<SimpleGeometryInterface>())
    , ops_(Create<MediaOpsInterface>())
    , types_(Create<DSTypeConstructorInterface>())
    , screenSample_(new (std::nothrow) ScreenSample)
{
    if (clock_)
        clock_->SetTime(0);
    monitor_ = Create<SingleMonitorInterface>();
    if (!monitor_) {
        if (const auto monitors = Create<MultipleMonitorsInterface>(474))
            monitors->GetMonitor(nullptr, monitor_, 0);
    }
    // Every field, colour and factors included, starts at zero.
    params_.Init();
    params_.colour = 0;
    params_.scale1 = params_.scale2 = params_.scale3 = 0;
}

QuellarVideoRAWRenderer::~QuellarVideoRAWRenderer()
{
    if (surface_ && locked_)
        surface_->ReleaseFrame();
}

bool QuellarVideoRAWRenderer::IsComplete() const
{
    // monitor_ is left out because it is tested before use, and surface_ because SetWindowParams
    // creates it later.
    return clock_ && directAccess_ && geometry_ && ops_ && types_ && screenSample_;
}

InterfaceView* QuellarVideoRAWRenderer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaNodeInterface::kId:
    case MediaReceiverInterface::kId:
    case MediaReceiverExInterface::kId:
    case RendererIds::WindowRenderer:
    case RendererIds::VideoRenderer:
        return static_cast<MediaReceiverExInterface*>(this);
    case VideoWindowInterface::kId:
        return static_cast<VideoWindowInterface*>(this);
    case RendererConstantInterface::kId:
        return static_cast<RendererConstantInterface*>(this);
    case PreferredMediaTypeInterface::kId:
        return static_cast<PreferredMediaTypeInterface*>(this);
    case RenderFlagsInterface::kId:
        return static_cast<RenderFlagsInterface*>(this);
    case GeometryInterface::kId:
        return static_cast<GeometryInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

void QuellarVideoRAWRenderer::Unlock()
{
    // Gives one ReleaseFrame for each address taken: clearing locked_ makes further calls do
    // nothing. Callers hold the object's lock.
    if (locked_) {
        surface_->ReleaseFrame();
        locked_ = nullptr;
    }
}

bool QuellarVideoRAWRenderer::LockScreen()
{
    // A frame already held is reused, so Receive finds the same address that Request4 lent.
    if (!locked_ && surface_)
        locked_ = surface_->GetAddress();
    return locked_ != nullptr;
}

void QuellarVideoRAWRenderer::DropAcceptedType(DeferredReleases& dropped)
{
    // The reference moves to the caller's list, which is declared ahead of the guard and so
    // outlives the locked section. The zeroed picture makes CopyToScreen copy nothing until a new
    // type is accepted.
    dropped.Add(std::move(acceptedType_));
    picture_ = {};
    sourcePitch_ = 0;
}

bool QuellarVideoRAWRenderer::IsSuspended()
{
    return directAccess_->GetValue() == DirectScreenAccessInterface::kSuspended;
}

ResultCode QuellarVideoRAWRenderer::SetWindowParams(const VideoWindowParams* params)
{
    if (!params)
        return Result::Failed;
    DeferredReleases dropped;
    ObjectLock guard(lock());
    params_.Assign(*params);
    if (!surface_)
        surface_ = Create<RawRendererInterface>();
    Unlock();
    if (!surface_)
        return Result::Failed;
    surface_->SetWindow(params_.flags);

    displayOrientation_ = monitor_ ? monitor_->GetOrientation() : 0;
    // Brings the turn into the range -1 to 2: rotation 3 on an unturned display gives ((3 - 0 + 1)
    // & 3) - 1 = -1, and rotation 2 gives 2.
    relativeRotation_ = ((params_.rotation - displayOrientation_ + 1) & 3) - 1;
    DropAcceptedType(dropped);

    Rect client {};
    Point origin {};
    surface_->GetClientRect(&client);
    surface_->GetClientOrigin(&origin);
    const Rect shown = Intersection(client, params_.sourceRect);
    Rect windowArea = Offset(shown, origin);
    visibleRect_ = Offset(Intersection(shown, params_.destinationRect), origin);
    // videoRect_ keeps the whole destination, even parts outside the window, because
    // VisibleSourceRect needs its full size as the scale.
    videoRect_ = Offset(params_.destinationRect, origin);
    ops_->AlignRect(&visibleRect_);

    Rect display {};
    if (monitor_)
        monitor_->GetDisplayRect(&display);
    // Clipping comes before the turn, while these rectangles and display still share the same
    // coordinates.
    windowArea = ToNative(Intersection(windowArea, display), displayOrientation_, display);
    visibleRect_ = Intersection(visibleRect_, display);
    visibleRect_ = ToNative(visibleRect_, displayOrientation_, display);
    videoRect_ = ToNative(videoRect_, displayOrientation_, display);

    Size size {};
    screenOpen_ = surface_->Lock(visibleRect_.left, visibleRect_.top, visibleRect_.right, visibleRect_.bottom,
                      &size, &screenBits_, &screenPitch_, &screenPixelPitch_)
        >= 0;
    if (!screenOpen_)
        screenBits_ = screenPitch_ = screenPixelPitch_ = 0;

    // Source and destination are equal here, so points map to themselves until SetInputType sets
    // the source from a type.
    const GeometryRecord record {params_.destinationRect, params_.rotation, params_.destinationRect, params_.rotation};
    geometry_->SetGeometry(&record);

    Rect around[4];
    Rect::Subtract(&windowArea, &visibleRect_, &around[0], &around[1], &around[2], &around[3]);
    for (const Rect& band : around) {
        if (HasArea(band))
            surface_->Fill(params_.colour, band.left, band.top, band.right, band.bottom);
    }
    drawn_ = false;
    return screenOpen_ ? Result::Ok : Result::Failed;
}

bool QuellarVideoRAWRenderer::CheckPictureType(MediaFormatInterface* type, bool strict, VideoFormatRecord* description)
{
    QuellarPtr<MediaTypeInterface> media;
    types_->ToMediaType(media, type);
    *description = {};
    if (!media || ops_->VideoFormatRecordOf(media.get(), description) < 0 || description->compression != 0
        || !CheckPicture(static_cast<MediaReceiverExInterface*>(this), *description))
        return false;
    if (!strict)
        return true;
    // Copying neither scales, converts nor turns, so depth, size and orientation must match
    // exactly. The negative height stands for rows stored from top to bottom. Orientations are
    // compared by their low two bits, so -1 and 3 count as the same turn.
    return description->bitCount == screenBits_ && description->width == Width(visibleRect_)
        && description->height == -Height(visibleRect_)
        && ((description->orientation ^ relativeRotation_) & 3) == 0;
}

Rect QuellarVideoRAWRenderer::VisibleSourceRect(int32_t width, int32_t height) const
{
    if (!HasArea(params_.destinationRect))
        return {};
    const Rect picture {0, 0, width, height};
    Point topLeft;
    Point bottomRight;
    // The visible corners are carried from the full video rectangle into the picture. If
    // videoRect_ is {0, 0, 200, 100}, visibleRect_ is its right half and the picture is 100x100,
    // the result is {50, 0, 100, 100}.
    MapPoint(&videoRect_, &topLeft, visibleRect_.left, visibleRect_.top, &picture);
    MapPoint(&videoRect_, &bottomRight, visibleRect_.right, visibleRect_.bottom, &picture);
    return {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

ResultCode QuellarVideoRAWRenderer::SetInputType(MediaFormatInterface* type)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    Unlock();
    if (!screenOpen_)
        return Result::NotConfigured;
    drawn_ = false;
    // The old type is gone before the new one is checked, so a refused type leaves none accepted.
    DropAcceptedType(dropped);
    if (!type)
        return Result::Ok;
    VideoFormatRecord description;
    if (!CheckPictureType(type, true, &description))
        return Result::NotOfThisKind;
    acceptedType_ = QuellarPtr<MediaFormatInterface>(type);
    picture_ = description;
    sourcePitch_ = description.stride;
    geometry_->SetSourceFrom(type);
    return Result::Ok;
}

ResultCode QuellarVideoRAWRenderer::CopyToScreen(const uint8_t* data, int32_t size)
{
    const int64_t rowBytes = int64_t(picture_.width) * picture_.bitCount / 8;
    const int32_t rows = Height(visibleRect_);
    if (rows < 1 || rowBytes < 1)
        return Result::Ok;
    // Equal pitches without padding make the picture one unbroken block. Otherwise each row is
    // copied by itself, which leaves the padding bytes of the screen alone.
    if (sourcePitch_ == screenPitch_ && sourcePitch_ == rowBytes) {
        // The sample's own size never decides how much display memory is written.
        const int64_t most = int64_t(rows) * screenPitch_;
        std::memmove(locked_, data, size_t(std::min<int64_t>(std::max(size, 0), most)));
        return Result::Ok;
    }
    // The last row needs only its pixels, not a full pitch: 240 rows at pitch 1024 with 640 bytes
    // of pixels each need 239 * 1024 + 640 = 245376 bytes.
    if (int64_t(size) < int64_t(rows - 1) * sourcePitch_ + rowBytes)
        return Result::InvalidArgument;
    for (int32_t row = 0; row < rows; ++row)
        std::memmove(locked_ + ptrdiff_t(row) * screenPitch_, data + ptrdiff_t(row) * sourcePitch_, size_t(rowBytes));
    return Result::Ok;
}

ResultCode QuellarVideoRAWRenderer::Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags)
{
    if (IsSuspended())
        return Result::Ok;
    ObjectLock guard(lock());
    if (flags & SampleFlags::Skip) {
        Unlock();
        return Result::Ok;
    }
    ResultCode result = Result::Ok;
    if (data) {
        if (!LockScreen())
            return Result::Failed;
        // Equal addresses mean that the stage in front wrote into the lent memory, so there is
        // nothing to copy. With no data at all, the frame is just presented.
        if (data != locked_)
            result = CopyToScreen(data, size);
    }
    if (result >= 0) {
        drawn_ = true;
        Unlock();
        if (surface_)
            surface_->Present();
    }
    CountFrame();
    return result;
}

void QuellarVideoRAWRenderer::CountFrame()
{
    // The clock is read only once in kCountStep frames, and a report needs more than kReportMs
    // since the last one. For 300 frames in 10000 ms the logged rate is 300 * 100000 / 10000 =
    // 3000, that is 30.00 per second.
    const int32_t before = frameCount_++;
    if (before % kCountStep != 0)
        return;
    const Ticks now = clock_->GetTime();
    const int32_t elapsedMs = TicksToMsClamped(now - lastReport_);
    if (elapsedMs <= kReportMs)
        return;
    // Hundredths of frames per second.
    const int64_t rate = int64_t(frameCount_) * 100'000 / elapsedMs;
    frameCount_ = 0;
    lastReport_ = now;
    LogScope line;
    LogScopeBegin(&line, std::to_string(rate).c_str(), nullptr, nullptr);
}

ResultCode QuellarVideoRAWRenderer::Flush()
{
    ObjectLock guard(lock());
    // The accepted type stays, but Request4 answers kLentFirst until another picture has been
    // shown.
    drawn_ = false;
    Unlock();
    return Result::Ok;
}

ResultCode QuellarVideoRAWRenderer::Disconnect()
{
    ObjectLock guard(lock());
    Unlock();
    return Result::Ok;
}

ResultCode QuellarVideoRAWRenderer::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks*, uint32_t* flags)
{
    outBuffer = nullptr;
    if (IsSuspended())
        return Result::NotConfigured;
    ObjectLock guard(lock());
    // The writer goes by the accepted type's stride, so the memory can be lent only if that equals
    // the screen's pitch.
    if (sourcePitch_ != screenPitch_)
        return Result::Failed;
    if (size > picture_.imageSize || !LockScreen())
        return Result::NotConfigured;
    // The frame stays locked after the return, until Receive, Flush, Disconnect or a new type or
    // window releases it.
    screenSample_->Set(locked_, Height(visibleRect_) * screenPitch_);
    outBuffer = QuellarPtr<>(static_cast<MediaSampleInterface*>(screenSample_.get()));
    if (flags)
        *flags = drawn_ ? kLentAgain : kLentFirst;
    return Result::Ok;
}

ResultCode QuellarVideoRAWRenderer::Request2(int32_t* first, int32_t* second)
{
    ObjectLock guard(lock());
    if (first)
        *first = 0;
    if (second)
        *second = picture_.imageSize;
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& QuellarVideoRAWRenderer::GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    out = nullptr;
    ObjectLock guard(lock());
    VideoFormatRecord description;
    if (!CheckPictureType(offered, false, &description))
        return out;
    // What the screen dictates replaces the offered values, so that the strict comparison in
    // SetInputType can succeed; the source rectangle carries the part of the video that is
    // visible.
    description.width = Width(visibleRect_);
    description.height = -Height(visibleRect_);
    description.stride = screenPitch_;
    description.bitCount = screenBits_;
    description.imageSize = Height(visibleRect_) * screenPitch_;
    description.planeSize = description.imageSize;
    description.orientation = relativeRotation_;
    description.sourceRect = VisibleSourceRect(description.width, Height(visibleRect_));
    QuellarPtr<MediaTypeInterface> preferred;
    types_->NewVideoType(preferred, static_cast<uint32_t>(description.imageSize), nullptr, &description);
    out = std::move(preferred);
    return out;
}

ResultCode QuellarVideoRAWRenderer::GetRenderFlags(uint32_t* flags)
{
    QuellarPtr<RenderFlagsInterface> surfaceFlags;
    {
        ObjectLock guard(lock());
        // The surface is asked outside the lock, through a reference taken under it; if it lacks
        // this interface, the flags stay 0.
        surfaceFlags = QueryAs<RenderFlagsInterface>(surface_);
    }
    if (flags)
        *flags = 0;
    if (surfaceFlags)
        surfaceFlags->GetRenderFlags(flags);
    return Result::Ok;
}

ResultCode QuellarVideoRAWRenderer::GetGeometry(GeometryRecord* out)
{
    return geometry_->GetGeometry(out);
}

} // namespace quellar
