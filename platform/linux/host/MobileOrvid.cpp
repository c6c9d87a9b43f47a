/*
 * Hosts the application in a window: it creates both, passes the window's messages on as events
 * and pointer input, and shows what the application paints. Run leads from the hand-over check
 * through the window and the application's Initialize to the message loop, and Teardown then takes
 * everything apart in order. Messages arrive at OnMessage, where the event delegate and the
 * soft-key bar may take them before the application. The picture goes from `backBuffer_`, dithered
 * into the 16-bit pixels of `screen_`, to the display, and scrolling works on `screen_` alone. The
 * application calls back for timers, menu, title and full screen.
 */
#include "platform/linux/host/MobileOrvid.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/fs/ApplicationFoldersInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/CodePage.h"
#include "kernel/value/BoxedValues.h"
#include "platform/linux/fs/HostFolders.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/fs/ResourceTable.h"
#include "platform/linux/host/CloseOnSignals.h"
#include "platform/linux/host/EventDelegateWin32.h"
#include "platform/linux/host/HandOverSocket.h"
#include "platform/linux/host/HeadlessTarget.h"
#include "platform/linux/host/MenuResources.h"
#include "platform/linux/host/MessageLoop.h"
#include "platform/linux/host/ScriptRunner.h"
#include "platform/linux/host/SdlHostWindow.h"
#include "platform/linux/host/SoftKeyBarPainter.h"
#include "platform/linux/host/SoftKeyMenu.h"
#include "platform/linux/host/WindowPicture.h"
#include "services/platform/CommandLineInterface.h"
#include "services/url/UrlText.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quellar {

