#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/clock/ReferenceClock.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/PlatformThread.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/filter/VideoWindowParams.h"
#include "media/quality/MediaHWDecodingInfo.h"
#include "media/types/MediaOpsInterface.h"
#include "media/types/MediaTypeInterfaces.h"
#include "platform/linux/dshow/DShowOutputFilter.h"
#include "platform/linux/host/WindowTable.h"
#include "services/small/SmallServiceInterfaces.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace quellar {

class DShowHelperInterface;
class RAWConvManagerInterface;

// What the renderer's hidden window passes on to the owner window: system keys unchanged, button
// messages at once, and mouse moves at most one every 250 ms, the last one held back until the
// next release. Coordinates move by the area's top-left, from the renderer's window into the
// owner's. From any thread.
class MouseThrottle {
public:
    static constexpr Ticks kMoveInterval = 2'500'000;
    // WM_COMMAND's word that releases a held-back move.
    static constexpr uintptr_t kReleaseCommand = 1;

    // Nothing held back; the next move goes at once.
    void Reset();
    void SetOffset(int32_t left, int32_t top);
    // What goes to the owner for `message` arriving at `now`; nothing when the message is held
    // back, dropped or not one of the throttle's.
    std::optional<host::Message> OnMessage(const host::Message& message, Ticks now);
    // Whether the message is one the throttle handles (the others go to the default procedure).
    static bool Handles(uint32_t message);

private:
    host::Message Shifted(const host::Message& message) const;

    std::mutex lock_;
    int32_t left_ = 0;
    int32_t top_ = 0;
    std::optional<host::Message> deferred_;
    Ticks lastMove_ = NoMediaTime;
};

// The clock the renderer keeps in step with the delivered time stamps. Nothing reads it: the graph
// runs without a sync source, so the device renderer shows each sample as it arrives.
class RendererClock final : public dshow::ComObject<dshow::IReferenceClock> {
public:
    static constexpr const char16_t* kName = u"Quellar Video Renderer Clocks";

    RendererClock();

    dshow::HRESULT GetTime(dshow::ReferenceTime* time) override;
    void SetTime(Ticks time);

private:
    void* Find(const Guid& iid) override;

    std::mutex lock_;
    QuellarPtr<ReferenceClockInterface> clock_;
};

// The main view of DShowRendererV: its status and the receiver operations, plus the teardown.
class DShowRendererMainInterface : public StatusTextInterface {
public:
    virtual ResultCode Teardown() = 0;                                                         // 3
    virtual ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0; // 4
    virtual ResultCode Flush() = 0;                                                            // 5
    virtual ResultCode Disconnect() = 0;                                                       // 6

protected:
    using StatusTextInterface::StatusTextInterface;
    ~DShowRendererMainInterface() = default;
};

