/*
 * Shows one picture turning into another as two faces of a box that makes a quarter turn in front
 * of a ground picture. BeginTransition stores the pictures and areas and starts the tween; Notify
 * advances it, and each step stores the elapsed time and asks for a repaint. Paint turns that time
 * into t, from 0 to 256, and draws the ground first and the box over it. The pictures are held
 * only for the run: when the tween ends they are released and Paint draws nothing more. Lengths
 * are multiplied by 256 for the projection and brought back to pixels at the end.
 */
#include "controls/ControlCubeAnimation.h"

#include "kernel/arith/FixedPoint.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/ClipKeeper.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <algorithm>
#include <climits>
#include <new>

namespace quellar {

namespace {

constexpr int32_t kTicksPerMs = 10'000;

// A rectangle smaller than twice the margin comes out inverted, so callers test for an area or
// intersect it.
Rect Shrunk(const Rect& r, int32_t by)
{
    return Rect {r.left + by, r.top + by, r.right - by, r.bottom - by};
}

Rect AreaOf(ImageSurfaceInterface& picture)
{
    return Rect {0, 0, picture.GetWidth(), picture.GetHeight()};
}

// Paints what lies in whole but not in cut, as up to four strips. Strips without an area are
// skipped, so a cut that covers everything paints nothing.
void FillPieces(CanvasInterface& canvas, const Rect& whole, const Rect& cut, uint32_t colour)
{
    Rect pieces[4];
    Rect::Subtract(&whole, &cut, &pieces[0], &pieces[1], &pieces[2], &pieces[3]);
    for (const Rect& piece : pieces) {
        if (HasArea(piece))
            canvas.FillRect(piece, &colour);
    }
}

// value × t / 256, truncating toward zero.
int64_t Part(int64_t value, int32_t t) { return value * t / 256; }

// A corner of the box in 24.8 fixed point: x to the right, y down, z away from the eye.
struct Corner {
    int64_t x;
    int64_t y;
    int64_t z;
};

} // namespace

CubeTween::CubeTween(ControlCubeAnimation& cube)
    : ContextTween(cube)
    , cube_(cube)
{
}

// The 0 ends the run. The pictures go before the repaint is asked for, so that repaint no longer
// draws the box.
int32_t CubeTween::KeepRunning(uint8_t)
{
    cube_.ReleasePictures();
    cube_.Invalidate();
    return 0;
}

void CubeTween::OnFinished(uint8_t direction) { KeepRunning(direction); }

// The tween counts in ticks: a value of 5,000,000 is 500 ms.
void CubeTween::OnProgress(uint8_t, int32_t value)
{
    cube_.elapsed_ = value / kTicksPerMs;
    cube_.Invalidate();
}

ControlCubeAnimation::ControlCubeAnimation()
    : TransitionInterface(ownRefBlock())
{
}

// Only the look and timing are copied. The pictures, the areas and a run in progress stay with the
// source, so a copy starts idle.
ControlCubeAnimation::ControlCubeAnimation(const ControlCubeAnimation& source)
    : MobileGlyphPosition(source)
    , TransitionInterface(ownRefBlock())
    , eyeDeep_(source.eyeDeep_)
    , groundMove_(source.groundMove_)
    , duration_(source.duration_)
    , backgroundColor_(source.backgroundColor_)
    , borderColor_(source.borderColor_)
    , borderSize_(source.borderSize_)
{
}

InterfaceView* ControlCubeAnimation::QueryInterface(InterfaceId id)
{
    if (id == TransitionInterface::kId || id == AnimationInterface::kId)
        return static_cast<TransitionInterface*>(this);
    return MobileGlyphPosition::QueryInterface(id);
}

// The box is a picture laid over other controls: it takes no input and says it is transparent, so
// what lies below is still drawn and used.
int32_t ControlCubeAnimation::Input(int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t ControlCubeAnimation::IsTransparentIn(const Rect*) { return 1; }

QuellarPtr<QuellarSmartArray>& ControlCubeAnimation::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    return out;
}

Rect* ControlCubeAnimation::GetContentRect(Rect* out)
{
    if (out)
        *out = rect();
    return out;
}

void ControlCubeAnimation::Notify(int32_t) { tween_.Tick(); }

// A plain animation request does nothing, since a run needs the pictures that BeginTransition
// brings.
ResultCode ControlCubeAnimation::Run(uint8_t) { return Result::Ok; }

ResultCode ControlCubeAnimation::Finish(uint8_t) { return Result::Ok; }

void ControlCubeAnimation::ConfigureTween()
{
    // A length of 0 would divide by zero in every paint: the shortest transition is 1 ms.
    const int64_t ticks = int64_t {std::max(duration_, 1)} * kTicksPerMs;
    // 2000 ms give 20,000,000 ticks. The product is formed in 64 bits and capped, because from
    // about 214,748 ms on it would no longer fit the tween's 32 bits.
    tween_.Configure(static_cast<int32_t>(std::min<int64_t>(ticks, INT32_MAX)), 0, 0, 0, 1);
}

void ControlCubeAnimation::ReleasePictures()
{
    ground_ = nullptr;
    face1_ = nullptr;
    face2_ = nullptr;
}

ResultCode ControlCubeAnimation::BeginTransition(ImageSurfaceInterface* ground, const Rect* groundSource,
    ImageSurfaceInterface* face1, const Rect* face1Source, ImageSurfaceInterface* face2, const Rect* face2Source,
    const Rect* rect1, const Rect* rect2, uint8_t direction)
{
    // All checks come before any change, so a refused call leaves a running transition as it was.
    // The ground may be null, but a ground needs its source area.
    if (!face1 || !face2 || !face1Source || !face2Source || !rect1 || !rect2 || (ground && !groundSource))
        return Result::Failed;
    const uint8_t forwards = direction ? 1 : 0;
    ConfigureTween();
    // From the far end, so that the run shows the whole turn.
    tween_.Finish(forwards ? 0 : 1);
    // The pictures are stored after the tween was set to its far end, because the callbacks for a
    // finished tween release them.
    ground_ = QuellarPtr<ImageSurfaceInterface>(ground);
    face1_ = QuellarPtr<ImageSurfaceInterface>(face1);
    face2_ = QuellarPtr<ImageSurfaceInterface>(face2);
    // The source areas are cut to their pictures, so drawing never reads outside them, and the
    // target areas to this control.
    groundSource_ = ground ? Intersection(*groundSource, AreaOf(*ground)) : Rect {0, 0, 0, 0};
    face1Source_ = Intersection(*face1Source, AreaOf(*face1));
    face2Source_ = Intersection(*face2Source, AreaOf(*face2));
    rect1_ = Intersection(*rect1, rect());
    rect2_ = Intersection(*rect2, rect());
    // Where the run starts, so that a paint before the first tick already shows the start.
    elapsed_ = forwards ? 0 : std::max(duration_, 1);
    direction_ = forwards;
    tween_.Run(forwards);
    return Result::Ok;
}

ResultCode ControlCubeAnimation::StopTransition()
{
    ConfigureTween();
    tween_.Finish(0);
    return Result::Ok;
}

int32_t ControlCubeAnimation::DrawFrame(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty,
    const Rect* frame)
{
    if (borderSize_ < 1 || !canvas || !frame)
        return 1;
    ClipKeeper clip(*canvas);
    clip.NarrowToDirty(dirty, dx, dy);
    const Rect r = Moved(*frame, -dx, -dy);
    // The border lies inside the frame: a frame from 0 to 100 with a border of 3 leaves 3 to 97
    // unpainted.
    FillPieces(*canvas, r, Shrunk(r, borderSize_), borderColor_);
    return Result::Ok;
}

// Areas add up to one enclosing rectangle until TakeDirtyRect hands it out. The first is taken as
// it is, so the empty start value does not stretch it to the origin.
ResultCode ControlCubeAnimation::AddDirtyRect(const Rect* area)
{
    if (!area)
        return Result::Ok;
    if (HasArea(pendingRect_))
        Rect::Union(&pendingRect_, &pendingRect_, area);
    else
        pendingRect_ = *area;
    return Result::Ok;
}

// The collected area is emptied even when out is null.
Rect* ControlCubeAnimation::TakeDirtyRect(Rect* out)
{
    if (out)
        *out = pendingRect_;
    pendingRect_ = Rect {0, 0, 0, 0};
    return out;
}

int32_t ControlCubeAnimation::QueryScroll(const Rect*, const Rect*)
{
    QuellarPtr<ImageSurfaceInterface> target;
    return GetTargetPicture(target) ? 1 : -1;
}

// This is the picture the run ends on: the second face forwards, the first backwards. Between runs
// it is null, and QueryScroll then answers -1.
QuellarPtr<ImageSurfaceInterface>& ControlCubeAnimation::GetTargetPicture(QuellarPtr<ImageSurfaceInterface>& out)
{
    out = direction_ == 0 ? face1_ : face2_;
    return out;
}

ResultCode ControlCubeAnimation::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    if (!tween_.running() || !face1_ || !face2_ || !canvas)
        return 1;
    ClipKeeper clip(*canvas);
    clip.Narrow(Moved(rect(), -dx, -dy));
    clip.NarrowToDirty(dirty, dx, dy);
    // The fraction of the run in steps of 1/256: 500 of 2000 ms give 64.
    const int32_t t = static_cast<int32_t>(int64_t {elapsed_} * 256 / std::max(duration_, 1));
    PaintGround(*canvas, dx, dy, t);
    PaintBox(*canvas, dx, dy, t);
    return Result::Ok;
}

