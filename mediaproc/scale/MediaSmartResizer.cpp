/*
 * Fits pictures to the window by cropping, scaling or turning them in up to three chained stages,
 * each rewriting the window parameters for the one after it. New parameters are just stored and
 * mark a stage dirty; the work waits until IsIdentity or CommitOutputType runs Reconfigure, which
 * settles converter, output format and geometry and hands output_ on through PassOn. Transform
 * then runs that converter on each frame, or delivers the input untouched when there is none. The
 * resizer object builds the chain from its last stage to its first and feeds window parameters
 * into the reduction stage alone.
 */
#include "mediaproc/scale/MediaSmartResizer.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringBuilder.h"
#include "media/filter/FilterInterfaces.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/OutputPath.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quellar {

namespace {

// The frame flag that asks for the quality scaler from that frame on.
constexpr uint32_t kQualityFrameFlag = 0x20;
constexpr const char* kRotatorClassName = "QuellarVideoRotatorYV12";

int32_t QuarterTurns(int64_t turns)
{
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // modulo: -1 gives -1, then 3, and stays 3; 5 gives 1, then 5, then 1.
    return static_cast<int32_t>(((turns % 4) + 4) % 4);
}

// Decides in Reconfigure whether the last setup still stands. A field left out of this list can
// change without causing a rebuild; overlays are compared by identity, not content.
bool SameParams(const VideoWindowParams& a, const VideoWindowParams& b)
{
    return a.flags == b.flags && SameRect(a.sourceRect, b.sourceRect) && SameRect(a.destinationRect, b.destinationRect)
        && a.overlay.get() == b.overlay.get() && a.rotation == b.rotation && a.colour == b.colour
        && a.osdMode == b.osdMode && a.scale1 == b.scale1 && a.scale2 == b.scale2 && a.scale3 == b.scale3
        && a.renderFlag == b.renderFlag;
}

// Parameters before any have been received: every word zero.
VideoWindowParams NoParams()
{
    VideoWindowParams params;
    params.Zero();
    return params;
}

int32_t RectWidth(const Rect& r)
{
    return r.right - r.left;
}

int32_t RectHeight(const Rect& r)
{
    return r.bottom - r.top;
}

} // namespace

MediaSmartResizerFilter::MediaSmartResizerFilter(SmartResizeStage stage, QuellarPtr<TransformFilterInterface> next)
    : VideoWindowInterface(ownRefBlock())
    , QualityResourceInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , stage_(stage)
    , directScreen_(Create<DirectScreenAccessInterface>())
    , requested_(NoParams())
    , applied_(NoParams())
    , nextStage_(std::move(next))
{
}

InterfaceView* MediaSmartResizerFilter::QueryInterface(InterfaceId id)
{
    if (id == kWindowViewId)
        return static_cast<VideoWindowInterface*>(this);
    if (id == QualityResourceInterface::kId)
        return static_cast<QualityResourceInterface*>(this);
    if (InterfaceView* view = AnswerClassInfo(id))
        return view;
    return VideoTransformFilterBase::QueryInterface(id);
}

ResultCode MediaSmartResizerFilter::SetWindowParams(const VideoWindowParams* params)
{
    if (!params)
        return Result::InvalidArgument;
    // The parameters replaced hold a reference on their overlay: dropped after unlocking.
    VideoWindowParams previous;
    ObjectLock guard(lock());
    previous = std::move(requested_);
    requested_ = *params;
    received_ = true;
    dirty_ = true;
    return Result::Ok;
}

// Only the low byte counts: 0x100 clears the flag, 0x101 sets it. Transform reads the flag for
// each frame, so a new value needs no reconfiguration to switch scalers.
ResultCode MediaSmartResizerFilter::SetQualityFlag(int32_t level)
{
    ObjectLock guard(lock());
    qualityFlag_ = (level & 0xFF) != 0 ? 1 : 0;
    return Result::Ok;
}

// The mode itself is read when scaling is next configured. Modes other than 3 and 5 leave the
// quality flag as it was, so going from 3 to 2 keeps the quality scaler.
void MediaSmartResizerFilter::SetMode(SmartResizeMode mode)
{
    ObjectLock guard(lock());
    mode_ = mode;
    if (mode == 3 || mode == 5)
        qualityFlag_ = 1;
}

void MediaSmartResizerFilter::SetHost(InterfaceView* host)
{
    ReplaceLocked(lock(), host_, QuellarPtr<>(host));
}