namespace {

using namespace host;

// The application's event numbers the host sends.
constexpr int32_t kEventActivated = 166;
constexpr int32_t kEventDeactivated = 167;
constexpr int32_t kEventLostFocus = 168;
constexpr int32_t kEventOkCommand = 261;
// The Back key's code.
constexpr uint32_t kBackKeyCode = 146;
// WM_COMMAND's IDOK.
constexpr uint32_t kCommandOk = 1;
// The command the accelerator table (resource 101) gives Ctrl+Q. The application has no use for
// it, so the host closes its window on it, as on its own close request.
constexpr uint32_t kCommandQuit = 40001;
// WM_USER - 1: asks the window to close.
constexpr uint32_t kWmCloseRequest = kWmUser - 1;
// The probe's answer that asks for the wait cursor.
constexpr int32_t kWaitCursor = 32514;
// The class ids the host creates besides the application.
constexpr InterfaceId kMonitorId = 473;
constexpr InterfaceId kPlayerSettingsId = 388;

constexpr uint32_t LowWord(uintptr_t value) { return static_cast<uint32_t>(value & 0xFFFF); }
// An activation value of 0x00010002 splits into low word 2 and high word 1; bits above the 32nd
// are dropped.
constexpr uint32_t HighWord(uintptr_t value) { return static_cast<uint32_t>((value >> 16) & 0xFFFF); }

// What the start-up record keeps: the program entry owns it for the whole run.
StartupRecord* StartupRecordOf(QuellarServices* services)
{
    return services ? static_cast<StartupRecord*>(const_cast<void*>(services->GetStartupRecord())) : nullptr;
}

std::string_view BuiltInResource(std::u16string_view name)
{
    const ResourceFile* file = FindResource(BuiltInResources(), ResourceKeyOf(name));
    if (!file)
        return {};
    return std::string_view(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
}

std::vector<Accelerator> BuiltInAccelerators()
{
    // A table that does not parse gives an empty list, so the window runs without shortcuts
    // instead of failing to start.
    const auto table = ParseAcceleratorResource(BuiltInResource(u"i101.accelerators"));
    return table ? *table : std::vector<Accelerator> {};
}

void CreateFolder(FileManagementInterface* files, std::u16string_view url)
{
    if (files)
        files->CreateDirectory(MakeUString(url).get());
}

} // namespace

MobileOrvid::MobileOrvid()
    : HostMainInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ApplicationHostInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ProcessExitInterface(ownRefBlock())
    , ConsoleStatusInterface(ownRefBlock())
{
}

MobileOrvid::~MobileOrvid() = default;

InterfaceView* MobileOrvid::QueryInterface(InterfaceId id)
{
    // The casts choose which base the caller gets back as an InterfaceView. The catch-all id is
    // answered with HostMainInterface, and ids not listed here go on to the class info.
    if (id == HostMainInterface::kId || id == kAnyInterfaceId)
        return static_cast<HostMainInterface*>(this);
    if (id == EventSinkInterface::kId)
        return static_cast<EventSinkInterface*>(this);
    if (id == ApplicationHostInterface::kId || ApplicationHostInterface::IsAliasId(id))
        return static_cast<ApplicationHostInterface*>(this);
    if (id == ProcessExitInterface::kId)
        return static_cast<ProcessExitInterface*>(this);
    if (id == ConsoleStatusInterface::kId)
        return static_cast<ConsoleStatusInterface*>(this);
    return AnswerClassInfo(id);
}

void MobileOrvid::Log(std::u16string_view text)
{
    if (const auto logger = Create<LoggerInterface>())
        logger->Log(MakeUString(text).get());
}

// Answers Failed when there is no platform context or the start breaks off, the hand-over's result
// when another instance runs, and otherwise what RunWindow returns. Every path that gets past the
// hand-over check goes through Teardown.
ResultCode MobileOrvid::Run(QuellarUString* commandLine)
{
    QuellarServices* services = this->services();
    context_ = PlatformContext::Of(services);
    if (!context_)
        return Result::Failed;
    // Both returns below set this back to null, so that the services keep no pointer to a host
    // whose run is over.
    services->SetHost(static_cast<ProcessExitInterface*>(this));

    const std::string socketPath = HandOverSocketPath(WithTrailingSlash(ApplicationDataFolder()));
    HandOverListener::Outcome outcome = HandOverListener::Outcome::Failed;
    // The listener starts before the window exists, so the callback reads `window_` at each call
    // instead of capturing its value. Each UTF-16 unit travels as a message of its own, with the
    // tag in wParam, and OnMessage collects them in `handOver_`.
    listener_ = HandOverListener::Listen(
        socketPath,
        [this](uint32_t tag, char16_t unit) { context_->windows().Post(window_.load(), kWmHandOver, tag, unit); },
        outcome, getuid());
    // Nothing but the listener has been set up by now, so this path needs no Teardown.
    if (outcome == HandOverListener::Outcome::OtherInstance) {
        const ResultCode result = HandOverToRunningInstance(commandLine, socketPath);
        services->SetHost(nullptr);
        return result;
    }
    // Not being able to listen is only logged: the program still runs, but later starts cannot
    // hand their argument to it.
    if (outcome == HandOverListener::Outcome::Failed)
        Log(u"No hand-over: cannot listen at " + DecodeUtf8(socketPath));

    if (const auto logger = Create<LoggerInterface>(); logger && !logger->IsDisabled()) {
        Log(u"Preloading DLLs...");
        Log(u"Free memory:" + DecodeUtf8(std::to_string(services->GetAvailableMemory() / 1024)) + u" KB");
    }

    videoArea_ = {};
    accelerators_ = BuiltInAccelerators();
    CreateIfEmpty(eventDelegate_);
    CreateIfEmpty(application_);
    // Stays Failed unless RunWindow is reached, so the branches below that only print a reason
    // need not set it.
    ResultCode result = Result::Failed;
    if (!application_ || !eventDelegate_) {
        std::fputs("quellartv: no application to host\n", stderr);
        Log(u"No application to host");
    } else {
        Log(u"Creating HWND...");
        services->CreateInstance(monitor_, kMonitorId, 0);
        // The picture and its painter come before the window, because CreateMenuBar, which
        // kWmCreate calls, gives up without a painter.
        picture_ = std::make_unique<WindowPicture>(context_->display(), SoftKeyBar::kHeight);
        painter_ = std::make_unique<SoftKeyBarPainter>(picture_->width(), picture_->height(), tables_);
        window_ = context_->windows().Create(*this, queue_);
        if (StartupRecord* record = StartupRecordOf(services))
            record->window = reinterpret_cast<void*>(static_cast<uintptr_t>(window_.load()));
        if (window_) {
            // Delegate and application are tied to this host before Initialize runs, so the
            // application can already call back while it starts.
            eventDelegate_->Attach(static_cast<EventSinkInterface*>(this), window_);
            application_->SetHost(static_cast<ApplicationHostInterface*>(this));
            const auto settingsURL = PrepareSettingsLocations();
            if (!OpenWindow(*context_)) {
                std::fputs("quellartv: cannot open the window\n", stderr);
                Log(u"Cannot open the window");
            } else if (application_->Initialize(settingsURL.get(), commandLine, playerSettings_.get(), 1) >= 0) {
                result = RunWindow(*context_);
            } else {
                std::fputs("quellartv: the application did not start (the log says why)\n", stderr);
                Log(u"The application did not start");
            }
        }
    }
    // A failed shutdown replaces any non-negative result, a script's positive exit code included,
    // but an error the run already has is kept.
    if (Teardown() < 0 && result >= 0)
        result = Result::Failed;
    services->SetHost(nullptr);
    return result;
}

ResultCode MobileOrvid::HandOverToRunningInstance(QuellarUString* commandLine, const std::string& socketPath)
{
    const auto arguments = Create<CommandLineInterface>();
    UStringPtr argument;
    if (arguments && commandLine && arguments->Parse(std::u16string(TextOf(commandLine)).c_str()) >= 0)
        arguments->GetArgument(argument, 1);
    // A second start without an argument has nothing to pass on and counts as a success.
    if (!argument)
        return Result::Ok;
    // The time only feeds the tag that goes with the text; without a clock it stays 0 and the text
    // is sent all the same.
    int64_t now = 0;
    if (const auto clock = Create<SystemDateTimeInterface>()) {
        DateTimeParts parts {};
        if (clock->Now(&parts, 0) >= 0)
            now = clock->ToWallClock(&parts);
    }
    // A failed send is logged and still answers Ok, so the second start ends quietly either way.
    if (!HandOverSend(socketPath, HandOverTag(now), TextOf(argument.get())))
        Log(u"Hand-over to the running instance failed");
    return Result::Ok;
}

// The statistics panel would otherwise lie over the picture from the first playback on, and a
// user who never asked for it would not know which button takes it away. The application copies
// these settings before it reads the settings file, so a user's own choice still wins.
void MobileOrvid::StartWithoutStatistics()
{
    // Works on the object PrepareSettingsLocations has just created. If it lacks the interface, or
    // no boxed integer can be made, the panel keeps its default.
    const auto settings = QueryAs<MobilePlayerSettingsInterface>(playerSettings_);
    const auto off = Create<QuellarInt>();
    if (!settings || !off)
        return;
    off->Set(0);
    settings->OnPropertyChanged(MakeUString(u"systemInfo").get(), off.get());
}

// Makes the places the settings live in, fills `playerSettings_` and returns the URL of the
// settings file. Run passes both to Initialize, so this has to come first.
QuellarPtr<QuellarUString> MobileOrvid::PrepareSettingsLocations()
{
    const auto fileSystem = Create<FileSystemInterface>();
    const auto files = QueryAs<FileManagementInterface>(fileSystem);
    // Parents come before children, so it does not matter whether CreateDirectory makes missing
    // levels itself.
    CreateFolder(files.get(), u"registry://HKEY_CURRENT_USER\\Software\\");
    CreateFolder(files.get(), u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\");
    CreateFolder(files.get(), u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\");

    services()->CreateInstance(playerSettings_, kPlayerSettingsId, 0);
    StartWithoutStatistics();
    std::u16string folder;
    if (const auto folders = QueryAs<ApplicationFoldersInterface>(fileSystem)) {
        UStringPtr appData;
        folders->GetAppDataFolder(appData);
        folder = TextOf(appData.get());
    }
    // Appended without a separator, so the folder above has to end in one. When no folder is
    // found, the result is the relative QuellarTV/QuellarTV.xml.
    folder += u"QuellarTV";
    CreateFolder(files.get(), folder);
    // It keeps the session cookie and the settings: the user's alone, also when made earlier.
    if (!MakePrivateFolder(WithTrailingSlash(ApplicationDataFolder()) + "QuellarTV"))
        Log(u"Cannot make the data folder private");
    return MakeUString(folder + u"/QuellarTV.xml");
}

// The window shows before the application starts, which reads its settings and loads the skin
// for a good part of a second: the user sees at once that the program started, and a message
// box of the start (no skin) has its window.
bool MobileOrvid::OpenWindow(PlatformContext& context)
{
    // Any other backend counts as opened, with `sdl_` left null; that is why the code tests `sdl_`
    // before it presents, sets a title or raises the window.
    if (context.hostOptions().backend != HostBackend::Sdl)
        return true;
    sdl_ = SdlHostWindow::Open(context, window_, *picture_);
    if (!sdl_)
        return false;
    // The hook and the message box presenter are given bare pointers to the window, so both have
    // to be taken back before `sdl_` is reset.
    queue_.SetWakeHook([window = sdl_.get()] { window->Wake(); });
    // A box the user has not answered leaves the window drawing and the client closing: the
    // window's messages run under it, and Ctrl+Q, a signal or the window's close take it away.
    sdl_->SetModalLoop([this](const std::function<bool()>& answered) {
        RunModalLoop(queue_, context_->windows(), accelerators_, kCommandQuit,
            [this](int32_t timeoutMs) { WaitInWindow(timeoutMs); }, answered);
    });
    context.SetMessageBoxPresenter(sdl_.get());
    ShowMenuBar();
    return true;
}

int32_t MobileOrvid::RunWindow(PlatformContext& context)
{
    const HostOptions& options = context.hostOptions();
    // Layout creates the back buffer and gives it to the application. It must precede
    // PresentBackBuffer, which returns at once without a buffer.
    Layout();
    ShowMenuBar();
    PresentBackBuffer(context.display().bounds());
    Log(u"Window shown");
    // A signal turns into a posted kWmClose, so it takes the same way out as CloseWindow and the
    // exit timer.
    const auto signals = CloseOnSignals::Install(
        [this, &context] { context.windows().Post(window_.load(), kWmClose, 0, 0); });
    if (options.exitAfterMs)
        context.windows().SetTimer(window_, kExitTimer, static_cast<uint32_t>(*options.exitAfterMs));
    application_->Start();

    HeadlessTarget target(context, window_, *picture_);
    // Points at a local, so it is set only for the length of the loop; OnMessage tests it before
    // it reports a script barrier.
    script_ = &target;
    std::unique_ptr<ScriptRunner> runner;
    if (!options.script.empty()) {
        HostScript script = ReadHostScript(options.script);
        // A script that cannot be read does not return from here: the error goes to the target,
        // and control still passes through the loop and the steps after it.
        if (!script.error.empty()) {
            target.Finish(kExitScriptFailed, script.error);
        } else {
            const char* log = std::getenv("QUELLAR_LOG");
            runner = std::make_unique<ScriptRunner>(std::move(script.commands), target,
                WithTrailingSlash(options.shots.empty() ? std::string(".") : options.shots), log ? log : "");
            runner->Start();
        }
    }
    // Stays empty without an SDL window, which tells RunMessageLoop that there is no window to
    // wait in.
    std::function<void(int32_t)> waitInWindow;
    if (sdl_)
        waitInWindow = [this](int32_t timeoutMs) { WaitInWindow(timeoutMs); };
    const int32_t loopExit = RunMessageLoop(queue_, context.windows(), accelerators_, waitInWindow);
    // The runner was given `target`, so it is stopped while the target still exists and before its
    // exit code is read.
    if (runner)
        runner->Stop();
    script_ = nullptr;
    // Only a positive code from the target outranks the loop's: with target 3 and loop 0 the run
    // gives 3, with target 0 it gives the loop's value.
    return target.exitCode() > 0 ? target.exitCode() : loopExit;
}

// Presents before it pumps, so that whatever the last messages drew is on screen before the thread
// may sleep. `sdl_` must be open; both callers are bound only once it is.
void MobileOrvid::WaitInWindow(int32_t timeoutMs)
{
    sdl_->Present();
    sdl_->PumpEvents(timeoutMs);
}

// Takes down what Run built, users before the things they use. Members are tested or merely reset,
// so it also works after a start that stopped halfway. The application's own shutdown result is
// what it returns.
ResultCode MobileOrvid::Teardown()
{
    if (eventDelegate_)
        eventDelegate_->Attach(nullptr, 0);
    // Gone before Uninitialize, so messages that arrive during the shutdown are no longer offered
    // to it.
    eventDelegate_ = nullptr;
    ResultCode ended = Result::Ok;
    if (application_) {
        ended = application_->Uninitialize();
        if (ended < 0) {
            // Its message box may have gone unseen (a headless run): the reason goes to stderr too.
            UStringPtr reason;
            application_->GetStatusText(reason);
            const std::string text = reason ? EncodeUtf8(TextOf(reason.get())) : std::string("see the log");
            std::fprintf(stderr, "quellartv: the application ended on an error: %s\n", text.c_str());
            Log(u"The application ended on an error");
        }
        // Comes after the status text has been read and before the reference is dropped, so the
        // application is left with no pointer to this host.
        application_->SetHost(nullptr);
    }
    application_ = nullptr;
    // The handle is swapped for 0 before Destroy, so a callback that reads `window_` meanwhile no
    // longer gets the window being destroyed.
    if (const WindowHandle window = window_.exchange(0))
        context_->windows().Destroy(window);
    if (sdl_) {
        // Threads of the services still post: none may wake the window once it goes.
        queue_.SetWakeHook({});
        context_->SetMessageBoxPresenter(nullptr);
    }
    // The order matters: the SDL window was opened on `*picture_`, and the bar's measuring
    // function holds a bare pointer to the painter, so each goes before what it refers to.
    sdl_.reset();
    menuBar_.reset();
    painter_.reset();
    picture_.reset();
    listener_.reset();
    backBuffer_ = nullptr;
    monitor_ = nullptr;
    playerSettings_ = nullptr;
    pendingMenu_ = nullptr;
    return ended;
}

void MobileOrvid::OnOutOfMemory(int64_t size, int32_t)
{
    Log(u"Out of memory (" + DecodeUtf8(std::to_string(size)) + u" bytes): ending the program");
    // _exit runs no destructors or exit handlers, so the log has to be flushed by hand or the line
    // above could be lost.
    if (const auto flush = QueryAs<FlushInterface>(Create<LoggerInterface>()))
        flush->Flush();
    _exit(kExitOutOfMemory);
}

ResultCode MobileOrvid::HandleEvent(InterfaceView* event)
{
    // The application's answer is not passed on; the sender gets Ok even when there is no
    // application to hear the event.
    if (const auto sink = QueryAs<EventSinkInterface>(application_))
        sink->HandleEvent(event);
    Refresh();
    return Result::Ok;
}

ResultCode MobileOrvid::SetMenuBar(InterfaceView* menu, int32_t hideInputPanelButton, InterfaceView* parent)
{
    // Stored first and applied by RebuildMenuBar, so a menu set in full screen waits there, and a
    // later one replaces it. A null menu changes no buttons.
    pendingMenu_ = QuellarPtr<>(menu);
    menuForOtherWindow_ = parent != nullptr;
    const bool hide = hideInputPanelButton != 0;
    const bool hideChanged = hide != hideInputPanelButton_;
    hideInputPanelButton_ = hide;
    RebuildMenuBar();
    if (hideChanged)
        Layout();
    return Result::Ok;
}

void MobileOrvid::CreateMenuBar()
{
    // Without the resource or the painter `menuBar_` stays null: F11 and F12 then do nothing, and
    // the other keys and the pointer go straight to the application.
    const auto resource = ParseMenuResource(BuiltInResource(u"i107.menu"));
    if (!resource || !painter_) {
        Log(u"No menu bar");
        return;
    }
    menuBar_ = std::make_unique<SoftKeyBar>(context_->display().width(), context_->display().height(),
        [painter = painter_.get()](std::u16string_view text) { return painter->Measure(text); });
    menuBar_->SetButtons(SoftKeyEntriesOf(*resource));
}

void MobileOrvid::RebuildMenuBar()
{
    // Full screen shows no bar: the menu waits until it ends.
    if (fullScreen_ || !pendingMenu_ || !menuBar_)
        return;
    // The menu of a dialog's window: this host's dialogs are the system's own and take none.
    if (!menuForOtherWindow_) {
        menuBar_->SetButtons(SoftKeyEntriesOf(pendingMenu_.get()));
        ShowMenuBar();
    }
    // Let go in both cases, so a menu meant for another window does not turn up on the bar later.
    pendingMenu_ = nullptr;
}

void MobileOrvid::ShowMenuBar()
{
    if (menuBar_ && painter_ && picture_)
        painter_->Paint(*menuBar_, *picture_);
    if (sdl_)
        sdl_->Present();
}

// Carries out what the bar decided and answers whether it took the input. Pointer and OnMessage
// pass the input on to the application only when this is false.
bool MobileOrvid::MenuBarDid(const SoftKeyBar::Outcome& outcome)
{
    if (outcome.changed)
        ShowMenuBar();
    // The application hears that a popup opens as the device tells it, as losing its activity.
    for (int32_t popup = 0; popup < outcome.opened; ++popup)
        SendEvent(kEventDeactivated);
    // Sent, not posted, as the menu bar sends it: a close already queued must not drop it.
    if (outcome.command)
        OnMessage(Message {window_, kWmCommand, *outcome.command & 0xFFFF, 0});
    return outcome.taken;
}

void MobileOrvid::SoftKey(size_t index, bool pressed, bool repeat)
{
    if (!menuBar_)
        return;
    // In full screen the shell gives the soft keys to the application, as F1 and F2.
    if (fullScreen_) {
        // Index 1 becomes F2. Going through KeyMessage and HotKeyOf yields the same key code that
        // a hot-key message would carry.
        const HotKey key = HotKeyOf(KeyMessage(kVkF1 + static_cast<uint32_t>(index), false, pressed, false).lParam);
        KeyEvent(key.code, key.pressed);
        return;
    }
    // Only the first press counts: a held key does not reach the bar again, and a release does
    // nothing.
    if (pressed && !repeat)
        MenuBarDid(menuBar_->SoftKey(index));
}

ResultCode MobileOrvid::PresentRect(const Rect* rect, int32_t)
{
    if (rect && backBuffer_)
        PresentBackBuffer(*rect);
    return Result::Ok;
}

// Moves pixels already in `screen_` without asking the application to paint; the strip left
// uncovered keeps its old pixels. Only the left and top of `destination` count, since the size
// comes from `source`.
ResultCode MobileOrvid::ScrollRect(const Rect* source, const Rect* destination)
{
    if (!source || !destination || screen_.empty() || !backBuffer_)
        return Result::Failed;
    const int32_t width = backBuffer_->GetWidth();
    const int32_t height = backBuffer_->GetHeight();
    // On a 320 by 240 buffer, moving the whole area to top 10 gives dx 0 and dy 10, and the
    // clipping leaves rows 0 to 229, which land on rows 10 to 239. With dy -10, rows 10 to 239
    // land on 0 to 229.
    const int32_t dx = destination->left - source->left;
    const int32_t dy = destination->top - source->top;
    // The part of the source whose pixels, and whose destination, lie on the screen.
    Rect from {std::max({source->left, 0, -dx}), std::max({source->top, 0, -dy}),
        std::min({source->right, width, width - dx}), std::min({source->bottom, height, height - dy})};
    if (!HasArea(from))
        return Result::Ok;
    const size_t rowBytes = static_cast<size_t>(from.right - from.left) * sizeof(uint16_t);
    // In a purely sideways scroll the two spans overlap within one row, which memmove allows and
    // memcpy does not.
    auto move = [&](int32_t y) {
        std::memmove(&screen_[static_cast<size_t>(y + dy) * width + from.left + dx],
            &screen_[static_cast<size_t>(y) * width + from.left], rowBytes);
    };
    // Going down starts at the bottom row, so that each row is read before it is overwritten. From
    // the top, a dy of 1 would copy the first row over all the others.
    if (dy > 0) {
        for (int32_t y = from.bottom - 1; y >= from.top; --y)
            move(y);
    } else {
        for (int32_t y = from.top; y < from.bottom; ++y)
            move(y);
    }
    const Rect moved {from.left + dx, from.top + dy, from.right + dx, from.bottom + dy};
    context_->display().WriteUserInterface(moved, &screen_[static_cast<size_t>(moved.top) * width + moved.left], width);
    return Result::Ok;
}

ResultCode MobileOrvid::StartTimer(uintptr_t id, uint32_t periodMs)
{
    // Every id other than kFrameTimer shares the tick timer's flag. A running timer is left alone,
    // so a new period takes effect only after StopTimer.
    bool& running = id == kFrameTimer ? frameTimer_ : tickTimer_;
    if (!running && context_)
        running = context_->windows().SetTimer(window_, id, periodMs);
    return Result::Ok;
}

ResultCode MobileOrvid::StopTimer(uintptr_t id)
{
    bool& running = id == kFrameTimer ? frameTimer_ : tickTimer_;
    if (running && context_)
        context_->windows().KillTimer(window_, id);
    running = false;
    return Result::Ok;
}

ResultCode MobileOrvid::SetTitle(QuellarUString* title)
{
    const std::u16string text(title ? TextOf(title) : std::u16string_view(u"Quellar TV"));
    if (context_)
        context_->windows().SetTitle(window_, text);
    if (sdl_)
        sdl_->SetTitle(text);
    return Result::Ok;
}

ResultCode MobileOrvid::SetFullScreen(int32_t on)
{
    const bool fullScreen = on != 0;
    // The device's full screen hides its own task bar over the application; the virtual display
    // has none, so the desktop window keeps the size the user gave it (playback asks for full
    // screen each time it starts, and a desktop should not change for that).
    if (fullScreen != fullScreen_) {
        // Set before the two calls, because both read it. On leaving full screen, RebuildMenuBar
        // first puts in the menu that waited, and Layout then shows the bar again.
        fullScreen_ = fullScreen;
        RebuildMenuBar();
        Layout();
    }
    return Result::Ok;
}

ResultCode MobileOrvid::CloseWindow()
{
    // Posted, not carried out here, so the application's call returns before the closing begins.
    if (context_)
        context_->windows().Post(window_, kWmClose, 0, 0);
    return Result::Ok;
}

ResultCode MobileOrvid::Report(const QuellarUString* line)
{
    if (context_ && line)
        host::WriteStatusLine(context_->hostOptions(), EncodeUtf8(TextOf(line)));
    return Result::Ok;
}

ResultCode MobileOrvid::ShowDesktop()
{
    if (sdl_)
        sdl_->Minimise();
    return Result::Ok;
}

ResultCode MobileOrvid::UpdateCursor()
{
    if (!application_ || !context_)
        return Result::Ok;
    const VirtualDisplay& display = context_->display();
    // Probes the middle of the display, wherever the pointer is: the answer is used only to tell
    // whether the application is busy.
    const bool wait = application_->Input(display.width() / 2, display.height() / 2, kInputProbe, 0) == kWaitCursor;
    if (sdl_)
        sdl_->SetWaitCursor(wait);
    return Result::Ok;
}

QuellarPtr<EventSinkInterface>& MobileOrvid::GetEventDelegate(QuellarPtr<EventSinkInterface>& out)
{
    out = QuellarPtr<EventSinkInterface>(eventDelegate_.get());
    return out;
}

void MobileOrvid::Layout()
{
    if (!context_)
        return;
    // The bar lies below the display, which the application keeps whole; full screen hides it.
    if (menuBar_ && menuBar_->hidden() != fullScreen_) {
        menuBar_->SetHidden(fullScreen_);
        ShowMenuBar();
    }
    // Runs also when the size is unchanged; the existing buffer is then kept and simply given to
    // the application again.
    SetSize(context_->display().width(), context_->display().height());
}

void MobileOrvid::SetSize(int32_t width, int32_t height)
{
    Log(u"Setting size...");
    if (backBuffer_ && (backBuffer_->GetWidth() != width || backBuffer_->GetHeight() != height))
        backBuffer_ = nullptr;
    // A buffer that cannot be created is dropped, so the application gets null, and painting and
    // scrolling skip their work until a later call succeeds.
    if (!backBuffer_ && CreateIfEmpty(backBuffer_) && backBuffer_->Create(width, height, -1, nullptr, 0) < 0)
        backBuffer_ = nullptr;
    if (application_) {
        // Taken from the profile, not from the arguments; equal sides count as wide.
        application_->SetScreenSize(backBuffer_.get(), width, height, profile_.passedFlag, profile_.touchScreen,
            profile_.width >= profile_.height);
    }
    Log(u"Size Set");
}

// Clips the rectangle to the buffer, lets the application paint it there, dithers that part into
// `screen_` and hands it to the display. Needs both the buffer and the application.
void MobileOrvid::PresentBackBuffer(Rect rect)
{
    if (!backBuffer_ || !application_)
        return;
    const int32_t width = backBuffer_->GetWidth();
    const int32_t height = backBuffer_->GetHeight();
    rect = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width), std::min(rect.bottom, height)};
    Rect video {};
    application_->PaintScreen(rect.left, rect.top, rect.right, rect.bottom, 0, 0, &video);
    videoArea_ = video;
    VirtualDisplay& display = context_->display();
    // Comes before the test for an empty rectangle, so the display learns the current video area
    // even when no pixels are copied.
    display.SetVideoArea(video);

    const size_t pixels = static_cast<size_t>(width) * height;
    // The width is compared too, since 320 by 240 and 240 by 320 have the same pixel count but
    // different rows. The memory reported is two bytes a pixel, 153600 for either, and the old
    // amount is taken back before the new one is added.
    if (screen_.size() != pixels || screenWidth_ != width) {
        if (!screen_.empty())
            services()->RemoveSystemObject(static_cast<int32_t>(screen_.size() * 2));
        screen_.assign(pixels, 0);
        screenWidth_ = width;
        services()->AddSystemObject(static_cast<int32_t>(pixels * 2));
    }
    if (!HasArea(rect))
        return;
    // The target stride here is in bytes, two per pixel, while WriteUserInterface below is given
    // the row length in pixels and a pointer to the rectangle's first pixel.
    DitherBlit(tables_, backBuffer_->GetBits(), backBuffer_->GetStride(), screen_.data(), width * 2, width, height,
        backBuffer_->IsTopDown() != 0, rect.left, rect.top, rect.right, rect.bottom);
    display.WriteUserInterface(rect, &screen_[static_cast<size_t>(rect.top) * width + rect.left], width);
    if (sdl_)
        sdl_->Present();
}

void MobileOrvid::SendEvent(int32_t code, InterfaceView* parameter)
{
    if (application_)
        application_->OnEvent(code, parameter, 0);
}

void MobileOrvid::KeyEvent(uint32_t code, bool pressed)
{
    // Code 0 is dropped. Otherwise a press carries a boxed 1 and a release a null parameter, which
    // is how the application tells them apart.
    if (code == 0)
        return;
    QuellarPtr<QuellarInt> parameter;
    if (pressed && CreateIfEmpty(parameter))
        parameter->Set(1);
    SendEvent(static_cast<int32_t>(code), parameter.get());
    Refresh();
}

void MobileOrvid::Refresh()
{
    if (const auto refresh = QueryAs<ApplicationRefreshInterface>(application_))
        refresh->Refresh();
}

void MobileOrvid::Pointer(const Message& message)
{
    const int32_t x = PointX(message.lParam);
    const int32_t y = PointY(message.lParam);
    // The bar gets the pointer first. A move without the left button asks it nothing, and
    // `outcome` keeps its initial state.
    if (menuBar_) {
        SoftKeyBar::Outcome outcome;
        if (message.message == kWmLButtonDown)
            outcome = menuBar_->PointerDown(x, y);
        else if (message.message == kWmLButtonUp)
            outcome = menuBar_->PointerUp(x, y);
        else if (message.wParam & kMkLButton)
            outcome = menuBar_->PointerMove(x, y);
        if (MenuBarDid(outcome))
            return;
    }
    if (!application_ || !profile_.touchScreen)
        return;
    // Below the display (the strip of a hidden bar) a press is no tap, and its drag and release
    // are nobody's; a drag that leaves the display goes on along its edge.
    const int32_t bottom = context_->display().height() - 1;
    // Decided at the press and kept until the release. With a height of 240, a press at y 250 is
    // ignored together with its drag and release, while one at y 100 dragged to 250 continues at y
    // 239.
    if (message.message == kWmLButtonDown)
        pressOnDisplay_ = y <= bottom;
    // A move without the button is no part of a press, so it passes whatever the flag says.
    const bool pressed = message.message != kWmMouseMove || (message.wParam & kMkLButton);
    if (pressed && !pressOnDisplay_)
        return;
    // Cleared only after the test above, so that the release of a press on the display still gets
    // through.
    if (message.message == kWmLButtonUp)
        pressOnDisplay_ = false;
    Message onDisplay = message;
    onDisplay.lParam = PointParam(x, std::min(y, bottom));
    // Once Move answers false the timer stops, so a drag does not also end in a hold gesture. It
    // gets the real position, not the one kept to the display's edge.
    if (message.message == kWmMouseMove && hold_.holding() && !hold_.Move(x, y))
        context_->windows().KillTimer(window_, kHoldTimer);
    // A release before the time is up ends the hold, and the press stays an ordinary tap.
    if (message.message == kWmLButtonUp && hold_.holding()) {
        hold_.End();
        context_->windows().KillTimer(window_, kHoldTimer);
    }
    for (const InputEvent& input : PointerInputs(profile_, onDisplay)) {
        const int32_t answer = application_->Input(input.x, input.y, input.type, input.flags);
        // The application asks for tap-and-hold on what it pressed: the hold's time runs.
        if (input.type == kInputProbe && answer == kProbeGesture) {
            hold_.Begin(input.x, input.y);
            context_->windows().SetTimer(window_, kHoldTimer, TapAndHold::kHoldMs);
        }
    }
    Refresh();
}

void MobileOrvid::Hold()
{
    // Timers repeat until they are killed, so the first firing stops this one; otherwise one press
    // would run the hold again each period.
    context_->windows().KillTimer(window_, kHoldTimer);
    const auto point = hold_.Take();
    if (!point || !application_)
        return;
    application_->OnGesture(point->x, point->y);
    Refresh();
}

intptr_t MobileOrvid::OnMessage(const Message& message)
{
    // The delegate sees each message first, and a non-negative answer ends the handling: nothing
    // below runs then, not even for kWmDestroy.
    if (eventDelegate_
        && eventDelegate_->HookMessage(message.window, message.message, message.wParam, message.lParam) >= 0)
        return 0;
    switch (message.message) {
    case kWmCreate:
        CreateMenuBar();
        return 0;
    case kWmDestroy:
        // Takes back the amount PresentBackBuffer reported; clearing the pixels keeps it from
        // being taken back twice.
        if (!screen_.empty())
            services()->RemoveSystemObject(static_cast<int32_t>(screen_.size() * 2));
        screen_.clear();
        queue_.PostQuit(0);
        return 0;
    case kWmActivate:
        // The high word of WM_ACTIVATE tells that the window is minimised, so a window activated
        // in that state still counts as deactivated.
        if (LowWord(message.wParam) == 0 || HighWord(message.wParam) != 0) {
            SendEvent(kEventDeactivated);
            SendEvent(kEventLostFocus);
        } else {
            SendEvent(kEventActivated);
        }
        return 0;
    case kWmSetFocus:
        SendEvent(kEventActivated);
        return 0;
    case kWmKillFocus:
        SendEvent(kEventDeactivated);
        return 0;
    case kWmPaint:
        // Until Layout has made the buffer there is nothing to show, and an early paint is simply
        // answered.
        if (backBuffer_) {
            PresentBackBuffer(context_->display().bounds());
            Refresh();
        }
        return 0;
    case kWmKeyDown:
    case kWmKeyUp: {
        const auto key = static_cast<uint32_t>(message.wParam);
        const bool pressed = message.message == kWmKeyDown;
        // F11 and F12 stand for soft keys 0 and 1. Other keys go to the bar first, and to the
        // application only if the bar leaves them.
        if (key == kVkF11 || key == kVkF12)
            SoftKey(key == kVkF11 ? 0 : 1, pressed, (message.lParam & kKeyWasDown) != 0);
        else if (!menuBar_ || !MenuBarDid(menuBar_->Key(key, pressed)))
            KeyEvent(ApplicationKeyCode(key), pressed);
        return 0;
    }
    case kWmCommand: {
        const uint32_t command = LowWord(message.wParam);
        // Command 1 goes out as event 261, any other under its own number: 40001 reaches the
        // application as an event before the close is posted.
        SendEvent(command == kCommandOk ? kEventOkCommand : static_cast<int32_t>(command));
        Refresh();
        if (command == kCommandQuit)
            context_->windows().Post(message.window, kWmClose, 0, 0);
        return 0;
    }
    case kWmTimer:
        if (message.wParam == kExitTimer)
            context_->windows().Post(message.window, kWmClose, 0, 0);
        else if (message.wParam == kHoldTimer)
            Hold();
        else
            Refresh();
        return 0;
    case kWmMouseMove:
    case kWmLButtonDown:
    case kWmLButtonUp:
        Pointer(message);
        return 0;
    case kWmRButtonDown:
        // Gives at once the gesture that a touch gets by holding, and does so on profiles without
        // a touch screen too.
        if (application_)
            application_->OnGesture(PointX(message.lParam), PointY(message.lParam));
        Refresh();
        return 0;
    case kWmHotKey: {
        const HotKey key = HotKeyOf(message.lParam);
        // Back closes an open popup.
        if (key.code == kBackKeyCode && menuBar_ && MenuBarDid(menuBar_->Key(kVkBack, key.pressed)))
            return 0;
        KeyEvent(key.code, key.pressed);
        return 0;
    }
    case kWmScriptBarrier:
        if (script_)
            script_->BarrierReached(message.wParam);
        return 0;
    case kWmCloseRequest:
        context_->windows().Post(message.window, kWmClose, 0, 0);
        return 0;
    case kWmHandOver:
        // Take gives the text only once it is complete, so the messages before that change nothing
        // visible. The window is raised before the application handles the text.
        if (const auto text = handOver_.Take(static_cast<uint32_t>(message.wParam), static_cast<char16_t>(message.lParam))) {
            if (sdl_)
                sdl_->Raise();
            if (application_)
                application_->HandleCommandLine(MakeUString(*text).get());
        }
        return 0;
    default:
        // kWmClose has no case above, so each close posted here ends up in the default procedure
        // unless the delegate takes it.
        return context_->windows().DefaultProcedure(message);
    }
}

} // namespace quellar