// The platform's own video renderer (implementation 0 of 324): it hands the stream, still
// compressed when it is H.264, to a filter graph that decodes and draws it with the device's
// filters, and places the device renderer's window over the application's video area. A hidden
// window on its own thread passes the device renderer's input on to the application window.
class DShowRendererV final
    : public LockableObjectBase
    , public DShowRendererMainInterface
    , public MediaReceiverInterface
    , public HWCapabilityInterface
    , public VideoWindowInterface
    , public GeometryInterface
    , public NotificationListener
    , public ClassInfoView<"DShowRendererV", 324>
    , public DShowOutputPinOwner
    , private ThreadCallback
    , private host::WindowProcedure {
public:
    static constexpr const char16_t* kSwitchOffFile = u"\\QuellarTV_DShowRendererV";
    // The one device whose own renderer is known not to work with this path.
    static constexpr const char16_t* kRefusedDevice = u"HTC HD2 T8585";
    static constexpr int32_t kReleaseNotification = 256;
    static constexpr int32_t kWindowThreadPriority = 6;
    static constexpr const char16_t* kWindowName = u"DShowRendererWindow";

    DShowRendererV();
    ~DShowRendererV() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode Teardown() override;
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode CheckInputType(MediaFormatInterface* type) override;
    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    ResultCode GetGeometry(GeometryRecord* out) override;
    ResultCode OnNotification(int32_t code, uint32_t param) override;

    ResultCode CheckMediaType(MediaTypeInterface* type) override;
    ResultCode GetMediaTypes(QuellarPtr<QuellarSmartArray>& out) override;

    // The hidden window, 0 while there is none.
    host::WindowHandle ownWindow() const { return ownWindow_.load(std::memory_order_acquire); }

private:
    // What a teardown releases, in the order it releases it, once the lock is let go.
    struct Dropped {
        dshow::ComPtr<dshow::IMediaControl> control;
        dshow::ComPtr<dshow::IMediaFilter> mediaFilter;
        dshow::ComPtr<dshow::IGraphBuilder> graph;
        dshow::ComPtr<DShowOutputFilter> feeder;
        QuellarPtr<MediaFormatInterface> inputType;
        QuellarPtr<MediaReceiverInterface> inner;
        QuellarPtr<MediaTypeInterface> destinationType;
        dshow::ComPtr<dshow::IBasicVideo> basicVideo;
        dshow::ComPtr<dshow::IVideoWindow> videoWindow;
        // Joins the window thread.
        QuellarPtr<PlatformThreadInterface> windowThread;
        dshow::ComPtr<RendererClock> clock;
        QuellarPtr<RAWConvManagerInterface> converter;
        QuellarPtr<QuellarSmartArray> candidates;
        bool unsubscribe = false;
    };

    // Whether the device's own video path may be used at all (the switch-off file, the device,
    // its class and the overlay's capabilities). Asked once a renderer: a renderer search offers it
    // every type of every converter, some 170 at a stream's start, and the facts do not change
    // meanwhile.
    bool DevicePathAvailable();
    bool AskDevicePath();
    // Under the lock. 0, or -1 with the graph torn down into `dropped`.
    ResultCode BuildGraph(MediaFormatInterface* type, Dropped& dropped);
    ResultCode Placement();
    void TeardownLocked(Dropped& dropped);
    // After unlocking.
    void Release(Dropped& dropped);
    // Under the lock: the candidates a converter's output types give.
    void AddConverterCandidates();
    // Starts the window thread and waits until it made its window or ended: false when it ended.
    bool StartWindowThread();
    host::WindowHandle OwnerWindow() const;

    int32_t Run(void* argument, PlatformThreadInterface* thread) override;
    intptr_t OnMessage(const host::Message& message) override;

    host::WindowTable* windows_ = nullptr;
    QuellarPtr<DShowHelperInterface> helper_;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<DSTypeConstructorInterface> dsTypes_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;

    dshow::ComPtr<dshow::IGraphBuilder> graph_;
    dshow::ComPtr<dshow::IMediaControl> control_;
    dshow::ComPtr<dshow::IMediaFilter> mediaFilter_;
    dshow::ComPtr<DShowOutputFilter> feeder_;
    dshow::ComPtr<dshow::IVideoWindow> videoWindow_;
    dshow::ComPtr<dshow::IBasicVideo> basicVideo_;
    dshow::ComPtr<RendererClock> clock_;
    QuellarPtr<MediaFormatInterface> inputType_;
    QuellarPtr<MediaTypeInterface> destinationType_;
    QuellarPtr<MediaReceiverInterface> inner_;
    QuellarPtr<QuellarSmartArray> candidates_;
    QuellarPtr<RAWConvManagerInterface> converter_;
    QuellarPtr<SimpleGeometryInterface> geometry_;

    VideoWindowParams params_;
    bool paramsChanged_ = false;
    std::once_flag devicePathAsked_;
    bool devicePath_ = false;
    Rect area_ {};
    host::WindowHandle owner_ = 0;
    std::atomic<host::WindowHandle> ownWindow_ {0};
    QuellarPtr<PlatformThreadInterface> windowThread_;
    bool listening_ = false;
    MouseThrottle throttle_;
    // The window thread's: the window it passes input on to, and its message queue.
    std::atomic<host::WindowHandle> forwardTo_ {0};
    std::atomic<host::MessageQueue*> queue_ {nullptr};
};

} // namespace quellar
