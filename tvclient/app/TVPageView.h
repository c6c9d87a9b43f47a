#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/control/PanelInterfaces.h"
#include "kernel/event/EventSink.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "mediaproc/preview/PreviewInterfaces.h"

#include <cstdint>

namespace quellar {

class MobileSkinInterface;
class QuellarTVHost;

// The screens of the TV client. Numbers without a page (0 at shutdown, 1 until the skin is
// there, any other) show nothing.
namespace TVScreen {
constexpr int32_t None = 0;
constexpr int32_t Starting = 1;
constexpr int32_t Main = 2;
constexpr int32_t List = 3;
constexpr int32_t Matrix = 4;
constexpr int32_t Vod = 5;
constexpr int32_t Playback = 6;
constexpr int32_t Dialogs = 7;
} // namespace TVScreen

// Interface 2: one page of the TV client, driving its part of the skin while its screen is
// current. The application calls it by slot; key names it hands back are constant texts the page
// owns, compared by address.
class TVPageView : public InterfaceView {
public:
    static constexpr InterfaceId kId = 2;

    virtual ResultCode Activate() = 0;                                                             // 2
    virtual ResultCode Deactivate() = 0;                                                           // 3
    virtual ResultCode Init(MobileSkinInterface* skin, ControlInterface* mainControl) = 0;         // 4
    // With 1 for a repeating key: nonzero lets ".pressed" be posted again, 0 cancels its click.
    // With 0 when a repeated key is released.
    virtual int32_t KeyRepeat(const char16_t* keyName, int32_t repeating) = 0;                    // 5
    // 0 when the page handled the event. It may name a skin key to press or release, whether a
    // release clicks it, and whether KeyGate must let it through first.
    virtual ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed,
        int32_t* click, int32_t* ask, const char16_t** keyName)
        = 0;                                                                                       // 6
    // 1 when the page left the property to the application.
    virtual ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) = 0; // 7
    virtual const char16_t* ViewName() = 0;                                                        // 8
    virtual ResultCode SetHost(QuellarTVHost* host) = 0;                                           // 9
    virtual ResultCode SetModel(InterfaceView* model) = 0;                                         // 10
    virtual ResultCode SetFullscreen(int32_t on) = 0;                                              // 11
    virtual ResultCode SetBrowser(PanelInterface* browser) = 0;                                    // 12
    virtual ResultCode SetPreviewManager(MobilePreviewManagerInterface* manager) = 0;              // 13
    // 1 when not handled.
    virtual ResultCode HandleEvent(InterfaceView* event) = 0;                                      // 14
    virtual int32_t KeyGate(const char16_t* keyName, int32_t pressed) = 0;                         // 15
    virtual int32_t MapDirectionKey(int32_t code) = 0;                                             // 16
    virtual ResultCode Update() = 0;                                                               // 17
    // The part of the dirty rectangle the host must leave to the video.
    virtual Rect* VideoRect(Rect* out, const Rect* dirty) = 0;                                     // 18
    virtual ResultCode OnResize() = 0;                                                             // 19
    virtual QuellarPtr<QuellarUString>& StatusText(QuellarPtr<QuellarUString>& out) = 0;           // 20
    virtual ResultCode Uninit() = 0;                                                               // 21
    // Where keys go first: a skin control, or anything else that takes key input, such as the OSD
    // filter over the video, which is no control of the page's skin.
    virtual QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) = 0; // 22
    virtual QuellarPtr<ControlInterface>& SecondFocusControl(QuellarPtr<ControlInterface>& out) = 0; // 23
    virtual ResultCode AfterInput() = 0;                                                           // 24
    // 0 refuses the wait-cursor probe.
    virtual int32_t AllowProbe() = 0;                                                              // 25
    virtual Rect* GetViewRect(Rect* out) = 0;                                                      // 26
    virtual ResultCode SetEventDelegate(EventSinkInterface* delegate) = 0;                         // 27

protected:
    using InterfaceView::InterfaceView;
    ~TVPageView() = default;
};

// What every page does unless its own class does more: it keeps what it is given and leaves
// events, clicks and keys to the application.
class TVPageViewBase
    : public LockableObjectBase
    , public TVPageView {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Activate() override { return 0; }
    ResultCode Deactivate() override { return 0; }
    ResultCode Init(MobileSkinInterface* skin, ControlInterface* mainControl) override;
    int32_t KeyRepeat(const char16_t*, int32_t) override { return 1; }
    ResultCode OnEvent(int32_t, InterfaceView*, QuellarPtr<>*, int32_t, int32_t*, int32_t*, const char16_t**) override
    {
        return 1;
    }
    ResultCode OnClick(InterfaceView*, QuellarUString*, InterfaceView*) override { return 1; }
    const char16_t* ViewName() override { return viewName_; }
    ResultCode SetHost(QuellarTVHost* host) override;
    ResultCode SetModel(InterfaceView* model) override;
    ResultCode SetFullscreen(int32_t on) override;
    ResultCode SetBrowser(PanelInterface* browser) override;
    ResultCode SetPreviewManager(MobilePreviewManagerInterface* manager) override;
    ResultCode HandleEvent(InterfaceView*) override { return 1; }
    int32_t KeyGate(const char16_t*, int32_t) override { return 0; }
    int32_t MapDirectionKey(int32_t code) override { return code; }
    ResultCode Update() override { return 1; }
    Rect* VideoRect(Rect* out, const Rect*) override { return EmptyRect(out); }
    ResultCode OnResize() override { return 0; }
    QuellarPtr<QuellarUString>& StatusText(QuellarPtr<QuellarUString>& out) override;
    // The page lets the skin go: controls may hold the page as their listener.
    ResultCode Uninit() override;
    QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) override
    {
        return out = nullptr;
    }
    QuellarPtr<ControlInterface>& SecondFocusControl(QuellarPtr<ControlInterface>& out) override
    {
        return out = nullptr;
    }
    ResultCode AfterInput() override { return 0; }
    int32_t AllowProbe() override { return 1; }
    Rect* GetViewRect(Rect* out) override { return EmptyRect(out); }
    ResultCode SetEventDelegate(EventSinkInterface* delegate) override;

    static Rect* EmptyRect(Rect* out);

protected:
    // The control of that name anywhere under the skin's main control, or null.
    QuellarPtr<ControlInterface> FindControl(const char16_t* name) const;

    explicit TVPageViewBase(const char16_t* viewName);
    ~TVPageViewBase() override = default;

    // The application's main view (weak: the application owns its pages and clears it at
    // shutdown), what the page shows, and where it sends its events.
    QuellarTVHost* host_ = nullptr;
    QuellarPtr<> model_;
    QuellarPtr<PanelInterface> browser_;
    QuellarPtr<MobilePreviewManagerInterface> previewManager_;
    QuellarPtr<EventSinkInterface> eventDelegate_;
    // Where the page finds its controls by name: the skin's main control, which need not be a panel.
    QuellarPtr<ControlInterface> mainControl_;
    uint8_t fullscreen_ = 0;

private:
    const char16_t* viewName_;
};

} // namespace quellar