void ControlCubeAnimation::PaintGround(CanvasInterface& canvas, int32_t dx, int32_t dy, int32_t t)
{
    const Rect area = Moved(rect(), -dx, -dy);
    const int64_t eye = int64_t {std::max(eyeDeep_, 1)} * 256;
    // The ground starts at the eye's distance, where it is drawn at its own size, and moves by
    // groundMove_. With both at 200 and t = 128 it is at 300, and a length of 300 is drawn as 200.
    const int64_t z = (std::max(eyeDeep_, 1) + Part(groundMove_, t)) * 256;
    // A ground pushed behind the eye would flip: only the background shows then.
    if (!ground_ || z < 1) {
        canvas.FillRect(area, &backgroundColor_);
        return;
    }
    const int32_t ex = (rect2_.left + rect2_.right) / 2;
    const int32_t em = (rect2_.top + rect2_.bottom) / 2;
    const auto projected = [&](int32_t length) {
        return static_cast<int32_t>(((int64_t {length} * 256 * eye) & ~int64_t {0xFF}) / z / 256);
    };
    const int32_t gw = projected(Width(groundSource_));
    const int32_t gh = projected(Height(groundSource_));
    // The ground shrinks or grows around the centre of the second area. Halving drops a pixel from
    // odd sizes.
    const Rect g {ex - gw / 2, em - gh / 2, ex + gw / 2, em + gh / 2};
    const Rect shown = Moved(g, -dx, -dy);
    canvas.StretchImageFast(shown, ground_.get(), 0);
    // The box's hole in the ground: where the two faces' content lies inside the frame.
    const Rect hole = Intersection(face1Source_, Shrunk(face2Source_, borderSize_));
    Point a {0, 0};
    Point b {0, 0};
    // The hole is known in the second face's source, so both its corners are scaled from there to
    // the projected ground and follow its size.
    MapPoint(&face2Source_, &a, hole.left, hole.top, &g);
    MapPoint(&face2Source_, &b, hole.right, hole.bottom, &g);
    const Rect mapped = Moved(Rect {a.x, a.y, b.x, b.y}, -dx, -dy);
    if (HasArea(mapped))
        canvas.FillRect(mapped, &backgroundColor_);
    FillPieces(canvas, area, shown, backgroundColor_);
}