void MediaSmartResizerFilter::SetWindowTarget(InterfaceView* target)
{
    ReplaceLocked(lock(), windowTarget_, QueryAs<VideoWindowInterface>(target));
}

// Sends the parameters as received, not the rewritten output_. Target and parameters are copied
// under the lock and the call is made after it is released, so the target runs without this
// stage's lock held.
ResultCode MediaSmartResizerFilter::ResendWindowParams()
{
    QuellarPtr<VideoWindowInterface> target;
    VideoWindowParams params;
    {
        ObjectLock guard(lock());
        if (!received_ || !windowTarget_)
            return Result::Failed;
        target = windowTarget_;
        params = requested_;
    }
    return target->SetWindowParams(&params);
}

QuellarPtr<QuellarUString>& MediaSmartResizerFilter::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarUStringBuilder text;
    {
        ObjectLock guard(lock());
        // rotator_ is created only by a rotation stage, so it tells the two texts apart. Without a
        // converter the text stays empty.
        if (converter_)
            text.AppendFormat(rotator_ ? u"Rotating" : u"Resizing");
    }
    return text.ToUString(out);
}

// True when no overlay use is reported, which includes having no host or a host without the
// overlay control view. Automatic mode may leave small windows unscaled only when this is false.
bool MediaSmartResizerFilter::HostCondition()
{
    if (!host_)
        return true;
    auto control = QueryAs<OverlayControlInterface>(host_);
    return !control || control->QueryOverlayUsage(0, 1) == 0;
}

// These inputs can change without new window parameters arriving. Reconfigure keeps the snapshot
// it worked from in last_, and IsReady and IsIdentity compare a fresh one with it.
MediaSmartResizerFilter::Conditions MediaSmartResizerFilter::CurrentConditions()
{
    return {HostCondition(), (lastFrameFlags() & kQualityFrameFlag) != 0, qualityFlag_ != 0};
}

// Reads qualityChosen_, so callers update that field before asking.
VideoConverterInterface* MediaSmartResizerFilter::ChosenScaler() const
{
    return qualityChosen_ ? static_cast<VideoConverterInterface*>(qualityScaler_.get())
                          : static_cast<VideoConverterInterface*>(nearestScaler_.get());
}

// Does nothing while the stage is clean and the type is the same. A type that differs from the
// last one marks the stage dirty by itself; a null type means that just parameters or conditions
// may have changed.
ResultCode MediaSmartResizerFilter::Reconfigure(VideoFormatInterface* newType)
{
    if (newType && (!lastInputType_ || mediaOps()->CompareFormats(newType, lastInputType_.get()) != 0)) {
        QuellarPtr<VideoFormatInterface> previous(newType);
        // After the swap lastInputType_ holds the new type and the local holds the old one, whose
        // release is put off until the lock is free.
        std::swap(previous, lastInputType_);
        ReleaseAfterUnlock(previous);
        dirty_ = true;
    }
    if (!dirty_)
        return Result::Ok;
    dirty_ = false;

    VideoWindowParams kept = applied_;
    applied_ = requested_;
    if (inputFormat()) {
        Rect fitted = applied_.destinationRect;
        // The fitted rectangle is taken only on success; otherwise the requested destination
        // stands. requested_ is never altered, so each rebuild starts from what was received.
        if (mediaOps()->FitVideoRect(inputFormat(), &fitted, applied_.rotation, nullptr, nullptr, 0, 0, nullptr) >= 0)
            applied_.destinationRect = fitted;
    }
    const Conditions now = CurrentConditions();
    // Both sides have been through the fitting above, so like is compared with like. Any non-null
    // type forces a rebuild, even with equal parameters.
    const bool unchanged = !newType && SameParams(applied_, kept) && now == last_;
    last_ = now;
    // Must follow the comparison, which still reads this overlay pointer.
    ReleaseAfterUnlock(kept.overlay);
    // The last output_ is passed on again without pushing a type. The configuring methods below
    // dereference the input record, so they are not reached without one.
    if (unchanged || !inputRecord())
        return PassOn(false);
    if (stage_ == SmartResizeStage::Rotation)
        ConfigureRotation();
    else
        ConfigureScaling(now);
    return PassOn(true);
}

