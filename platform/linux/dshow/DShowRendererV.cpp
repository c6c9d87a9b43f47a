/*
 * Shows video by building a filter graph for the input type and pushing samples into it through a
 * DShowOutputFilter. Encoded input goes straight to that filter, while raw pictures pass through a
 * converter first. SetInputType builds, repositions or keeps the graph, and Receive forwards
 * samples to inner_, the entry of the chain. A separate thread owns a hidden-purpose window that
 * drains the video window's messages, which MouseThrottle thins out before they are posted to the
 * owner window. Graph state is guarded by the object lock, whereas the window thread relies on
 * atomics; released objects are collected in Dropped and let go outside the lock.
 */
#include "platform/linux/dshow/DShowRendererV.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/audio/RAWConvManager.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/fs/SwitchOffFile.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/DShowHelper.h"
#include "platform/linux/dshow/FilterGraph.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <string>

namespace quellar {

using namespace dshow;

namespace {

constexpr uint32_t kSystemKeyFirst = 0x104;
constexpr uint32_t kSystemKeyLast = 0x107;
constexpr uint32_t kButtonFirst = 0x201;
constexpr uint32_t kButtonLast = 0x209;

std::u16string Text(const QuellarPtr<QuellarUString>& text)
{
    return std::u16string(TextOf(text.get()));
}

// Returns 0 when there are no services or no clock.
Ticks KernelNow(QuellarServices* services)
{
    const auto clock = services ? services->KernelClock() : nullptr;
    return clock ? clock->GetTime() : 0;
}

} // namespace

// ---- MouseThrottle -------------------------------------------------------------------------

void MouseThrottle::Reset()
{
    std::lock_guard guard(lock_);
    deferred_.reset();
    // NoMediaTime means no move has been passed on yet, so the next one goes through at once. The
    // offset is left alone, since Placement sets it.
    lastMove_ = NoMediaTime;
}

void MouseThrottle::SetOffset(int32_t left, int32_t top)
{
    std::lock_guard guard(lock_);
    left_ = left;
    top_ = top;
}

// Covers the same codes as OnMessage. The renderer uses it to tell a message that was held back or
// swallowed from one that still needs default processing.
bool MouseThrottle::Handles(uint32_t message)
{
    return (message >= kSystemKeyFirst && message <= kSystemKeyLast) || message == host::kWmCommand
        || message == host::kWmMouseMove || (message >= kButtonFirst && message <= kButtonLast);
}

// Turns a point in the video window into one in the owner window. With an offset of 100, 50 the
// point 20, 30 becomes 120, 80. The caller must hold lock_, as the offset is read here without
// taking it.
host::Message MouseThrottle::Shifted(const host::Message& message) const
{
    host::Message out = message;
    out.lParam = host::PointParam(host::PointX(message.lParam) + left_, host::PointY(message.lParam) + top_);
    return out;
}

std::optional<host::Message> MouseThrottle::OnMessage(const host::Message& message, Ticks now)
{
    std::lock_guard guard(lock_);
    const uint32_t code = message.message;
    if (code >= kSystemKeyFirst && code <= kSystemKeyLast)
        return message;
    // A release command sends the move that was held back, if there is one. Other commands produce
    // nothing to forward.
    if (code == host::kWmCommand) {
        if ((message.wParam & 0xFFFF) != kReleaseCommand || !deferred_)
            return std::nullopt;
        // A released move counts as a sent one, so the interval starts again from here.
        lastMove_ = now;
        return std::exchange(deferred_, std::nullopt);
    }
    if (code == host::kWmMouseMove) {
        // A move that comes too soon replaces the one held back, so just the latest position
        // survives. A move exactly kMoveInterval after the last one passes.
        if (lastMove_ != NoMediaTime && now - lastMove_ < kMoveInterval) {
            deferred_ = Shifted(message);
            return std::nullopt;
        }
        // The held move is older than this one; releasing it later would make the pointer jump
        // back.
        deferred_.reset();
        lastMove_ = now;
        return Shifted(message);
    }
    if (code >= kButtonFirst && code <= kButtonLast) {
        // Buttons are not delayed. Their position is newer than any held move, so that move is
        // discarded, and the next move is let through without waiting.
        lastMove_ = NoMediaTime;
        deferred_.reset();
        return Shifted(message);
    }
    return std::nullopt;
}

// ---- RendererClock -------------------------------------------------------------------------

RendererClock::RendererClock()
    : clock_(Create<ReferenceClockInterface>())
{
}

void* RendererClock::Find(const Guid& iid)
{
    return iid == Iid::Unknown || iid == Iid::ReferenceClock ? static_cast<IReferenceClock*>(this) : nullptr;
}

// Without an underlying clock the time is still written, as 0, but the call reports failure.
HRESULT RendererClock::GetTime(ReferenceTime* time)
{
    if (!time)
        return Hr::Pointer;
    std::lock_guard guard(lock_);
    *time = clock_ ? clock_->GetTime() : 0;
    return clock_ ? Hr::Ok : Hr::Fail;
}

void RendererClock::SetTime(Ticks time)
{
    std::lock_guard guard(lock_);
    if (clock_)
        clock_->SetTime(time);
}

// ---- DShowRendererV ------------------------------------------------------------------------

DShowRendererV::DShowRendererV()
    : DShowRendererMainInterface(ownRefBlock())
    , MediaReceiverInterface(ownRefBlock())
    , HWCapabilityInterface(ownRefBlock())
    , VideoWindowInterface(ownRefBlock())
    , GeometryInterface(ownRefBlock())
    , NotificationListener(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , helper_(Create<DShowHelperInterface>())
    , ops_(Create<MediaOpsInterface>())
    , dsTypes_(Create<DSTypeConstructorInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
    , geometry_(Create<SimpleGeometryInterface>())
{
    if (PlatformContext* context = PlatformContext::Of(services()))
        windows_ = &context->windows();
}

DShowRendererV::~DShowRendererV()
{
    Teardown();
}

// The interfaces are separate base subobjects, so a case must cast to the base it answers for;
// returning a plain this would give the wrong address.
InterfaceView* DShowRendererV::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case StatusTextInterface::kId:
        return static_cast<DShowRendererMainInterface*>(this);
    case MediaNodeInterface::kId:
    case MediaReceiverInterface::kId:
    case 324:
    case 332:
        return static_cast<MediaReceiverInterface*>(this);
    case HWCapabilityInterface::kId:
        return static_cast<HWCapabilityInterface*>(this);
    case VideoWindowInterface::kId:
        return static_cast<VideoWindowInterface*>(this);
    case GeometryInterface::kId:
        return static_cast<GeometryInterface*>(this);
    case NotificationListener::kId:
        return static_cast<NotificationListener*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

bool DShowRendererV::DevicePathAvailable()
{
    // The checks run once per object and the answer is kept, so a later change in the system is
    // not noticed. Concurrent first callers wait for the one that asks.
    std::call_once(devicePathAsked_, [this] { devicePath_ = AskDevicePath(); });
    return devicePath_;
}

// A single refusal is enough. Missing system information or a missing device class does not
// refuse, but a missing OSD filter does.
bool DShowRendererV::AskDevicePath()
{
    if (IsFileTextZero(kSwitchOffFile))
        return false;
    if (const auto info = Create<SystemInfoInterface>()) {
        QuellarPtr<QuellarUString> name;
        info->GetDeviceName(name);
        if (name && TextOf(name.get()) == kRefusedDevice)
            return false;
    }
    if (const auto deviceClass = Create<TVClassInterface>()) {
        const int32_t kind = deviceClass->GetDeviceClass(nullptr);
        if (kind == 1 || kind == 15)
            return false;
    }
    const auto osd = Create<OSDFilterInterface>(653);
    if (!osd)
        return false;
    const uint32_t capabilities = osd->GetCapabilities();
    // Bit 0 must be set and bit 1 clear: capabilities of 1 or 5 pass, 2 and 3 do not.
    return (capabilities & 1) != 0 && (capabilities & 2) == 0;
}

// Accepts a type if its converted form is AVC1 video and the device path is available.
ResultCode DShowRendererV::CheckInputType(MediaFormatInterface* type)
{
    if (!type || !dsTypes_)
        return Result::Failed;
    QuellarPtr<MediaTypeInterface> dsType;
    dsTypes_->ToMediaType(dsType, type);
    const MediaTypeRecord* record = dsType ? dsType->GetRecord() : nullptr;
    if (!record || !(record->majortype == MediaGuids::MajorVideo) || !(record->subtype == MediaGuids::SubtypeAVC1))
        return Result::Failed;
    return DevicePathAvailable() ? Result::Ok : Result::Failed;
}

// The device path is asked first for every type: without it the graph would take raw pictures
// too, and the screen renderer, next in line, would never be reached.
ResultCode DShowRendererV::SetInputType(MediaFormatInterface* type)
{
    if (!type || !ops_ || !CheckPictureType(static_cast<MediaReceiverInterface*>(this), type) || !DevicePathAvailable())
        return Result::Failed;
    // The old graph and a failed new one, released once the lock is let go.
    Dropped old;
    // Two collections are needed, because tearing down a second time into the same one would
    // overwrite the old graph's references and release them under the lock.
    Dropped failed;
    ResultCode result = Result::Ok;
    {
        ObjectLock guard(lock());
        const bool same = inputType_ && ops_->CompareFormats(inputType_.get(), type) == 0;
        // An unchanged type keeps the running graph. Changed parameters are first applied by
        // Placement, and the graph is rebuilt if that fails.
        if (!same || (paramsChanged_ && Placement() < 0)) {
            TeardownLocked(old);
            result = BuildGraph(type, failed);
        }
        paramsChanged_ = false;
        if (result < 0) {
            // The subscription survives a rebuild and is given up when the build fails.
            failed.unsubscribe = listening_;
            listening_ = false;
        }
    }
    Release(old);
    Release(failed);
    return result < 0 ? Result::Failed : Result::Ok;
}

// Must run under the object lock with the previous graph already torn down. Failures leave through
// fail, which moves the half-built state into dropped, so no member keeps a partial graph.
ResultCode DShowRendererV::BuildGraph(MediaFormatInterface* type, Dropped& dropped)
{
    const auto fail = [&] {
        TeardownLocked(dropped);
        return Result::Failed;
    };
    PlatformContext* context = PlatformContext::Of(services());
    if (!context || !helper_ || !dsTypes_ || !typeConstructor_ || !windows_)
        return fail();
    inputType_ = QuellarPtr<MediaFormatInterface>(type);
    candidates_ = Create<QuellarSmartArray>();
    graph_.Assign(new (std::nothrow) FilterGraph(context->filterInstallation()));
    feeder_.Assign(new (std::nothrow) DShowOutputFilter(u"Output", this));
    if (!graph_ || !feeder_ || !candidates_)
        return fail();
    control_ = QueryCom<IMediaControl>(graph_.get(), Iid::MediaControl);
    mediaFilter_ = QueryCom<IMediaFilter>(graph_.get(), Iid::MediaFilter);
    if (!control_ || !mediaFilter_ || Failed(graph_->AddFilter(feeder_.get(), u"Output Filter")))
        return fail();
    videoWindow_ = QueryCom<IVideoWindow>(graph_.get(), Iid::VideoWindow);
    basicVideo_ = QueryCom<IBasicVideo>(graph_.get(), Iid::BasicVideo);

    QuellarPtr<VideoFormatInterface> pictures;
    typeConstructor_->GetVideoFormat(pictures, type);
    // Raw pictures take the converter's route, where the converter's output is connected to the
    // feeder. Otherwise the feeder's receiver is itself inner_.
    if (pictures) {
        converter_ = Create<RAWConvManagerInterface>();
        inner_ = QueryAs<MediaReceiverInterface>(converter_);
        const auto output = QueryAs<MediaOutputConnectInterface>(converter_);
        // The converter needs its input type before its output can be connected and its output
        // types listed.
        if (!inner_ || !output || inner_->SetInputType(type) < 0)
            return fail();
        const auto receiver = QuellarPtr<MediaReceiverInterface>(new (std::nothrow) DShowOutputReceiver(feeder_.get()));
        if (!receiver || output->ConnectOutput(receiver.get()) < 0)
            return fail();
        AddConverterCandidates();
    } else {
        inner_ = QuellarPtr<MediaReceiverInterface>(new (std::nothrow) DShowOutputReceiver(feeder_.get()));
        QuellarPtr<MediaTypeInterface> dsType;
        dsTypes_->ToMediaType(dsType, type);
        if (!inner_ || !dsType)
            return fail();
        // The uncorrected type goes in first, which makes it the pin's preferred proposal.
        candidates_->Add(dsType.get());
        if (const auto corrector = Create<DShowDecoderTypeCorrectorInterface>())
            corrector->GetCorrections(candidates_, dsType.get());
    }

    if (feeder_->SetInputType(inputType_.get()) < 0)
        return fail();
    ComPtr<IPin> pin;
    // converter_ and candidates_ must be complete by now, because the feeder's pin consults them
    // through CheckMediaType and GetMediaTypes while it negotiates.
    if (Failed(helper_->FindPin(feeder_.get(), PinDirection::Output, pin.Receive(), 0)) || !pin
        || Failed(helper_->RenderPin(graph_.get(), pin.get(), 0)))
        return fail();

    throttle_.Reset();
    // After a rebuild the earlier subscription is still in force, so subscribing again would
    // double it.
    if (!listening_) {
        if (const auto notificator = Create<NotificatorInterface>())
            listening_ = notificator->Subscribe(kReleaseNotification, this) >= 0;
    }
    // The window has to exist before it can be named as the message drain below.
    if (!StartWindowThread())
        return fail();

    owner_ = OwnerWindow();
    // The window thread reads this atomic copy without the lock. Until it is set, OnMessage gives
    // messages default processing.
    forwardTo_.store(owner_, std::memory_order_release);
    if (!videoWindow_ || Failed(videoWindow_->put_Owner(owner_)) || Failed(videoWindow_->put_MessageDrain(ownWindow()))
        || Failed(videoWindow_->put_WindowStyle(IVideoWindow::kChildStyle))
        || Failed(videoWindow_->put_BorderColor(params_.colour)) || Failed(videoWindow_->SetWindowForeground(0))
        || Placement() < 0)
        return fail();

    clock_.Assign(new (std::nothrow) RendererClock());
    // With no sync source the graph has no clock, so samples are shown as they arrive instead of
    // waiting for their time stamps.
    if (!clock_ || Failed(mediaFilter_->SetSyncSource(nullptr)) || Failed(control_->Run()))
        return fail();
    return Result::Ok;
}

// Offers the converter's output types in its own order, with a YV12 type of the same size after
// each one whose size is known.
void DShowRendererV::AddConverterCandidates()
{
    const auto outputs = QueryAs<MediaOutputTypeInterface>(converter_);
    QuellarPtr<QuellarSmartArray> types;
    if (!outputs || !outputs->GetOutputTypes(types) || !types)
        return;
    for (int32_t n = 0; n < types->Count(); ++n) {
        QuellarPtr<> element;
        types->GetAt(element, n);
        QuellarPtr<MediaTypeInterface> dsType;
        dsTypes_->ToMediaType(dsType, element.get());
        if (!dsType)
            continue;
        candidates_->Add(dsType.get());
        Size size {};
        if (!ops_ || ops_->GetPictureGeometry(dsType.get(), &size, nullptr, nullptr) < 0 || size.width <= 0)
            continue;
        // A BITMAPINFOHEADER takes 40 bytes. At 12 bits a pixel, a YV12 picture of 640 by 480
        // needs 460,800 bytes.
        uint8_t header[40] = {};
        QuellarPtr<MediaTypeInterface> yv12;
        if (ops_->BuildBitmapHeader(header, FourCC("YV12"), 12, size.width, size.height, 0) >= 0)
            dsTypes_->NewVideoTypeFromHeader(yv12, 0, header, 0, 0);
        if (yv12)
            candidates_->Add(yv12.get());
    }
}

// The caller holds the object lock during the wait, so Run and the messages sent while the window
// is created must not take that lock, or both threads would hang.
bool DShowRendererV::StartWindowThread()
{
    windowThread_ = Create<PlatformThreadInterface>();
    if (!windowThread_ || windowThread_->Start(this, nullptr, kWindowThreadPriority, "DShowRenderer") != 0)
        return false;
    // The thread either stores its window or ends.
    while (ownWindow() == 0 && windowThread_->State() == 1)
        services()->Sleep(1);
    return ownWindow() != 0;
}

host::WindowHandle DShowRendererV::OwnerWindow() const
{
    const auto* record = static_cast<const StartupRecord*>(services()->GetStartupRecord());
    return record ? static_cast<host::WindowHandle>(reinterpret_cast<uintptr_t>(record->window)) : 0;
}

// Places the video window over sourceRect and shows the part of the picture that falls inside it.
// Both rectangles of params_ share the owner window's coordinates.
ResultCode DShowRendererV::Placement()
{
    if (!basicVideo_ || !videoWindow_ || !ops_ || !inputType_)
        return Result::Failed;
    const Rect area = params_.sourceRect;
    const Rect destination = params_.destinationRect;
    if (Failed(videoWindow_->SetWindowPosition(area.left, area.top, area.right - area.left, area.bottom - area.top)))
        return Result::Failed;
    Rect visible {};
    // Example: an area of 100, 50, 740, 410 and a destination of 200, 50, 840, 410 leave 200, 50,
    // 740, 410 visible.
    Rect::Intersect(&destination, &visible, &area);
    Size picture {};
    if (ops_->GetPictureGeometry(inputType_.get(), &picture, nullptr, nullptr) < 0)
        return Result::Failed;
    const Rect whole {0, 0, picture.width, picture.height};
    Rect source {};
    // Carries the visible part over to picture coordinates. In the example 540 of 640 columns are
    // visible, so a 1280 by 720 picture is cropped to its left 1080 columns at full height.
    MapRect(&destination, &source, &visible, &whole);
    area_ = area;
    throttle_.SetOffset(area.left, area.top);
    // Positions here are relative to the video window, hence the subtraction: the example gives
    // left 100, top 0, width 540 and height 360.
    if (Failed(basicVideo_->SetDestinationPosition(visible.left - area.left, visible.top - area.top,
            visible.right - visible.left, visible.bottom - visible.top))
        || Failed(basicVideo_->SetSourcePosition(source.left, source.top, source.right - source.left,
            source.bottom - source.top)))
        return Result::Failed;
    if (geometry_) {
        // The record keeps the whole destination, not the clipped one, for GetGeometry.
        GeometryRecord record {};
        record.destination = destination;
        record.destinationRotation = params_.rotation;
        geometry_->SetGeometry(&record);
        geometry_->SetSourceFrom(inputType_.get());
    }
    return Result::Ok;
}

// Only stores the values; they take effect at the next SetInputType. The flag is not cleared here,
// so changing a value and changing it back still leads to a new placement.
ResultCode DShowRendererV::SetWindowParams(const VideoWindowParams* params)
{
    if (!params)
        return Result::MissingArgument;
    VideoWindowParams old;
    {
        ObjectLock guard(lock());
        const VideoWindowParams& held = params_;
        const bool same = held.flags == params->flags && held.sourceRect.left == params->sourceRect.left
            && held.sourceRect.top == params->sourceRect.top && held.sourceRect.right == params->sourceRect.right
            && held.sourceRect.bottom == params->sourceRect.bottom
            && held.destinationRect.left == params->destinationRect.left
            && held.destinationRect.top == params->destinationRect.top
            && held.destinationRect.right == params->destinationRect.right
            && held.destinationRect.bottom == params->destinationRect.bottom && held.overlay == params->overlay
            && held.rotation == params->rotation && held.colour == params->colour && held.osdMode == params->osdMode
            && held.scale1 == params->scale1 && held.scale2 == params->scale2 && held.scale3 == params->scale3
            && held.renderFlag == params->renderFlag;
        if (!same)
            paramsChanged_ = true;
        // The previous values are carried out of the lock and destroyed after it is released.
        old = std::exchange(params_, *params);
    }
    return Result::Ok;
}

ResultCode DShowRendererV::GetGeometry(GeometryRecord* out)
{
    if (!out)
        return Result::Failed;
    return geometry_ ? geometry_->GetGeometry(out) : Result::NotImplemented;
}

// Posting the command moves the work to the window thread, where the throttle sends its held move.
// The object lock is not needed, since the window handle is atomic.
ResultCode DShowRendererV::OnNotification(int32_t code, uint32_t)
{
    const host::WindowHandle window = ownWindow();
    if (code == kReleaseNotification && window && windows_)
        windows_->Post(window, host::kWmCommand, MouseThrottle::kReleaseCommand, 0);
    return Result::Ok;
}

ResultCode DShowRendererV::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ComPtr<RendererClock> clock;
    QuellarPtr<MediaReceiverInterface> inner;
    {
        // The lock covers taking the references, not the delivery, so a slow graph does not hold
        // up callers such as SetWindowParams or GetStatusText.
        ObjectLock guard(lock());
        clock = clock_;
        inner = inner_;
    }
    if (clock)
        clock->SetTime(start);
    return inner ? inner->Receive(data, size, start, flags) : Result::Failed;
}

ResultCode DShowRendererV::Flush()
{
    QuellarPtr<MediaReceiverInterface> inner;
    {
        ObjectLock guard(lock());
        inner = inner_;
    }
    if (inner)
        inner->Flush();
    return Result::Ok;
}

ResultCode DShowRendererV::Disconnect()
{
    QuellarPtr<MediaReceiverInterface> inner;
    {
        ObjectLock guard(lock());
        inner = inner_;
    }
    // The chain is told before Teardown, which clears inner_.
    if (inner)
        inner->Disconnect();
    Teardown();
    return Result::Ok;
}

ResultCode DShowRendererV::Teardown()
{
    Dropped dropped;
    {
        ObjectLock guard(lock());
        TeardownLocked(dropped);
        // Reading and clearing the flag under the lock means that of two concurrent teardowns one
        // unsubscribes.
        dropped.unsubscribe = listening_;
        listening_ = false;
    }
    Release(dropped);
    return Result::Ok;
}

// The caller must hold the lock and later pass dropped to Release without it. Members may be null,
// so this also works on a half-built graph or after an earlier teardown.
void DShowRendererV::TeardownLocked(Dropped& dropped)
{
    if (control_)
        control_->Stop();
    dropped.control = std::move(control_);
    dropped.mediaFilter = std::move(mediaFilter_);
    dropped.graph = std::move(graph_);
    dropped.feeder = std::move(feeder_);
    dropped.inputType = std::move(inputType_);
    dropped.inner = std::move(inner_);
    dropped.destinationType = std::move(destinationType_);
    dropped.basicVideo = std::move(basicVideo_);
    if (videoWindow_) {
        // Hidden first, because a window without an owner would otherwise appear on the desktop by
        // itself. Owner and drain are detached before the interface is released.
        videoWindow_->put_Visible(false);
        videoWindow_->put_Owner(0);
        videoWindow_->put_MessageDrain(0);
    }
    dropped.videoWindow = std::move(videoWindow_);
    if (windowThread_) {
        // The finish mark must precede the message. The thread may be blocked in queue.Get and
        // looks at its state between messages, so an earlier wake-up could send it back to
        // waiting.
        windowThread_->SetFinished();
        if (const host::WindowHandle window = ownWindow(); window && windows_)
            windows_->Post(window, host::kWmCommand, 0, 0);
    }
    dropped.windowThread = std::move(windowThread_);
    // Notifications stop being posted to this window, and the wait in StartWindowThread depends on
    // starting from 0.
    ownWindow_.store(0, std::memory_order_release);
    dropped.clock = std::move(clock_);
    owner_ = 0;
    forwardTo_.store(0, std::memory_order_release);
    area_ = {};
    dropped.converter = std::move(converter_);
    dropped.candidates = std::move(candidates_);
}

// Must run without the object lock, since dropping the last references can take time or call back
// into this object.
void DShowRendererV::Release(Dropped& dropped)
{
    dropped.control = nullptr;
    dropped.mediaFilter = nullptr;
    dropped.graph = nullptr;
    dropped.feeder = nullptr;
    dropped.inputType = nullptr;
    dropped.inner = nullptr;
    dropped.destinationType = nullptr;
    dropped.basicVideo = nullptr;
    dropped.videoWindow = nullptr;
    dropped.windowThread = nullptr;
    dropped.clock = nullptr;
    dropped.converter = nullptr;
    dropped.candidates = nullptr;
    if (dropped.unsubscribe) {
        if (const auto notificator = Create<NotificatorInterface>())
            notificator->Unsubscribe(kReleaseNotification, this);
    }
}

// Leaves out null when there is no input type. Otherwise it gives the connected filter's name,
// followed by indented lines for the source and, where present, the destination and converter.
QuellarPtr<QuellarUString>& DShowRendererV::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!inputType_ || !ops_)
        return out;
    std::u16string text;
    if (feeder_)
        text += Text(feeder_->GetConnectedFilterName());
    QuellarPtr<QuellarUString> described;
    text += u"\n    Source: " + Text(ops_->Describe(described, inputType_.get()));
    if (destinationType_)
        text += u"\n    Destination: " + Text(ops_->Describe(described, destinationType_.get()));
    if (const auto& manager = converter_) {
        QuellarPtr<RawConverterInterface> inner;
        manager->GetConverter(inner);
        if (const auto info = QueryAs<ClassInfoInterface>(inner)) {
            const std::string name = info->GetClassName();
            // Widens the name byte by byte, which is right for ASCII.
            text += u"\n    Converter: " + std::u16string(name.begin(), name.end());
        }
    }
    out = MakeUString(text);
    return out;
}