void ControlCubeAnimation::PaintBox(CanvasInterface& canvas, int32_t dx, int32_t dy, int32_t t)
{
    const Rect& d = rect1_;
    const Rect& e = rect2_;
    const int32_t dw = Width(d);
    const int32_t dh = Height(d);
    const int32_t ew = Width(e);
    const int32_t eh = Height(e);
    const int32_t dm = (d.top + d.bottom) / 2;
    const int32_t em = (e.top + e.bottom) / 2;
    const int32_t ex = (e.left + e.right) / 2;
    // Areas at the same height count as up.
    const uint8_t up = dm < em ? 0 : 1;
    const int32_t eyeDeep = std::max(eyeDeep_, 1);

    // The width goes from the first area's to the second's. The box is as high as the first area
    // and as deep as the second is high, so each face fits its own area when it faces the eye.
    const int64_t width = dw + Part(int64_t {ew} - dw, t);
    const int64_t hx = width / 2 * 256;
    const int64_t hy = int64_t {dh / 2} * 256;
    const int64_t hz = int64_t {eh / 2} * 256;
    Corner corners[8] = {{-hx, hy, hz}, {-hx, hy, -hz}, {hx, hy, -hz}, {hx, hy, hz}, {-hx, -hy, hz},
        {-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, -hy, hz}};

    // A quarter turn about the x axis over the run, upwards when the second face lies higher.
    const int32_t angle = (up ? -t : t) / 4 * 256;
    // Sine and cosine are brought down to 256 for 1, which the shifts by 8 below take out again.
    const int64_t s = FixedSin(angle) / 256;
    const int64_t c = FixedCos(angle) / 256;
    const int64_t halfWidths = (int64_t {ew} - dw) / 2;
    // The left edge stays in line with the second area's. With widths of 100 and 160 the centre
    // starts 30 to the left and ends at 0, while half the width grows from 50 to 80.
    const int64_t moveX = (Part(halfWidths, t) - halfWidths) * 256;
    const int64_t moveY = (int64_t {dm} - em + Part(int64_t {em} - dm, t)) * 256;
    // The face turned to the eye lies at exactly the eye's distance at both ends, so it starts and
    // ends at its true size. With heights of 60 and 80 and an eye distance of 200, the centre goes
    // from 240 to 230, and the near face is at 200 each time.
    const int64_t moveZ = (eh / 2 + Part(int64_t {dh / 2} - eh / 2, t) + eyeDeep) * 256;
    const int64_t eye = int64_t {eyeDeep} * 256;
    Point q[8];
    bool behind[8];
    for (int32_t i = 0; i < 8; ++i) {
        const Corner& p = corners[i];
        const int64_t x = p.x + moveX;
        const int64_t y = ((p.y * c) >> 8) - ((p.z * s) >> 8) + moveY;
        const int64_t z = ((p.y * s) >> 8) + ((p.z * c) >> 8) + moveZ;
        // These points would divide by zero or flip over. They get no projected position, and face
        // must test the flag before it reads one.
        behind[i] = z < 1;
        if (behind[i])
            continue;
        q[i] = Point {static_cast<int32_t>(((x * eye) & ~int64_t {0xFF}) / z / 256 + ex - dx),
            static_cast<int32_t>(((y * eye) & ~int64_t {0xFF}) / z / 256 + em - dy)};
    }
    // A face that reaches the eye's plane cannot be projected: it is left out.
    const auto face = [&](int32_t a, int32_t b, int32_t c0, int32_t d0, ImageSurfaceInterface* picture,
                          const Rect& source) {
        if (behind[a] || behind[b] || behind[c0] || behind[d0])
            return;
        // The turn is about the x axis, so both ends of an edge keep the same height and depth.
        // One y and a width therefore describe each edge.
        canvas.DrawPerspectiveRows(q[a].x, q[a].y, q[b].x - q[a].x, q[c0].x, q[c0].y, q[d0].x - q[c0].x, picture, source);
    };
    // Turning up brings the underside to the front, turning down the top side. The first pair of
    // corners is the edge that ends up on top.
    if (up)
        face(1, 2, 0, 3, face2_.get(), face2Source_);
    else
        face(4, 7, 5, 6, face2_.get(), face2Source_);
    // The first face is drawn last and covers the second where they overlap.
    face(5, 6, 1, 2, face1_.get(), face1Source_);
}

ResultCode ControlCubeAnimation::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = MobileGlyphPosition::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    eyeDeep_ = parser->ReadScaledInt(element, u"eyeDeep", 200, nullptr, 1);
    groundMove_ = parser->ReadScaledInt(element, u"groundMove", 200, nullptr, 1);
    duration_ = parser->ReadScaledInt(element, u"duration", 2000, nullptr, 1);
    borderSize_ = parser->ReadScaledInt(element, u"borderSize", 0, nullptr, 1);
    const std::pair<const char16_t*, uint32_t*> colours[] = {
        {u"backgroundColor", &backgroundColor_}, {u"borderColor", &borderColor_}};
    // A colour without an attribute keeps its earlier value. Reading errors land in the result,
    // but the remaining attributes are still read.
    for (const auto& [attribute, colour] : colours) {
        if (QuellarUString* text = element->GetAttribute(attribute, -1)) {
            SkinColor read {0, 0, 0, 0};
            parser->ReadColor(&read, text, &error);
            *colour = PackSkinColor(read);
        }
    }
    return error;
}

QuellarPtr<ControlInterface>& ControlCubeAnimation::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlCubeAnimation(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

} // namespace quellar
