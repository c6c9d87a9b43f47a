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
#include "tests/support/RecordingApplicationHost.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/DeviceFakes.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/app/QuellarTV.h"
#include "ui/UiClasses.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quellar::testing {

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
        delivered_.clear();
        host = nullptr;
        canvas = nullptr;
    }

    void WriteAppFile(const std::string& name, std::string_view text)
    {
        std::filesystem::create_directories(std::filesystem::path(appFolder_ + name).parent_path());
        std::ofstream(appFolder_ + name, std::ios::binary) << text;
    }

    // Makes the application with a width x height screen and starts it, with its settings
    // document at `settingsUrl` when one is given.
    ResultCode Start(int32_t width = 480, int32_t height = 640, QuellarUString* settingsUrl = nullptr)
    {
        held = Create<MobileApplicationInterface>();
        app = static_cast<QuellarTV*>(static_cast<QuellarTVHost*>(held.get()));
        host = QuellarPtr<RecordingHost>(new RecordingHost);
        canvas = Create<CanvasInterface>();
        canvas->Create(width, height, 1, nullptr, 0);
        app->SetHost(host.get());
        app->SetScreenSize(canvas.get(), width, height, 0, 1, width >= height);
        const ResultCode started = app->Initialize(settingsUrl, nullptr, nullptr, 1);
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
        delivered_.push_back(loaded.get());
        app->HandleEvent(loaded.get());
    }

    // Steps the clock and hands the application what its event manager posted and was not
    // handed to it yet.
    void Pump(int64_t ms)
    {
        clock.Advance(ms);
        app->eventManager()->DispatchPending(0);
        for (const QuellarPtr<>& event : host->delegate->Events()) {
            if (std::find(delivered_.begin(), delivered_.end(), event.get()) == delivered_.end()) {
                delivered_.push_back(event.get());
                app->HandleEvent(event.get());
            }
        }
    }

    // What was recorded so far counts as handed over: the next Pump passes on only newer events.
    void SkipRecordedEvents()
    {
        for (const QuellarPtr<>& event : host->delegate->Events())
            delivered_.push_back(event.get());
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
    // The recorded events the application was handed, compared by address only.
    std::vector<InterfaceView*> delivered_;
};

} // namespace quellar::testing