void MediaSmartResizerFilter::ConfigureRotation()
{
    const VideoPictureRecord& in = *inputRecord();
    const int32_t width = in.width;
    const int32_t height = std::abs(in.height);
    // The part of the rotation given by osdMode is not turned here but left in the parameters
    // passed on. Rotation 3 with osdMode 1 turns the picture by 2 and passes on rotation 1.
    const int32_t turns = QuarterTurns(int64_t(requested_.rotation) - requested_.osdMode);
    if (turns != 0) {
        if (!rotator_) {
            QuellarPtr<> made;
            services()->CreateInstanceByName(made, VideoConverterInterface::kId, kRotatorClassName);
            rotator_ = QueryAs<VideoConverterInterface>(made);
        }
        auto node = QueryAs<MediaNodeInterface>(rotator_);
        if (node) {
            // The types of the last setup are cleared, output first, before the new input is
            // offered, so a repeated setup starts from an empty converter.
            rotator_->SetOutputType(nullptr);
            node->SetInputType(nullptr);
        }
        if (node && node->SetInputType(inputFormat()) >= 0) {
            // An odd number of quarter turns swaps the sides and the aspect pair: 640 x 480 turned
            // once becomes 480 x 640, turned twice it stays 640 x 480.
            const bool odd = (turns & 1) != 0;
            const int32_t outWidth = odd ? height : width;
            const int32_t outHeight = odd ? width : height;
            VideoPictureRecord out {};
            mediaOps()->FillPictureSimple(&out, outWidth, outHeight, odd ? in.aspectY : in.aspectX,
                odd ? in.aspectX : in.aspectY, QuarterTurns(int64_t(in.orientation) + turns), 0);
            QuellarPtr<VideoFormatInterface> format = MakeFormat(out);
            if (format && rotator_->SetOutputType(format.get()) >= 0) {
                SetOutputFormat(std::move(format));
                geometrySource_ = {0, 0, width, height};
                geometryDestination_ = {0, 0, outWidth, outHeight};
                converter_ = rotator_;
                output_ = requested_;
                output_.rotation = QuarterTurns(int64_t(requested_.rotation) - turns);
                return;
            }
        }
    }
    // Reached when no turn is due or when the rotator is absent or refuses a type. The picture
    // passes unturned and the full requested rotation goes on with it, so the turn is left to
    // whoever receives the parameters.
    SetOutputFormat(nullptr);
    converter_ = nullptr;
    geometrySource_ = geometryDestination_ = {0, 0, width, height};
    output_ = requested_;
}

