/*
 * Drives the application host from a script and records what it asks of its application.
 * ApplicationHostTest moves the run into its own folder, sets up the platform context and
 * registers StubApplication as the application class; RunScript then writes the script and runs
 * the host to its end. The stub is made through a registered factory, so a test has no pointer to
 * it: its record, its answers and its hooks are static, and the fixture's constructor clears them.
 * A test sets answers and hooks first, runs the script, and reads the record afterwards.
 */
#pragma once

// The application host (36) on a window of the platform's window system, run by an input script,
// with a stub application (382) that notes every call the host makes.

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/text/CodePage.h"
#include "kernel/value/BoxedValues.h"
#include "platform/linux/host/HostMainInterface.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/host/EventDelegateWin32.h"
#include "platform/linux/host/HostInput.h"
#include "platform/linux/host/MobileOrvid.h"
#include "platform/linux/host/ScriptRunner.h"
#include "services/url/UrlText.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/TestModule.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/ApplicationInterfaces.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quellar::testing {

// A null string becomes the word null, so a recorded line tells it apart from an empty string.
inline std::string Text(const QuellarUString* text)
{
    return text ? EncodeUtf8(std::u16string_view(text->text(), text->length())) : "null";
}

// An integer setting of the player settings the host made, or none.
inline std::optional<int32_t> SettingOf(InterfaceView* playerSettings, const char16_t* name)
{
    const auto settings = QueryAs<MobilePlayerSettingsInterface>(playerSettings);
    // None stands for two cases: an object that is not player settings, and a value that does not
    // answer as a QuellarInt.
    if (!settings)
        return std::nullopt;
    QuellarPtr<> value;
    const auto number = QueryAs<QuellarInt>(settings->GetValue(value, MakeUString(name).get()).get());
    return number ? std::optional<int32_t>(number->Get()) : std::nullopt;
}

// The application as the host sees it: keeps every call as a line, paints its back buffer white
// and answers what the test sets.
class StubApplication final
    : public ObjectBase
    , public MobileApplicationInterface
    , public ApplicationRefreshInterface
    , public EventSinkInterface
    , public ClassInfoView<"QuellarTV", MobileApplicationInterface::kId> {
public:
    // The interface bases share one reference block, so references taken through different
    // interfaces count towards the same lifetime.
    StubApplication()
        : MobileApplicationInterface(ownRefBlock())
        , ApplicationRefreshInterface(ownRefBlock())
        , EventSinkInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each cast names the base whose InterfaceView is handed out, since the object has
        // several.
        if (id == MobileApplicationInterface::kId || id == kAnyInterfaceId)
            return static_cast<MobileApplicationInterface*>(this);
        if (id == ApplicationRefreshInterface::kId)
            return static_cast<ApplicationRefreshInterface*>(this);
        if (id == EventSinkInterface::kId)
            return static_cast<EventSinkInterface*>(this);
        return AnswerClassInfo(id);
    }

    // The hook runs after the call is noted and before the answer is read, so it can still change
    // probeAnswer for the same call. It is given *host, so SetHost must have brought a host by
    // then.
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        Note("Input(" + Join({x, y, type, flags}) + ")");
        if (onInput)
            onInput(type, *host);
        return type == host::kInputProbe ? probeAnswer : 0;
    }
    ResultCode Initialize(QuellarUString* settingsURL, QuellarUString* commandLine, InterfaceView* playerSettings,
        int32_t flag) override
    {
        Note("Initialize");
        // Four texts in a fixed order: settings URL, command line, whether a settings object came,
        // and the flag. A call without URL and settings but with flag 1 ends in "null" for both
        // and "1" last.
        initialized = {Text(settingsURL), Text(commandLine), playerSettings ? "settings" : "null", std::to_string(flag)};
        // The number is taken out during the call, so a test can read it after the run without
        // holding the settings.
        statisticsSetting = SettingOf(playerSettings, u"systemInfo");
        if (onInitialize)
            onInitialize();
        // Read after the hook, so onInitialize can still choose whether the start-up succeeds.
        return initializeAnswer;
    }
    ResultCode Start() override
    {
        Note("Start");
        if (onStart)
            onStart(*host);
        return 0;
    }
    ResultCode Uninitialize() override { return Note("Uninitialize"); }
    // Dereferences the host with no hook in between, so SetHost must have come first. The answer
    // is CloseWindow's, not a fixed 0.
    ResultCode HandleCommandLine(QuellarUString* text) override
    {
        Note("HandleCommandLine(" + Text(text) + ")");
        return host->CloseWindow();
    }
    // Anything that is not a QuellarInt is written as null here, while HandleEvent writes it as a
    // question mark.
    ResultCode OnEvent(int32_t id, InterfaceView* first, intptr_t) override
    {
        const auto value = QueryAs<QuellarInt>(first);
        return Note("OnEvent(" + std::to_string(id) + "," + (value ? std::to_string(value->Get()) : "null") + ")");
    }
    Rect* GetPageRect(Rect* out) override { return out; }
    int32_t Reserved9() override { return 0; }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    // The canvas is kept as a bare pointer without a reference, so it can be drawn on only while
    // its owner keeps it. The line holds the size and the three further numbers, as in
    // "SetScreenSize(480,640,0,0,0)".
    int32_t SetScreenSize(CanvasInterface* canvas, int32_t width, int32_t height, int32_t a, int32_t b, int32_t c) override
    {
        canvases.push_back(canvas);
        return Note("SetScreenSize(" + Join({width, height, a, b, c}) + ")");
    }
    int32_t SetScreenRect(CanvasInterface*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        return 0;
    }
    // Draws on the canvas of the latest SetScreenSize, so at least one such call must come before
    // it. Only the rectangle asked for is filled, which leaves the rest of the buffer as it was.
    ResultCode PaintScreen(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t, int32_t, Rect* out) override
    {
        // With all bits set the colour is opaque white whatever the order of the channels.
        const uint32_t white = 0xFFFFFFFF;
        canvases.back()->FillRect({left, top, right, bottom}, &white);
        *out = videoArea;
        return Note("PaintScreen(" + Join({left, top, right, bottom}) + ")");
    }
    ResultCode OnRefresh() override { return 0; }
    ResultCode OnGesture(int32_t x, int32_t y) override { return Note("OnGesture(" + Join({x, y}) + ")"); }
    ResultCode SetHost(ApplicationHostInterface* newHost) override
    {
        host = newHost;
        return Note(newHost ? "SetHost(host)" : "SetHost(null)");
    }
    ResultCode Reserved17() override { return 0; }
    ResultCode Refresh() override { return Note("Refresh"); }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        const auto value = QueryAs<QuellarInt>(event);
        return Note("HandleEvent(" + (value ? std::to_string(value->Get()) : "?") + ")");
    }

    // Statics outlive a test, so a new one has to be cleared here too, or its value leaks into the
    // next test of the process.
    static void Reset()
    {
        calls.clear();
        canvases.clear();
        initialized.clear();
        statisticsSetting.reset();
        probeAnswer = 0;
        initializeAnswer = 0;
        videoArea = {};
        onStart = nullptr;
        onInput = nullptr;
        onInitialize = nullptr;
    }

    // In the order the calls came. Some methods answer without leaving a line, among them
    // SetScreenRect, OnRefresh and GetStatusText.
    static inline std::vector<std::string> calls;
    static inline std::vector<CanvasInterface*> canvases;
    static inline std::vector<std::string> initialized;
    // The "systemInfo" of the settings Initialize was given, when they hold one.
    static inline std::optional<int32_t> statisticsSetting;
    static inline int32_t probeAnswer = 0;
    static inline ResultCode initializeAnswer = 0;
    // What PaintScreen reports as the place of the video; empty unless a test sets it.
    static inline Rect videoArea {};
    static inline std::function<void(ApplicationHostInterface&)> onStart;
    static inline std::function<void()> onInitialize;
    // After every input, with its type.
    static inline std::function<void(int32_t, ApplicationHostInterface&)> onInput;