// Without a converter the type must equal one of the candidates. With one, the converter decides,
// and accepting also switches its output to that type. The accepted type is kept for the status
// text.
ResultCode DShowRendererV::CheckMediaType(MediaTypeInterface* type)
{
    if (!type)
        return Hr::Fail;
    ObjectLock guard(lock());
    if (!converter_) {
        if (candidates_ && ops_) {
            for (int32_t n = 0; n < candidates_->Count(); ++n) {
                QuellarPtr<> element;
                const auto candidate = QueryAs<MediaFormatInterface>(candidates_->GetAt(element, n));
                if (ops_->CompareFormats(candidate.get(), type) == 0) {
                    destinationType_ = QuellarPtr<MediaTypeInterface>(type);
                    return Hr::Ok;
                }
            }
        }
        return Hr::Fail;
    }
    const auto outputs = QueryAs<MediaOutputTypeInterface>(converter_);
    if (outputs && outputs->SetOutputType(type) >= 0) {
        destinationType_ = QuellarPtr<MediaTypeInterface>(type);
        return Hr::Ok;
    }
    return Hr::Fail;
}

// Hands out the list itself, which is null after a teardown; the pin then proposes nothing.
ResultCode DShowRendererV::GetMediaTypes(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = candidates_;
    return Result::Ok;
}