// Works out which part of the picture is visible and at what size, lets the mode choose a target
// size, and then scales only if the change of area belongs to this stage. Every other outcome ends
// in PassUnscaled.
void MediaSmartResizerFilter::ConfigureScaling(const Conditions& now)
{
    const VideoPictureRecord& in = *inputRecord();
    const int32_t width = in.width;
    const int32_t height = std::abs(in.height);
    const Rect picture {0, 0, width, height};

    Rect destination = applied_.destinationRect;
    mediaOps()->AlignRect(&destination);
    Rect visible {};
    // The source rectangle serves here as a clip on the destination, in window coordinates, not as
    // a part of the picture.
    Rect::Intersect(&destination, &visible, &applied_.sourceRect);
    // The picture's own orientation is subtracted, so the rectangles are turned into the layout in
    // which its pixels are stored before they are mapped onto it.
    const Orientation turns = Orientation(int64_t(applied_.rotation) - in.orientation);
    Rect visibleTurned {}, destinationTurned {};
    Rect::Transform(&visible, &visibleTurned, turns, 0, 0);
    Rect::Transform(&destination, &destinationTurned, turns, 0, 0);
    Point first {}, second {};
    MapPoint(&destinationTurned, &first, visibleTurned.left, visibleTurned.top, &picture);
    MapPoint(&destinationTurned, &second, visibleTurned.right, visibleTurned.bottom, &picture);
    // The mapped corners may come back in either order, so minimum and maximum restore left before
    // right and top before bottom.
    const Rect shown {std::min(first.x, second.x), std::min(first.y, second.y), std::max(first.x, second.x),
        std::max(first.y, second.y)};
    Rect crop {};
    Rect::Intersect(&picture, &crop, &shown);

    const int32_t visW = RectWidth(visibleTurned), visH = RectHeight(visibleTurned);
    int32_t cropW = RectWidth(crop), cropH = RectHeight(crop);
    // No scaling is needed when the whole picture is visible at exactly its own size. A cropped
    // picture counts as needing it, even at equal scale.
    bool needs = !(visW == cropW && visH == cropH && cropW == width && cropH == height);
    int32_t targetW = visW, targetH = visH;
    // Grows the crop's size to the minimum in both directions while keeping its shape. With a
    // minimum of 320 x 240, a crop of 160 x 100 first becomes 320 x 200, then 384 x 240. A crop
    // already large enough, or empty, clears needs. Only the local sizes change; the crop
    // rectangle the scalers read from stays as it is.
    const auto enlargeTo = [&](int32_t minW, int32_t minH) {
        needs = false;
        if (cropW <= 0 || cropH <= 0)
            return;
        if (cropW < minW) {
            cropH = static_cast<int32_t>(MulDiv(minW, cropH, cropW));
            cropW = minW;
            needs = true;
        }
        if (cropH < minH) {
            cropW = static_cast<int32_t>(MulDiv(minH, cropW, cropH));
            cropH = minH;
            needs = true;
        }
        if (needs) {
            targetW = cropW;
            targetH = cropH;
        }
    };
    if (needs) {
        switch (mode_) {
        case 0:
            needs = false;
            break;
        case 1:
            break;
        case 3:
            enlargeTo(640, 240);
            break;
        case 4:
        case 5:
            enlargeTo(320, 240);
            break;
        case 2:
            if (visW >= 480 && visH >= 240) {
                // In a large window a crop of at least 208 x 156 is left to the renderer.
                if (cropW >= 208 && cropH >= 156) {
                    needs = false;
                } else if (visW / 2 >= cropW || visH / 2 >= cropH) {
                    // Smaller crops are scaled part of the way: a 160 x 120 crop in a 640 x 480
                    // view gets a 320 x 240 target.
                    targetW = visW / 2;
                    targetH = visH / 2;
                } else if (3 * visW / 4 >= cropW || 3 * visH / 4 >= cropH) {
                    // Used when half size would shrink the crop both ways: 250 x 155 in a 480 x
                    // 300 view exceeds 240 x 150, so the target is 360 x 225. If this does not fit
                    // either, the full visible size stays the target.
                    targetW = 3 * visW / 4;
                    targetH = 3 * visH / 4;
                }
            } else if (!(directScreen_ && directScreen_->IsActive()) && !now.host
                && int64_t(cropW) * cropH <= 2 * int64_t(visW) * visH && !now.flag20) {
                // With direct screen access inactive, host false, no quality frame flag and a crop
                // of at most twice the visible area, scaling is done just for the quality flag. If
                // one of these fails, needs stays true.
                needs = now.quality;
            }
            break;
        default:
            break;
        }
    }

    // Compares the whole picture, not the crop, with the target. A 720 x 480 picture going to 320
    // x 240 is work for the reduction stage, and the enlargement stage passes it; equal areas
    // count as reduction.
    const bool reduces = int64_t(width) * height >= int64_t(targetW) * targetH;
    // YV12 stores chroma at half size both ways, so odd sizes are rounded down: 321 becomes 320,
    // and 1 becomes 0, which is refused below.
    const int32_t evenW = targetW & ~1, evenH = targetH & ~1;
    if (!needs || reduces != (stage_ == SmartResizeStage::Reduction) || evenW <= 0 || evenH <= 0) {
        PassUnscaled(crop);
        return;
    }
    VideoPictureRecord out {};
    mediaOps()->FillPictureSimple(&out, evenW, evenH, in.aspectX, in.aspectY, in.orientation, 0);
    QuellarPtr<VideoFormatInterface> format = MakeFormat(out);
    if (!format) {
        PassUnscaled(crop);
        return;
    }
    // Set before the scalers, because SetUpScalers reads the output type from the stage.
    // PassUnscaled replaces it if they fail.
    SetOutputFormat(std::move(format));
    // A scaler that refuses the types would deliver unfilled pictures: the renderer crops instead.
    if (!SetUpScalers(crop)) {
        PassUnscaled(crop);
        return;
    }
    qualityChosen_ = now.quality || now.flag20;
    converter_ = QuellarPtr<VideoConverterInterface>(ChosenScaler());
    output_ = applied_;
    // The clipped part now fills the output picture, so the next stage must be given the visible
    // rectangle instead of the whole destination.
    output_.destinationRect = visible;
    geometrySource_ = crop;
    geometryDestination_ = {0, 0, evenW, evenH};
}