private:
    // Answers 0, so that a method can note its call and report success in one statement.
    static ResultCode Note(std::string call)
    {
        calls.push_back(std::move(call));
        return 0;
    }
    // The comma goes in only when something is already there: {3, 4} gives "3,4" and an empty list
    // gives an empty text.
    static std::string Join(std::initializer_list<int32_t> values)
    {
        std::string out;
        for (int32_t value : values)
            out += (out.empty() ? "" : ",") + std::to_string(value);
        return out;
    }

    ApplicationHostInterface* host = nullptr;
};

// The host on a window of `backend_` (headless unless a fixture chooses SDL's), run by a script,
// with the stub application and its own data folder (the hand-over socket lies there too, so runs
// never meet).
class ApplicationHostTest : public DataFolderFixture {
protected:
    ApplicationHostTest()
    {
        // The value is copied before unsetenv, because the pointer from getenv need not stay valid
        // once the environment changes.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            runtimeFolder_ = runtime;
        unsetenv("XDG_RUNTIME_DIR");
        StubApplication::Reset();
    }
    ~ApplicationHostTest() override
    {
        // A variable that was not set stays unset, and one that was set but empty comes back
        // empty.
        if (runtimeFolder_)
            setenv("XDG_RUNTIME_DIR", runtimeFolder_->c_str(), 1);
    }

    // The backend and the exit time are read here, so a derived fixture has to set them before
    // this runs, for example in its constructor.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        // The back buffer's canvas and the player settings.
        RegisterUiClasses(registry);
        host::HostOptions options;
        options.script = folder_ + "script";
        options.exitAfterMs = exitAfterMs_;
        options.backend = backend_;
        context_ = std::make_unique<PlatformContext>(options);
        // Gets a bare pointer; context_ keeps the ownership and has to live as long as the host
        // uses it.
        SetStartupInstance(context_.get());
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(MobileApplicationInterface::kId, &MakeObject<StubApplication>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    // Runs the host with the script's lines; its answer.
    ResultCode RunScript(const std::string& script)
    {
        // The temporary stream is closed at the end of this statement, so the script is on disk
        // before the host starts.
        std::ofstream(folder_ + "script") << script;
        const auto host = Create<HostMainInterface>();
        // -100 marks a host that could not be created, apart from what Run answers.
        return host ? host->Run(U(u"\"/q\" ").get()) : -100;
    }

    // The calls from `first` on, without those before.
    static std::vector<std::string> CallsFrom(const std::string& first)
    {
        // Looks for the first line equal to `first`, arguments included. If there is none the
        // result is empty, so a missing call shows as a failed comparison.
        const auto& calls = StubApplication::calls;
        return {std::find(calls.begin(), calls.end(), first), calls.end()};
    }

    std::vector<std::u16string> LoggedLines(std::u16string_view prefix)
    {
        std::vector<std::u16string> lines;
        for (const auto& line : Logged()) {
            if (line.starts_with(prefix))
                lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<PlatformContext> context_;
    // None means the variable was not set when the test began.
    std::optional<std::string> runtimeFolder_;
    std::optional<int64_t> exitAfterMs_;
    host::HostBackend backend_ = host::HostBackend::Headless;
};

} // namespace quellar::testing
