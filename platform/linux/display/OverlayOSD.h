#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "mediaproc/osd/OSDDeviceInterface.h"
#include "platform/linux/display/OverlayDisplayDriver.h"

#include <array>

namespace quellar {

// The device vendor's overlay (implementation 0 of 348). Its library is not present on this
// platform, so no overlay is ever made: every open fails and the capabilities are 0, which sends
// the OSD filter on to the next overlay or to drawing into the frames.
class HTCDOSD final
    : public ObjectBase
    , public OSDDeviceInterface
    , public ClassInfoView<"HTCDOSD", OSDDeviceInterface::kId, 1> {
public:
    HTCDOSD();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Open(uint32_t window, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t rotation) override;
    ResultCode Close() override { return Result::Ok; }
    QuellarPtr<CanvasInterface>& GetSurface(QuellarPtr<CanvasInterface>& out, int32_t* orientation, Size* size,
        Rect* origin, Rect* screen) override;
    ResultCode UpdateRect(int32_t, int32_t, int32_t, int32_t) override { return Result::Ok; }
    ResultCode Update() override { return Result::Failed; }
    uint32_t GetCapabilities() override { return 0; }
    ResultCode SetAlpha(int32_t) override { return Result::NotImplemented; }
};

// The overlay's memory as an image surface (243, 961): top-down 32-bit rows over the driver's
// overlay memory, so that a canvas on it draws straight into the overlay. It does not make pixels.
class OverlayMemorySurface final
    : public ObjectBase
    , public ImageSurfaceInterface {
public:
    OverlayMemorySurface(uint32_t* bits, int32_t width, int32_t height);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    uint32_t* GetScanline(int32_t y) override;
    void* GetBits() override { return bits_; }
    int32_t GetStride() override { return width_ * 4; }
    int32_t IsTopDown() override { return 1; }
    ResultCode Create(int32_t, int32_t, int32_t, void*, int32_t) override { return Result::NotImplemented; }

private:
    uint32_t* const bits_;
    const int32_t width_;
    const int32_t height_;
};

// The display driver's colour-keyed overlay (implementation 1 of 348). In direct-access mode (TV
// output off) the OSD is drawn straight into the overlay memory and an updater thread refreshes
// the overlay at most every 67 ms; in copy mode every update copies the drawing into the overlay
// memory and refreshes at once.
class QTVOSD2 final
    : public LockableObjectBase
    , public OSDDeviceInterface
    , public ClassInfoView<"QTVOSD2", OSDDeviceInterface::kId, 1>
    , public ThreadClient {
public:
    static constexpr uint32_t kCapabilities = 21;
    static constexpr int32_t kSlot = 9;
    // An overlay older than this is opened again before an update (the driver may have lost it).
    static constexpr Ticks kReopenAge = 10'000'000;
    // How long the updater lets requests gather before it refreshes.
    static constexpr Ticks kRefreshDelay = 666'666;
    static constexpr const char16_t* kSwitchOffFile = u"\\QuellarTV_QTVOSDFilter2";
    static constexpr const char16_t* kTvOutValue = u"registry://HKEY_LOCAL_MACHINE/Software/HTC/TvOut/FunctionEnable.dword";
    static constexpr const char16_t* kColorKeyValue
        = u"registry://HKEY_LOCAL_MACHINE/Software/HTC/DirectShow/ColorKey.dword";

    QTVOSD2();
    ~QTVOSD2() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Open(uint32_t window, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t rotation) override;
    ResultCode Close() override;
    QuellarPtr<CanvasInterface>& GetSurface(QuellarPtr<CanvasInterface>& out, int32_t* orientation, Size* size,
        Rect* origin, Rect* screen) override;
    ResultCode UpdateRect(int32_t, int32_t, int32_t, int32_t) override { return Result::Ok; }
    ResultCode Update() override;
    uint32_t GetCapabilities() override;
    ResultCode SetAlpha(int32_t) override { return Result::NotImplemented; }

    // The updater's pass.
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    // A COLORREF (red in the low byte) as the 5-6-5 key the overlay compares with.
    static uint16_t ColorKeyOf(uint32_t colorRef);

private:
    struct Place {
        uint32_t window = 0;
        Rect rect {};
        int32_t rotation = 0;
    };

    // Under the lock: makes the surfaces and the overlay; false leaves what it made for Close.
    bool CreateLocked(const Place& place, bool directAccess);
    // Under the lock: the overlay record, with the drawing copied into the overlay memory unless
    // the canvas draws there itself.
    void BuildRecord(bool copyPixels);
    int32_t Escape(int32_t code);
    Ticks Now();
    // Opens again with the stored place when the overlay is older than kReopenAge: 1 when nothing
    // had to change or no re-open was due, 0 when a new overlay was made, -1 when it failed.
    ResultCode ReopenIfOld();

    OverlayDisplayDriver* driver_ = nullptr;
    Place place_;
    Rect displayRect_ {};
    Rect visibleOverlay_ {};
    Rect visibleWindow_ {};
    Size overlaySize_ {};
    QuellarPtr<ImageSurfaceInterface> dib_;
    QuellarPtr<CanvasInterface> canvas_;
    QuellarPtr<OverlayMemorySurface> memorySurface_;
    std::array<uint8_t, OverlayDisplayDriver::kRecordSize> record_ {};
    bool created_ = false;
    bool directAccess_ = true;
    uint32_t* memory_ = nullptr;
    uint32_t queryWord_ = 0;
    uint16_t colorKey_ = 0;
    uint32_t flags_ = 0;
    Ticks openedAt_ = NoMediaTime;
    Ticks pending_ = NoMediaTime;
    Ticks next_ = NoMediaTime;
    QuellarPtr<SimpleThreadOnThread> updater_;
    bool tried_ = false;
    bool available_ = false;
};

} // namespace quellar
