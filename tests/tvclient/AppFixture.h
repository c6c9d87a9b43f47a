#pragma once

// The TV application object under test: real skin loader, controls and dialogs, a recording window
// host whose event delegate keeps what it is given, and an application folder of the test's own.

#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/events/MediaEventInterfaces.h"
#include "platform/linux/PlatformContext.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/DeviceFakes.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/app/QuellarTV.h"
#include "ui/UiClasses.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

// Keeps every event; a test waits for the one a worker posts.
class RecordingDelegate final
    : public ObjectBase
    , public EventSinkInterface {
public:
    RecordingDelegate()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        std::lock_guard guard(mutex_);
        events_.emplace_back(event);
        arrived_.notify_all();
        return 0;
    }

    // The first recorded command event of that code, waiting for a worker to post it.
    QuellarPtr<> WaitForCommand(int32_t code)
    {
        std::unique_lock guard(mutex_);
        QuellarPtr<> found;
        arrived_.wait_for(guard, std::chrono::seconds(60), [&] { return (found = FindLocked(code)) != nullptr; });
        return found;
    }
    std::vector<QuellarPtr<>> Events()
    {
        std::lock_guard guard(mutex_);
        return events_;
    }
    // The codes of the command events recorded so far.
    std::vector<int32_t> Commands()
    {
        std::lock_guard guard(mutex_);
        std::vector<int32_t> codes;
        for (const QuellarPtr<>& event : events_) {
            if (InterfaceView* command = event ? event->QueryInterface(430) : nullptr)
                codes.push_back(static_cast<MediaObjectCodeEventInterface*>(command)->GetCode());
        }
        return codes;
    }

