/*
 * Joins a place in the skin's layout to a stream of video frames. Layout supplies the rectangle,
 * paint or SetOffset supplies the offset, and Receive subtracts one from the other to tell the
 * target where the frame goes. Without a target or a known offset a frame still counts as received
 * but is not passed on. Paint calls SetOffset with the lock already held, so the lock has to be
 * re-entrant.
 */
#include "controls/ControlVideo.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"

#include <new>

namespace quellar {

ControlVideo::ControlVideo()
    : ControlVideoInterface(ownRefBlock())
{
}

// A copy is a new stage: it has no link, target, type or offset and has received nothing.
ControlVideo::ControlVideo(const ControlVideo& source)
    : MobileGlyphPosition(source)
    , ControlVideoInterface(ownRefBlock())
{
}

InterfaceView* ControlVideo::QueryInterface(InterfaceId id)
{
    // The media ids answer with the same pointer as the control's own id; other ids are left to
    // the base class.
    if (id == ControlVideoInterface::kId || ControlVideoInterface::IsAliasId(id) || id == MediaReceiverInterface::kId
        || id == MediaNodeInterface::kId)
        return static_cast<ControlVideoInterface*>(this);
    return MobileGlyphPosition::QueryInterface(id);
}

QuellarPtr<ControlInterface>& ControlVideo::Clone(QuellarPtr<ControlInterface>& out)
{
    ObjectLock guard(lock());
    auto* copy = new (std::nothrow) ControlVideo(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode ControlVideo::SetRect(const Rect* rect, int32_t flag)
{
    ObjectLock guard(lock());
    // Until the next paint or SetOffset nobody knows where the new rectangle lies on the target.
    if (rect && !SameRect(*rect, this->rect()))
        offsetKnown_ = 0;
    return MobileGlyphPosition::SetRect(rect, flag);
}

QuellarPtr<QuellarSmartArray>& ControlVideo::CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = Create<QuellarSmartArray>();
    if (out)
        out->Add(videoView());
    return out;
}

ResultCode ControlVideo::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    ObjectLock guard(lock());
    const ResultCode result = MobileGlyphPosition::Paint(canvas, dx, dy, dirty);
    if (result == 0)
        SetOffset(dx, dy);
    return result;
}

ResultCode ControlVideo::SetInputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    inputType_ = QuellarPtr<MediaFormatInterface>(type);
    return Result::Ok;
}

ResultCode ControlVideo::Receive(const uint8_t* data, int32_t size, Ticks, uint32_t)
{
    ObjectLock guard(lock());
    // Stamped before the check below, so IsReceiving answers 1 even while frames are dropped for
    // want of a target or offset.
    lastFrameTime_ = services()->GetTime();
    if (!target_ || !offsetKnown_)
        return Result::Ok;
    const Rect& r = rect();
    // A rectangle of {110, 60, 430, 240} with offset (10, 20) becomes {100, 40, 420, 220}; the
    // size is unchanged.
    const Rect destination{r.left - offsetX_, r.top - offsetY_, r.right - offsetX_, r.bottom - offsetY_};
    target_->SetVideoPicture(data, size, inputType_.get(), &destination);
    return Result::Ok;
}

ResultCode ControlVideo::Flush()
{
    ObjectLock guard(lock());
    lastFrameTime_ = NoMediaTime;
    return Result::Ok;
}

ResultCode ControlVideo::SetLink(InterfaceView* link)
{
    ObjectLock guard(lock());
    link_ = QuellarPtr<>(link);
    return Result::Ok;
}

int32_t ControlVideo::IsReceiving()
{
    ObjectLock guard(lock());
    if (lastFrameTime_ == NoMediaTime)
        return 0;
    const Ticks since = services()->GetTime() - lastFrameTime_;
    // The window also covers a clock that stepped back: 19,999,999 ticks after the frame gives 1,
    // 20,000,000 gives 0, and 2,000,000 before it gives 1.
    return since > -kReceivingWindow && since < kReceivingWindow ? 1 : 0;
}

ResultCode ControlVideo::SetTarget(InterfaceView* target)
{
    ObjectLock guard(lock());
    target_ = QueryAs<OSDLayerInterface>(target);
    return Result::Ok;
}

ResultCode ControlVideo::SetOffset(int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    offsetX_ = x;
    offsetY_ = y;
    offsetKnown_ = 1;
    return Result::Ok;
}

} // namespace quellar