// Prepares both scalers for the same types and crop, so that Transform can switch between them
// from one frame to the next without any setup. Returns false if either cannot be made or refuses.
bool MediaSmartResizerFilter::SetUpScalers(const Rect& crop)
{
    if (!nearestScaler_ && (nearestScaler_ = Create<YV12ResizerInterface>()))
        nearestScaler_->SetHighQuality(0);
    if (!qualityScaler_ && (qualityScaler_ = Create<YV12ResizerInterface>()))
        qualityScaler_->SetHighQuality(1);
    if (!nearestScaler_ || !qualityScaler_)
        return false;
    // Setup is skipped when types and crop match the last successful one. All three must be
    // compared, since the window can move the crop while both types stay equal.
    const bool same = scalerInputType_ && scalerOutputType_
        && mediaOps()->CompareFormats(scalerInputType_.get(), inputFormat()) == 0
        && mediaOps()->CompareFormats(scalerOutputType_.get(), outputFormat()) == 0 && SameRect(scalerCrop_, crop);
    if (same)
        return true;
    scalerInputType_ = QuellarPtr<VideoFormatInterface>(inputFormat());
    scalerOutputType_ = QuellarPtr<VideoFormatInterface>(outputFormat());
    scalerCrop_ = crop;
    for (YV12ResizerInterface* scaler : {nearestScaler_.get(), qualityScaler_.get()}) {
        auto node = QueryAs<MediaNodeInterface>(scaler);
        auto rect = QueryAs<ConverterRectInterface>(scaler);
        scaler->SetOutputType(nullptr);
        if (!node || !rect || node->SetInputType(inputFormat()) < 0 || scaler->SetOutputType(outputFormat()) < 0
            || rect->SetSourceRect(&crop) < 0) {
            // Tried again at the next reconfiguration.
            ReleaseAfterUnlock(scalerInputType_);
            return false;
        }
    }
    return true;
}

// Leaves the pixels alone and marks the crop in the output format's rectangle. The parameters go
// on as requested, without the fitting or clipping, so the next stage can decide for itself.
void MediaSmartResizerFilter::PassUnscaled(const Rect& crop)
{
    const VideoPictureRecord& in = *inputRecord();
    VideoPictureRecord out = in;
    out.rect = crop;
    SetOutputFormat(MakeFormat(out));
    converter_ = nullptr;
    geometrySource_ = geometryDestination_ = {0, 0, in.width, std::abs(in.height)};
    output_ = requested_;
}

// The window target hears from the last stage only, once the others have made their changes.
// Receiving parameters marks the next stage dirty, but its own comparison stops a needless rebuild
// when they are equal.
ResultCode MediaSmartResizerFilter::PassOn(bool pushType)
{
    if (nextStage_)
        Of(nextStage_.get())->SetWindowParams(&output_);
    else if (windowTarget_)
        windowTarget_->SetWindowParams(&output_);
    return pushType ? PushOutputType() : Result::Ok;
}

ResultCode MediaSmartResizerFilter::Transform(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    if (!converter_)
        return DeliverOutput(data, size, start, flags);
    const VideoPictureRecord* in = inputRecord();
    const VideoPictureRecord* out = outputRecord();
    // A buffer shorter than one input frame would be read past its end by the converter; a longer
    // one is accepted.
    if (!data || !in || !out || size < in->frameSize)
        return Result::Failed;
    const int32_t outputSize = out->frameSize;
    QuellarPtr<> buffer;
    if (ForwardRequest(buffer, outputSize, &start, nullptr) < 0)
        return Result::Failed;
    QuellarPtr<MediaSampleInterface> sample = QueryAs<MediaSampleInterface>(buffer);
    ReleaseAfterUnlock(buffer);
    uint8_t* target = sample ? sample->GetBufferStart() : nullptr;
    if (!target)
        return Result::Failed;
    // The choice is made again for each frame from the flag and that frame's own bits, so it can
    // differ from what the last configuration picked.
    const bool chosen = qualityFlag_ != 0 || (flags & kQualityFrameFlag) != 0;
    if (chosen != qualityChosen_) {
        qualityChosen_ = chosen;
        // A rotation stage keeps its rotator; it has no scalers to choose from.
        if (stage_ != SmartResizeStage::Rotation)
            converter_ = QuellarPtr<VideoConverterInterface>(ChosenScaler());
    }
    // An unfilled picture is never delivered: the frame is dropped with the failure.
    ResultCode result = converter_->Convert(data, target);
    if (result >= 0)
        result = DeliverOutput(target, outputSize, start, flags);
    ReleaseAfterUnlock(sample);
    return result;
}

ResultCode MediaSmartResizerFilter::CommitOutputType()
{
    SetOutputFormat(nullptr);
    // The output just became the input's: whatever was set up for the last type is rebuilt.
    dirty_ = true;
    // Passing the input type, not null, keeps Reconfigure from treating equal parameters as
    // unchanged.
    return Reconfigure(inputFormat());
}

