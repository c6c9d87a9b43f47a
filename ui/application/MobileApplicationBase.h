#pragma once

#include "kernel/event/EventManager.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/IdleHandler.h"
#include "media/events/MediaEventInterfaces.h"
#include "ui/interfaces/ApplicationInterfaces.h"

namespace quellar {

// The base of the application object: the window host it runs in and that host's event
// delegate, a media event factory, an event manager, the file system, and the screen canvas with
// its rectangle. The application's own input, start-up, events and painting are the derived
// class's. User-interface thread, except the idle view, which the kernel's housekeeping thread
// calls: it posts through the event delegate, read under the object's lock.
class MobileApplicationBase
    : public LockableObjectBase
    , public MobileApplicationInterface
    , public EventSinkInterface
    , public ApplicationRefreshInterface
    , public IdleHandlerInterface {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleCommandLine(QuellarUString* text) override;
    Rect* GetPageRect(Rect* out) override;
    int32_t Reserved9() override;
    int32_t SetScreenSize(CanvasInterface* canvas, int32_t width, int32_t height, int32_t a, int32_t b,
        int32_t c) override;
    int32_t SetScreenRect(CanvasInterface* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t a, int32_t b, int32_t c) override;
    ResultCode PaintScreen(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t originX,
        int32_t originY, Rect* out) override;
    ResultCode OnGesture(int32_t x, int32_t y) override;
    ResultCode SetHost(ApplicationHostInterface* host) override;
    ResultCode Reserved17() override;

    // No event is the base's: every one is left to the application's own sink.
    ResultCode HandleEvent(InterfaceView* event) override;
    // Calls OnRefresh.
    ResultCode Refresh() override;
    // Posts the factory's shared wake-up event through the host's event delegate.
    int32_t OnIdle() override;

    MobileApplicationInterface* applicationView() { return this; }
    const QuellarPtr<ApplicationHostInterface>& host() const { return host_; }
    QuellarPtr<EventSinkInterface> eventDelegate();
    const QuellarPtr<MediaEventFactoryInterface>& eventFactory() const { return eventFactory_; }
    const QuellarPtr<EventManager>& eventManager() const { return eventManager_; }
    const QuellarPtr<FileSystemInterface>& fileSystem() const { return fileSystem_; }
    const QuellarPtr<CanvasInterface>& screenCanvas() const { return screenCanvas_; }
    const Rect& screenRect() const { return screenRect_; }

protected:
    MobileApplicationBase();
    ~MobileApplicationBase() override = default;

private:
    QuellarPtr<ApplicationHostInterface> host_;
    QuellarPtr<EventSinkInterface> eventDelegate_;
    QuellarPtr<MediaEventFactoryInterface> eventFactory_;
    QuellarPtr<EventManager> eventManager_;
    QuellarPtr<FileSystemInterface> fileSystem_;
    QuellarPtr<CanvasInterface> screenCanvas_;
    Rect screenRect_{0, 0, 0, 0};
};

} // namespace quellar
