#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/ServicesInterfaces.h"
#include "platform/linux/host/HostMainInterface.h"
#include "platform/linux/host/Dither.h"
#include "platform/linux/host/HandOver.h"
#include "platform/linux/host/HostInput.h"
#include "platform/linux/host/MenuResources.h"
#include "platform/linux/host/SoftKeyBar.h"
#include "platform/linux/host/WindowTable.h"
#include "services/platform/ConsoleStatusInterface.h"
#include "ui/interfaces/ApplicationInterfaces.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quellar {

class EventDelegateInterface;
class PlatformContext;

namespace host {
class SdlHostWindow;
class HandOverListener;
class HeadlessTarget;
class SoftKeyBarPainter;
class WindowPicture;
} // namespace host

// The application host: owns the program's one window, runs the application object (382) in it
// on the user-interface thread, turns the window's messages into the application's input, events
// and refreshes, and presents the application's 32-bit back buffer, dithered, on the 16-bit
// display. One instance runs at a time; a second start hands its first argument over and ends.
class MobileOrvid final
    : public ObjectBase
    , public HostMainInterface
    , public EventSinkInterface
    , public ApplicationHostInterface
    , public ClassInfoView<"MobileOrvid", HostMainInterface::kId>
    , public ProcessExitInterface
    , public ConsoleStatusInterface
    , private host::WindowProcedure {
public:
    MobileOrvid();
    ~MobileOrvid() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Run(QuellarUString* commandLine) override;

    // Events the delegate brings to the user-interface thread.
    ResultCode HandleEvent(InterfaceView* event) override;

    ResultCode SetMenuBar(InterfaceView* menu, int32_t hideInputPanelButton, InterfaceView* parent) override;
    ResultCode PresentRect(const Rect* rect, int32_t invalidated) override;
    ResultCode ScrollRect(const Rect* source, const Rect* destination) override;
    ResultCode StartFrameTimer() override { return StartTimer(kFrameTimer, 30); }
    ResultCode StopFrameTimer() override { return StopTimer(kFrameTimer); }
    ResultCode StartTickTimer() override { return StartTimer(kTickTimer, 100); }
    ResultCode StopTickTimer() override { return StopTimer(kTickTimer); }
    ResultCode SetTitle(QuellarUString* title) override;
    ResultCode Reserved10() override { return NotImplementedStub(); }
    // The shell's button mode has no counterpart on this host.
    ResultCode SetShellButtonMode(int32_t) override { return Result::Ok; }
    ResultCode SetFullScreen(int32_t on) override;
    ResultCode CloseWindow() override;
    ResultCode ShowDesktop() override;
    ResultCode UpdateCursor() override;
    ResultCode Reserved16() override { return Result::Ok; }
    ResultCode Reserved17() override { return Result::Ok; }
    ResultCode Reserved18() override { return Result::Ok; }
    QuellarPtr<>& GetWindow(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<EventSinkInterface>& GetEventDelegate(QuellarPtr<EventSinkInterface>& out) override;

    // The application's status lines go to the terminal the program was started from.
    ResultCode Report(const QuellarUString* line) override;

    // Memory ran out: the process cannot go on.
    [[noreturn]] void OnOutOfMemory(int64_t size, int32_t reallocFlag) override;

    // The process's exit code after running out of memory.
    static constexpr int kExitOutOfMemory = 70;

private:
    static constexpr uintptr_t kFrameTimer = 1;
    static constexpr uintptr_t kTickTimer = 2;
    // Closes the window once --host-exit-after's time has passed.
    static constexpr uintptr_t kExitTimer = 3;
    // Ends a tap-and-hold.
    static constexpr uintptr_t kHoldTimer = 4;

    intptr_t OnMessage(const host::Message& message) override;

    // Run's parts.
    ResultCode HandOverToRunningInstance(QuellarUString* commandLine, const std::string& socketPath);
    QuellarPtr<QuellarUString> PrepareSettingsLocations();
    void StartWithoutStatistics();
    // False when the SDL window cannot be opened.
    bool OpenWindow(PlatformContext& context);
    int32_t RunWindow(PlatformContext& context);
    // One turn of the SDL window's loop: what changed is shown, then its events are read for at
    // most `timeoutMs` (-1: until something wakes it).
    void WaitInWindow(int32_t timeoutMs);
    // The application's Uninitialize result.
    ResultCode Teardown();

    ResultCode StartTimer(uintptr_t id, uint32_t periodMs);
    ResultCode StopTimer(uintptr_t id);
    void Layout();
    void SetSize(int32_t width, int32_t height);
    void PresentBackBuffer(Rect rect);
    void SendEvent(int32_t code, InterfaceView* parameter = nullptr);
    void KeyEvent(uint32_t code, bool pressed);
    void Refresh();
    void Pointer(const host::Message& message);
    void Hold();

    // The soft-key menu bar: made from the menu resource with the window, then from the menus the
    // application hands over.
    void CreateMenuBar();
    void RebuildMenuBar();
    void ShowMenuBar();
    // What the bar made of an input: true when the input was the bar's.
    bool MenuBarDid(const host::SoftKeyBar::Outcome& outcome);
    void SoftKey(size_t index, bool pressed, bool repeat);
    void Log(std::u16string_view text);

    PlatformContext* context_ = nullptr;
    std::atomic<host::WindowHandle> window_ {0};
    host::MessageQueue queue_;
    // The keys the window's loops turn into commands.
    std::vector<host::Accelerator> accelerators_;
    bool fullScreen_ = false;
    Rect videoArea_ {};
    bool frameTimer_ = false;
    bool tickTimer_ = false;
    const host::DeviceProfile& profile_ = host::kPpcVga;
    QuellarPtr<> monitor_;
    host::DitherTables tables_;
    host::HandOverReceiver handOver_;
    // The menu tree SetMenuBar gave that the bar does not show yet (it waits out full screen).
    QuellarPtr<> pendingMenu_;
    bool hideInputPanelButton_ = false;
    // A menu for another window than the host's: this host has none to give it.
    bool menuForOtherWindow_ = false;
    std::unique_ptr<host::WindowPicture> picture_;
    std::unique_ptr<host::SoftKeyBarPainter> painter_;
    // Null when the window has no menu bar.
    std::unique_ptr<host::SoftKeyBar> menuBar_;
    host::TapAndHold hold_;
    // The pointer went down on the display and is not up yet: its moves and release are the
    // application's.
    bool pressOnDisplay_ = false;
    QuellarPtr<CanvasInterface> backBuffer_;
    // The 16-bit copy of the back buffer, the back buffer's size; empty until first presented.
    std::vector<uint16_t> screen_;
    int32_t screenWidth_ = 0;
    QuellarPtr<MobileApplicationInterface> application_;
    QuellarPtr<EventDelegateInterface> eventDelegate_;
    QuellarPtr<> playerSettings_;
    std::unique_ptr<host::HandOverListener> listener_;
    std::unique_ptr<host::SdlHostWindow> sdl_;
    // What a headless run's script acts on, while it runs.
    host::HeadlessTarget* script_ = nullptr;
};

} // namespace quellar