ResultCode MediaSmartResizerFilter::OnFormatsChanged()
{
    SimpleGeometryInterface* object = geometry();
    if (!object)
        return Result::Ok;
    GeometryRecord record {};
    // The record is read first so that its fields other than the two rectangles keep their values.
    object->GetGeometry(&record);
    record.source = geometrySource_;
    record.destination = geometryDestination_;
    return object->SetGeometry(&record);
}

// Answers 0 once the conditions differ from those last configured for. It changes nothing itself;
// IsIdentity does the rebuild.
int32_t MediaSmartResizerFilter::IsReady()
{
    ObjectLock guard(lock());
    return CurrentConditions() == last_ ? 1 : 0;
}

int32_t MediaSmartResizerFilter::IsIdentity()
{
    ObjectLock guard(lock());
    // Reconfigure returns early on a clean stage, so changed conditions must mark it dirty first.
    // The answer below is then about the new setup.
    if (!(CurrentConditions() == last_))
        dirty_ = true;
    Reconfigure(nullptr);
    return converter_ ? 0 : 1;
}

MediaSmartResizer::MediaSmartResizer()
    : SmartResizerInterface(ownRefBlock())
    , LargeFrameQueryInterface(ownRefBlock())
    , QualityResourceInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    // A stage that cannot be allocated becomes null instead of throwing. The stage before it then
    // has no next stage and hands its parameters to the window target.
    const auto make = [](SmartResizeStage stage, QuellarPtr<TransformFilterInterface> next) {
        auto* made = new (std::nothrow) MediaSmartResizerFilter(stage, std::move(next));
        return made ? QuellarPtr<TransformFilterInterface>(made) : QuellarPtr<TransformFilterInterface>();
    };
    // Built in reverse because each stage takes its successor at construction. Pictures and
    // parameters run the other way: reduction, enlargement, rotation.
    rotation_ = make(SmartResizeStage::Rotation, nullptr);
    enlargement_ = make(SmartResizeStage::Enlargement, rotation_);
    reduction_ = make(SmartResizeStage::Reduction, enlargement_);
}

InterfaceView* MediaSmartResizer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case SmartResizerInterface::kId:
    case VideoWindowInterface::kId:
        // One view answers all three ids, so a caller that knows just the window interface can
        // still send parameters.
        return static_cast<SmartResizerInterface*>(this);
    case LargeFrameQueryInterface::kId:
        return static_cast<LargeFrameQueryInterface*>(this);
    case QualityResourceInterface::kId:
        return static_cast<QualityResourceInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<>& MediaSmartResizer::StageView(QuellarPtr<>& out, const QuellarPtr<TransformFilterInterface>& stage)
{
    out = stage;
    return out;
}

// Goes to the first stage only. The later ones get their parameters from PassOn, rewritten for
// what was already done; sending them the originals would apply a crop or turn twice.
ResultCode MediaSmartResizer::SetWindowParams(const VideoWindowParams* params)
{
    return reduction_ ? MediaSmartResizerFilter::Of(reduction_.get())->SetWindowParams(params) : Result::Failed;
}

ResultCode MediaSmartResizer::SetMode(SmartResizeMode mode)
{
    ForEachStage([mode](MediaSmartResizerFilter& stage) { stage.SetMode(mode); });
    return Result::Ok;
}

ResultCode MediaSmartResizer::SetHost(InterfaceView* host)
{
    ForEachStage([host](MediaSmartResizerFilter& stage) { stage.SetHost(host); });
    return Result::Ok;
}

ResultCode MediaSmartResizer::SetWindowTarget(InterfaceView* target)
{
    // Each stage gets the target, though PassOn uses it just at the chain's end:
    // ResendWindowParams calls it from the reduction stage.
    ForEachStage([target](MediaSmartResizerFilter& stage) { stage.SetWindowTarget(target); });
    return Result::Ok;
}

ResultCode MediaSmartResizer::ResendWindowParams()
{
    // The reduction stage is asked because it alone holds the parameters as they came in, before
    // any stage rewrote them.
    return reduction_ ? MediaSmartResizerFilter::Of(reduction_.get())->ResendWindowParams() : Result::Failed;
}

ResultCode MediaSmartResizer::SetQualityFlag(int32_t level)
{
    ForEachStage([level](MediaSmartResizerFilter& stage) { stage.SetQualityFlag(level); });
    return Result::Ok;
}

} // namespace quellar