// ---- the window thread ---------------------------------------------------------------------

int32_t DShowRendererV::Run(void*, PlatformThreadInterface* thread)
{
    host::MessageQueue queue;
    // Published before the window is created, because OnMessage can already run during creation.
    // The queue lives on this thread's stack, so the pointer is withdrawn before returning.
    queue_.store(&queue, std::memory_order_release);
    const host::WindowHandle window = windows_ ? windows_->Create(*this, queue) : 0;
    if (window)
        windows_->SetTitle(window, kWindowName);
    // Stored even when it is 0; StartWindowThread then sees the thread end without a window and
    // reports failure.
    ownWindow_.store(window, std::memory_order_release);
    if (window) {
        host::Message message;
        while (thread->State() != 0 && queue.Get(message))
            windows_->Send(message);
        windows_->Destroy(window);
    }
    queue_.store(nullptr, std::memory_order_release);
    return 0;
}

intptr_t DShowRendererV::OnMessage(const host::Message& message)
{
    // Loaded once, so the check and the post below use the same handle even if a teardown clears
    // it in between.
    const host::WindowHandle owner = forwardTo_.load(std::memory_order_acquire);
    if (message.message == host::kWmCreate || !owner)
        return windows_->DefaultProcedure(message);
    if (message.message == host::kWmDestroy) {
        if (host::MessageQueue* queue = queue_.load(std::memory_order_acquire))
            queue->PostQuit(0);
        return 0;
    }
    if (const auto forward = throttle_.OnMessage(message, KernelNow(services())))
        windows_->Post(owner, forward->message, forward->wParam, forward->lParam);
    // Messages the throttle knows end here even when nothing was forwarded; a held move must not
    // reach default processing.
    if (MouseThrottle::Handles(message.message))
        return 0;
    return windows_->DefaultProcedure(message);
}

} // namespace quellar
