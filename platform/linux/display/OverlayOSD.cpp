#include "platform/linux/display/OverlayOSD.h"

#include "kernel/clock/ReferenceClock.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "media/types/FormatBlocks.h"
#include "platform/linux/PlatformContext.h"
#include "services/fs/RegistryDword.h"
#include "platform/linux/fs/SwitchOffFile.h"
#include "services/platform/DisplayInterfaces.h"
#include "services/url/UrlText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace quellar {

namespace {

using Words = OverlayDisplayDriver::Words;

// A 32-bit registry value; 0 when the value is missing or not four bytes.
uint32_t ReadDword(const char16_t* url)
{
    // A missing value therefore selects direct access in Open and a black colour key in
    // CreateLocked.
    return ReadDwordValue(url).value.value_or(0);
}

// The record's rotation bits for a quarter-turn count.
uint32_t RotationFlags(int32_t rotation)
{
    // The inverse of the driver's RotationOfFlags, so the two tables must change together. The
    // mask wraps the count: 5 is treated as 1, and -1 as 3.
    switch (rotation & 3) {
    case 1:
        return 4;
    case 2:
        return 3;
    case 3:
        return 7;
    default:
        return 0;
    }
}

std::u16string DecimalText(int32_t value)
{
    // The text holds only ASCII digits and perhaps a minus sign, so widening it char by char gives
    // valid UTF-16.
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

// ---- HTCDOSD -------------------------------------------------------------------------------

HTCDOSD::HTCDOSD()
    : OSDDeviceInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* HTCDOSD::QueryInterface(InterfaceId id)
{
    if (id == OSDDeviceInterface::kId || id == kAnyInterfaceId)
        return static_cast<OSDDeviceInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode HTCDOSD::Open(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return Result::Failed;
}

QuellarPtr<CanvasInterface>& HTCDOSD::GetSurface(QuellarPtr<CanvasInterface>& out, int32_t* orientation, Size* size,
    Rect* origin, Rect* screen)
{
    // Every output the caller passed is cleared, so nothing stale is left in it when there is no
    // surface.
    out = nullptr;
    if (orientation)
        *orientation = 0;
    if (size)
        *size = {};
    if (origin)
        *origin = {};
    if (screen)
        *screen = {};
    return out;
}

// ---- OverlayMemorySurface ------------------------------------------------------------------

OverlayMemorySurface::OverlayMemorySurface(uint32_t* bits, int32_t width, int32_t height)
    : ImageSurfaceInterface(ownRefBlock())
    , bits_(bits)
    , width_(width)
    , height_(height)
{
}

InterfaceView* OverlayMemorySurface::QueryInterface(InterfaceId id)
{
    if (id == ImageSurfaceInterface::kId || id == ImageSurfaceInterface::kDrawingSurfaceId || id == kAnyInterfaceId)
        return static_cast<ImageSurfaceInterface*>(this);
    return nullptr;
}

uint32_t* OverlayMemorySurface::GetScanline(int32_t y)
{
    if (!bits_ || y < 0 || y >= height_)
        return nullptr;
    // Rows are packed without padding, as the driver's Compose reads them: at width 320, row 2
    // starts 640 pixels in.
    return bits_ + static_cast<size_t>(y) * static_cast<size_t>(width_);
}

// ---- QTVOSD2 -------------------------------------------------------------------------------

QTVOSD2::QTVOSD2()
    : OSDDeviceInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    // Without a platform context driver_ stays null; Escape then answers 0 and CreateLocked fails.
    if (PlatformContext* context = PlatformContext::Of(services()))
        driver_ = &context->overlayDriver();
}

QTVOSD2::~QTVOSD2()
{
    // Stops the updater, which calls back into this object, and gives the driver slot back before
    // the members go away.
    Close();
}

InterfaceView* QTVOSD2::QueryInterface(InterfaceId id)
{
    if (id == OSDDeviceInterface::kId || id == kAnyInterfaceId)
        return static_cast<OSDDeviceInterface*>(this);
    // The second view: the overlay memory while an overlay is open in direct-access mode.
    if (id == ImageSurfaceInterface::kId || id == ImageSurfaceInterface::kDrawingSurfaceId) {
        ObjectLock guard(lock());
        return memorySurface_ ? static_cast<ImageSurfaceInterface*>(memorySurface_.get()) : nullptr;
    }
    return AnswerClassInfo(id);
}

uint16_t QTVOSD2::ColorKeyOf(uint32_t colorRef)
{
    // Red is in the low byte here, unlike in the ARGB pixels the driver converts, but the result
    // has the same 5-6-5 layout: 0x00FF8000 has red 0, green 0x80 and blue 0xFF, giving 0x041F.
    const uint32_t red = colorRef & 0xFF;
    const uint32_t green = (colorRef >> 8) & 0xFF;
    const uint32_t blue = (colorRef >> 16) & 0xFF;
    return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

Ticks QTVOSD2::Now()
{
    const auto clock = services() ? services()->KernelClock() : nullptr;
    return clock ? clock->GetTime() : 0;
}

int32_t QTVOSD2::Escape(int32_t code)
{
    if (!driver_)
        return 0;
    // No output buffer is passed, so this suits only the escapes that send record_; the memory
    // query calls the driver itself.
    return driver_->ExtEscape(code, record_.data(), static_cast<int32_t>(record_.size()), nullptr, 0);
}

// A switch-off file holding "0" turns this overlay off. (Opening a new overlay over the old one
// without releasing it, as the device's own software did, would lose an overlay slot and its
// memory on every open.)
ResultCode QTVOSD2::Open(uint32_t window, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t rotation)
{
    if (IsFileTextZero(kSwitchOffFile))
        return Result::Failed;
    const bool directAccess = ReadDword(kTvOutValue) == 0;
    // The host window covers the display from its top-left corner: window and screen coordinates agree.
    const Place place {window, Rect {left, top, right, bottom}, rotation};
    bool moved = false;
    {
        ObjectLock guard(lock());
        // The window word is not compared: only a new rectangle, rotation or access mode makes an
        // existing overlay count as moved.
        moved = created_
            && (!SameRect(place_.rect, place.rect) || place_.rotation != rotation || directAccess_ != directAccess);
    }
    // Called with the lock released, because Close waits for an updater pass that may itself be
    // waiting for the lock.
    if (moved)
        Close();
    bool made = false;
    {
        ObjectLock guard(lock());
        // 1 tells the caller that the existing overlay stays, so its canvas is still the one to
        // draw on; a newly made overlay returns Ok instead.
        if (created_)
            return 1;
        made = CreateLocked(place, directAccess);
        // Only the first attempt decides what GetCapabilities reports; later successes or failures
        // leave available_ alone.
        if (!tried_) {
            tried_ = true;
            available_ = made;
        }
        if (made) {
            openedAt_ = Now();
            place_ = place;
            Rect visible {};
            // The part of the window on the display is kept twice for GetSurface: in screen
            // coordinates, and turned into the overlay's. On a 320 by 480 display, a window from x
            // -10 to 330 is cut to 0 to 320.
            Rect::Intersect(&place.rect, &visible, &displayRect_);
            visibleWindow_ = visible;
            Rect::ToRotatedFrame(&visible, &visibleOverlay_, static_cast<Orientation>(rotation), &displayRect_);
            const std::u16string line = std::u16string(u"QTVOSD Init: ") + (directAccess ? u"Direct Access" : u"Copy Mode")
                + u" Rotation: " + DecimalText(rotation);
            LogLine(line.c_str());
        }
    }
    if (!made) {
        // CreateLocked may stop halfway, so Close releases the surfaces and, if the driver had
        // already accepted the overlay, its slot.
        Close();
        return Result::Failed;
    }
    return Result::Ok;
}

bool QTVOSD2::CreateLocked(const Place& place, bool directAccess)
{
    const auto monitor = Create<SingleMonitorInterface>();
    if (!monitor || !driver_)
        return false;
    monitor->GetDisplayRect(&displayRect_);
    // The overlay spans the whole display, not just the window. Turning swaps the sides at most,
    // so the pixel count still matches the driver's memory.
    Size size {displayRect_.right - displayRect_.left, displayRect_.bottom - displayRect_.top};
    Size::Rotate(&size, &overlaySize_, static_cast<Orientation>(place.rotation));
    dib_ = Create<ImageSurfaceInterface>();
    canvas_ = Create<CanvasInterface>();
    if (!dib_ || !canvas_ || dib_->Create(overlaySize_.width, overlaySize_.height, 1, nullptr, 0) != 0
        || canvas_->AttachSurface(dib_.get()) != 0)
        return false;
    const uint32_t transparent = 0;
    Rect clip {};
    canvas_->FillRect(*canvas_->GetClip(&clip), &transparent);
    directAccess_ = directAccess;
    colorKey_ = ColorKeyOf(ReadDword(kColorKeyValue));
    // The low three bits carry the rotation and must stay clear of the other flags, since the
    // driver masks them out to find the turn.
    flags_ = 0x100 | RotationFlags(place.rotation);

    uint8_t answer[OverlayDisplayDriver::kQueryAnswerSize] = {};
    // The query has to precede the create: it makes the driver allocate the memory against which a
    // create is checked.
    if (!driver_->ExtEscape(OverlayDisplayDriver::kQueryMemory, nullptr, 0, answer, sizeof answer))
        return false;
    memory_ = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(LE::I64(answer)));
    queryWord_ = LE::U32(answer + 8);
    // Copies the cleared surface over the overlay memory, which can still hold the pixels of an
    // earlier overlay.
    BuildRecord(true);
    if (!Escape(OverlayDisplayDriver::kCreate))
        return false;
    // Set before the remaining steps, so that if one of them fails Close still destroys the
    // overlay in the driver.
    created_ = true;
    if (directAccess) {
        Escape(OverlayDisplayDriver::kUpdate);
        // From here the canvas draws into the overlay memory itself, and dib_ keeps its cleared
        // pixels.
        memorySurface_ = QuellarPtr<OverlayMemorySurface>(
            new (std::nothrow) OverlayMemorySurface(memory_, overlaySize_.width, overlaySize_.height));
        if (!memorySurface_ || canvas_->AttachSurface(memorySurface_.get()) != 0)
            return false;
        updater_ = Create<SimpleThreadOnThread>();
        if (!updater_)
            return false;
        // Both request times are reset before the thread starts, since its passes read them to
        // decide whether to refresh.
        pending_ = NoMediaTime;
        next_ = NoMediaTime;
        updater_->Start(this, "QTVOSDUpdater");
    }
    return true;
}

void QTVOSD2::BuildRecord(bool copyPixels)
{
    const int32_t width = overlaySize_.width;
    const int32_t height = overlaySize_.height;
    if (copyPixels && memory_ && dib_) {
        for (int32_t y = 0; y < height; ++y) {
            if (const uint32_t* row = dib_->GetScanline(y))
                std::memcpy(memory_ + static_cast<size_t>(y) * width, row, static_cast<size_t>(width) * 4);
        }
    }
    // Words not set below must be zero, not left over from an earlier record.
    record_.fill(0);
    const auto put = [this](int32_t word, uint32_t value) { LE::Put32(record_.data() + 4 * word, value); };
    put(Words::Format, OverlayDisplayDriver::kFormat32);
    put(Words::QueryWord, queryWord_);
    put(Words::Width, static_cast<uint32_t>(width));
    put(Words::SourceLeft, 0);
    // The right and bottom edges are inclusive: a width of 320 gives 319.
    put(Words::SourceRight, static_cast<uint32_t>(width - 1));
    put(Words::SourceTop, 0);
    put(Words::SourceBottom, static_cast<uint32_t>(height - 1));
    // With flags_ at 0x104 for one quarter turn the word becomes 0x384, whose low three bits are
    // still 4.
    put(Words::Flags, flags_ | 0x280);
    put(Words::ColorKey, colorKey_);
    put(Words::Slot, kSlot);
    put(Words::FullWidth, static_cast<uint32_t>(width));
    put(Words::FullHeight, static_cast<uint32_t>(height));
}

ResultCode QTVOSD2::Close()
{
    // The updater is taken out under the lock but released outside it; its pass needs the lock, so
    // waiting while holding it would deadlock.
    QuellarPtr<SimpleThreadOnThread> updater;
    {
        ObjectLock guard(lock());
        updater = std::move(updater_);
    }
    // Waits for the updater's current pass, which takes the lock.
    updater = nullptr;

    // These take over the references, so the objects are released only after the lock below is
    // given up.
    QuellarPtr<CanvasInterface> canvas;
    QuellarPtr<ImageSurfaceInterface> dib;
    QuellarPtr<OverlayMemorySurface> memorySurface;
    {
        ObjectLock guard(lock());
        if (created_) {
            // The overlay is blanked and refreshed before it is destroyed. In copy mode the fill
            // clears dib_ and BuildRecord copies it; in direct access the fill clears the overlay
            // memory and the copied dib_ is already clear.
            const uint32_t transparent = 0;
            Rect clip {};
            if (canvas_)
                canvas_->FillRect(*canvas_->GetClip(&clip), &transparent);
            BuildRecord(true);
            Escape(OverlayDisplayDriver::kUpdate);
            // If the driver refuses, created_ stays set and the next Close tries again.
            if (Escape(OverlayDisplayDriver::kDestroy))
                created_ = false;
            LogLine(u"QTVOSD Uninit");
        }
        record_.fill(0);
        canvas = std::move(canvas_);
        dib = std::move(dib_);
        memorySurface = std::move(memorySurface_);
        memory_ = nullptr;
        place_.window = 0;
        pending_ = NoMediaTime;
        next_ = NoMediaTime;
    }
    return Result::Ok;
}

QuellarPtr<CanvasInterface>& QTVOSD2::GetSurface(QuellarPtr<CanvasInterface>& out, int32_t* orientation, Size* size,
    Rect* origin, Rect* screen)
{
    ObjectLock guard(lock());
    // Null after Close, so callers must fetch the canvas again after each new open.
    out = canvas_;
    if (orientation)
        *orientation = place_.rotation;
    if (size)
        *size = {visibleOverlay_.right - visibleOverlay_.left, visibleOverlay_.bottom - visibleOverlay_.top};
    if (origin)
        *origin = visibleOverlay_;
    if (screen)
        *screen = visibleWindow_;
    return out;
}

ResultCode QTVOSD2::ReopenIfOld()
{
    Place place;
    {
        ObjectLock guard(lock());
        if (!created_)
            return Result::Failed;
        if (Now() - openedAt_ <= kReopenAge)
            return 1;
        place = place_;
    }
    // The place is copied so that Open runs without the lock. As the place is unchanged, Open
    // returns 1 unless the TV output value has switched the access mode, which makes a new
    // overlay.
    return Open(place.window, place.rect.left, place.rect.top, place.rect.right, place.rect.bottom, place.rotation);
}

ResultCode QTVOSD2::Update()
{
    {
        ObjectLock guard(lock());
        if (!created_)
            return Result::Failed;
        if (directAccess_)
            next_ = Now();
    }
    const ResultCode reopened = ReopenIfOld();
    // A new overlay has a new, empty canvas, so the caller is told to fetch it and draw again.
    if (reopened == 0)
        return OSDDeviceInterface::kSurfaceLost;
    if (reopened < 0)
        return Result::Failed;
    QuellarPtr<SimpleThreadOnThread> updater;
    {
        ObjectLock guard(lock());
        // Checked again because the lock was free during ReopenIfOld and another thread may have
        // closed the overlay.
        if (!created_)
            return Result::Failed;
        if (!directAccess_) {
            BuildRecord(true);
            Escape(OverlayDisplayDriver::kUpdate);
            return Result::Ok;
        }
        // pending_ is the request the updater is timing and next_ the latest one after it.
        // Requests at 0, 200,000 and 500,000 ticks leave pending_ at 0 and next_ at 500,000, so a
        // burst needs two refreshes, not three.
        if (pending_ == NoMediaTime) {
            pending_ = next_;
            next_ = NoMediaTime;
        }
        updater = updater_;
    }
    // The local reference keeps the updater alive if Close takes the member meanwhile, and waking
    // it outside the lock lets its pass start at once.
    if (updater)
        updater->Wake();
    return Result::Ok;
}

int32_t QTVOSD2::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    ObjectLock guard(lock());
    if (!created_ || !directAccess_ || pending_ == NoMediaTime)
        return kWaitForWake;
    // The delay runs from the first request of a burst, so a steady stream of updates cannot put
    // the refresh off.
    if (Now() - pending_ <= kRefreshDelay)
        return kSleep;
    // No copy here: the canvas has drawn in the overlay memory, and copying the cleared dib_ would
    // wipe that drawing.
    BuildRecord(false);
    Escape(OverlayDisplayDriver::kUpdate);
    // A request that came during the wait starts its own delay; with none, the next pass waits for
    // a wake.
    pending_ = std::exchange(next_, NoMediaTime);
    return kAgain;
}

uint32_t QTVOSD2::GetCapabilities()
{
    if (IsFileTextZero(kSwitchOffFile))
        return 0;
    bool tried = false;
    {
        ObjectLock guard(lock());
        tried = tried_;
    }
    // With no earlier open to judge by, a small trial overlay sets available_. Open and Close take
    // the lock themselves, so it is not held around them.
    if (!tried) {
        // A trial overlay in the corner of the application window (the window word is not read here).
        Open(0, 0, 0, 16, 16, 0);
        Close();
    }
    ObjectLock guard(lock());
    return available_ ? kCapabilities : 0;
}

} // namespace quellar