private:
    QuellarPtr<> FindLocked(int32_t code)
    {
        for (const QuellarPtr<>& event : events_) {
            InterfaceView* command = event ? event->QueryInterface(430) : nullptr;
            if (command && static_cast<MediaObjectCodeEventInterface*>(command)->GetCode() == code)
                return event;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<QuellarPtr<>> events_;
};

// The window host as the application calls it: each call recorded by name.
class RecordingHost final
    : public ObjectBase
    , public ApplicationHostInterface {
public:
    RecordingHost()
        : ApplicationHostInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return IsIdOf<ApplicationHostInterface>(id) || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode SetMenuBar(InterfaceView* menu, int32_t flag, InterfaceView* parent) override
    {
        return Record(std::string("SetMenuBar(") + (menu ? "menu" : "null") + "," + std::to_string(flag) + ","
            + (parent ? "parent" : "null") + ")");
    }
    ResultCode PresentRect(const Rect* rect, int32_t flag) override
    {
        if (rect)
            presented.push_back({*rect, flag});
        return 0;
    }
    ResultCode ScrollRect(const Rect*, const Rect*) override { return Record("ScrollRect"); }
    ResultCode StartFrameTimer() override { return Record("StartFrameTimer"); }
    ResultCode StopFrameTimer() override { return Record("StopFrameTimer"); }
    ResultCode StartTickTimer() override { return Record("StartTickTimer"); }
    ResultCode StopTickTimer() override { return Record("StopTickTimer"); }
    ResultCode SetTitle(QuellarUString*) override { return Record("SetTitle"); }
    ResultCode Reserved10() override { return -2; }
    ResultCode SetShellButtonMode(int32_t) override { return 0; }
    ResultCode SetFullScreen(int32_t on) override { return Record("SetFullScreen(" + std::to_string(on) + ")"); }
    ResultCode CloseWindow() override { return Record("CloseWindow"); }
    ResultCode ShowDesktop() override { return Record("ShowDesktop"); }
    ResultCode UpdateCursor() override { return 0; }
    ResultCode Reserved16() override { return 0; }
    ResultCode Reserved17() override { return 0; }
    ResultCode Reserved18() override { return 0; }
    QuellarPtr<>& GetWindow(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<EventSinkInterface>& GetEventDelegate(QuellarPtr<EventSinkInterface>& out) override
    {
        return out = QuellarPtr<EventSinkInterface>(delegate.get());
    }

    int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    QuellarPtr<RecordingDelegate> delegate{new RecordingDelegate};
    std::vector<std::string> calls;
    std::vector<std::pair<Rect, int32_t>> presented;

private:
    ResultCode Record(std::string call)
    {
        calls.push_back(std::move(call));
        return 0;
    }
};

class AppFixture : public DataFolderFixture {
protected:
    // A minimal skin: the main control fills the screen.
    static constexpr const char* kSkin
        = R"S(<skin><body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)"/></skin>)S";

    AppFixture()
        : appFolder_(folder_ + "app/")
        , appDirectory_("QUELLAR_APP_DIR", appFolder_.c_str())
    {
        std::filesystem::create_directories(appFolder_);
        Facts() = DeviceFacts{};
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        SetStartupInstance(&context);
        RegisterCodecsClasses(registry);
        RegisterMediaClasses(registry);
        RegisterUiClasses(registry);
        RegisterControlsClasses(registry);
        RegisterTvclientClasses(registry);
        registry.Replace(SystemInfoInterface::kId, 0, &MakeObject<FakeSystemInfo>);
        registry.Replace(SingleMonitorInterface::kId, 0, &MakeObject<FakeMonitor>);
    }

    void TearDown() override
    {
        StopApp();
        DataFolderFixture::TearDown();
    }

    // Shuts the application down, as its host does, and lets it go.
    void StopApp()
    {
        if (app) {
            app->Uninitialize();
            app->SetHost(nullptr);
        }
        held = nullptr;
        app = nullptr;
        host = nullptr;
        canvas = nullptr;
    }

    void WriteAppFile(const std::string& name, std::string_view text)
    {
        std::filesystem::create_directories(std::filesystem::path(appFolder_ + name).parent_path());
        std::ofstream(appFolder_ + name, std::ios::binary) << text;
    }

    // Makes the application with a width x height screen and starts it.
    ResultCode Start(int32_t width = 480, int32_t height = 640)
    {
        held = Create<MobileApplicationInterface>();
        app = static_cast<QuellarTV*>(static_cast<QuellarTVHost*>(held.get()));
        host = QuellarPtr<RecordingHost>(new RecordingHost);
        canvas = Create<CanvasInterface>();
        canvas->Create(width, height, 1, nullptr, 0);
        app->SetHost(host.get());
        app->SetScreenSize(canvas.get(), width, height, 0, 1, width >= height);
        const ResultCode started = app->Initialize(nullptr, nullptr, nullptr, 1);
        // Delayed events are pumped by the test, which steps the clock.
        app->eventManager()->SetHandler(host->delegate.get(), 1, nullptr);
        return started;
    }

    // Starts with the minimal skin and hands the application its skin-loaded event.
    void StartWithSkin(std::string_view skin = kSkin)
    {
        WriteAppFile("skin/skin.xml", skin);
        ASSERT_EQ(Start(), 0);
        DeliverSkinLoaded();
    }

    void DeliverSkinLoaded()
    {
        const QuellarPtr<> loaded = host->delegate->WaitForCommand(769);
        ASSERT_TRUE(loaded);
        app->HandleEvent(loaded.get());
    }

    std::u16string Property(std::u16string_view name)
    {
        UStringPtr value;
        app->GetPropertyString(value, MakeUString(name).get());
        return value ? std::u16string(TextOf(value.get())) : u"<null>";
    }

    QuellarPtr<QuellarInt> Pressed(bool pressed)
    {
        auto value = Create<QuellarInt>();
        value->Set(pressed ? 1 : 0);
        return value;
    }

    bool LoggedLine(std::u16string_view line)
    {
        const std::vector<std::u16string> lines = Logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    PlatformContext context;
    std::string appFolder_;
    ScopedVariable appDirectory_;
    QuellarPtr<MobileApplicationInterface> held;
    QuellarTV* app = nullptr;
    QuellarPtr<RecordingHost> host;
    QuellarPtr<CanvasInterface> canvas;
};

} // namespace quellar::testing
