/*
 * Supplies the application object's default behaviour and the state its derived class builds on.
 * SetHost stores the window host with its event delegate, and OnIdle later posts a wake-up event
 * through that delegate from another thread, which is why the two meet under the object's lock.
 * SetScreenSize and SetScreenRect keep the current canvas and rectangle, while command line,
 * painting, gestures and events have neutral answers here.
 */
#include "ui/application/MobileApplicationBase.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"

namespace quellar {

// All four interface views are given the same reference block, so a reference taken through one of
// them keeps the whole object alive.
MobileApplicationBase::MobileApplicationBase()
    : MobileApplicationInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ApplicationRefreshInterface(ownRefBlock())
    , IdleHandlerInterface(ownRefBlock())
    , eventFactory_(Create<MediaEventFactoryInterface>())
    , eventManager_(Create<EventManager>())
    , fileSystem_(Create<FileSystemInterface>())
{
}

InterfaceView* MobileApplicationBase::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case InputTargetInterface::kId:
    case MobileApplicationInterface::kId:
        // The object has several interface bases, so each case casts to a particular one to return
        // the right view. An input-target query gets the application view.
        return static_cast<MobileApplicationInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    case ApplicationRefreshInterface::kId:
        return static_cast<ApplicationRefreshInterface*>(this);
    case IdleHandlerInterface::kId:
        return static_cast<IdleHandlerInterface*>(this);
    default:
        return nullptr;
    }
}

ResultCode MobileApplicationBase::HandleCommandLine(QuellarUString*) { return 0; }

Rect* MobileApplicationBase::GetPageRect(Rect* out)
{
    *out = Rect{0, 0, 0, 0};
    return out;
}

int32_t MobileApplicationBase::Reserved9() { return 1; }

int32_t MobileApplicationBase::SetScreenSize(CanvasInterface* canvas, int32_t width, int32_t height, int32_t a,
    int32_t b, int32_t c)
{
    // With the origin at 0, 0, the width and height serve directly as the right and bottom edges.
    return SetScreenRect(canvas, 0, 0, width, height, a, b, c);
}

int32_t MobileApplicationBase::SetScreenRect(CanvasInterface* canvas, int32_t left, int32_t top, int32_t right,
    int32_t bottom, int32_t, int32_t, int32_t)
{
    if (canvas) {
        screenCanvas_ = QuellarPtr<CanvasInterface>(canvas);
    } else {
        // The host always hands its back buffer; this fallback only keeps a canvas to paint into.
        screenCanvas_ = Create<CanvasInterface>();
        if (screenCanvas_)
            screenCanvas_->Create(screenRect_.right - screenRect_.left, screenRect_.bottom - screenRect_.top, 1,
                nullptr, 0);
    }
    const Rect rect{left, top, right, bottom};
    // Only the size is compared, not the position: moving from {0, 0, 320, 240} to {10, 0, 330,
    // 240} answers 1, while a change of width or height answers 0. The comparison has to come
    // before `screenRect_` is overwritten.
    const int32_t unchanged = rect.right - rect.left == screenRect_.right - screenRect_.left
            && rect.bottom - rect.top == screenRect_.bottom - screenRect_.top
        ? 1
        : 0;
    screenRect_ = rect;
    return unchanged;
}

ResultCode MobileApplicationBase::PaintScreen(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, Rect*)
{
    return 0;
}

ResultCode MobileApplicationBase::OnGesture(int32_t, int32_t) { return 0; }

ResultCode MobileApplicationBase::SetHost(ApplicationHostInterface* host)
{
    // The host is asked for its delegate before the lock is taken, so its code does not run under
    // this object's lock. A null host leaves both locals empty, which detaches the application.
    QuellarPtr<EventSinkInterface> delegate;
    if (host)
        host->GetEventDelegate(delegate);
    QuellarPtr<ApplicationHostInterface> held(host);
    {
        ObjectLock guard(lock());
        std::swap(eventDelegate_, delegate);
        std::swap(host_, held);
    }
    // The old host and delegate are released here, outside the lock.
    return 0;
}

QuellarPtr<EventSinkInterface> MobileApplicationBase::eventDelegate()
{
    // The result is a new reference made while the lock is held, so the delegate stays alive for
    // the caller even if SetHost replaces it straight afterwards.
    ObjectLock guard(lock());
    return eventDelegate_;
}

ResultCode MobileApplicationBase::Reserved17() { return 0; }

ResultCode MobileApplicationBase::HandleEvent(InterfaceView*) { return EventSinkInterface::kNotHandled; }

ResultCode MobileApplicationBase::Refresh()
{
    OnRefresh();
    return 0;
}

int32_t MobileApplicationBase::OnIdle()
{
    // The local reference lets HandleEvent run without the lock. Without a host delegate or a
    // factory there is nothing to post, and the answer is 0 either way.
    const QuellarPtr<EventSinkInterface> delegate = eventDelegate();
    if (!delegate || !eventFactory_)
        return 0;
    MediaEventFactoryInterface::EventPtr event;
    eventFactory_->Event447(event);
    if (event)
        delegate->HandleEvent(event.get());
    return 0;
}

} // namespace quellar
