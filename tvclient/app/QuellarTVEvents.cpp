/*
 * Routes what reaches the application, be it an event, a key or a property set by the skin, to the
 * current page first and handles here what the page leaves. HandleEvent unpacks command events
 * into OnEvent, which asks the page and then falls back on HandleApplicationEvent. A key that the
 * page names is turned by FinishKeyEvent into property names that enter OnPropertySet, the same
 * path a click in the skin takes. SendEvent re-enters OnEvent before it returns, while PostCommand
 * delays, so state must be set before an event is sent. Answers to requests carry number tokens,
 * and an outdated token is dropped.
 */
#include "tvclient/app/QuellarTV.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/TextReplace.h"
#include "mediaproc/preview/PreviewInterfaces.h"
#include "services/log/SystemReportsInterface.h"
#include "services/platform/DialogInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/BrowserPageSteps.h"
#include "tvclient/pages/DialogsPage.h"
#include "tvclient/pages/OffscreenLists.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceHostHealth.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/menu/MakeMenuEntry.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quellar {

namespace {

// Application event ids.
namespace AppEvent {
// The ids from Left to Return, 147 to 151, are used as one unbroken run: KeyBits shifts by the
// distance from Left, and the handlers test the range. Left must stay the lowest and Return the
// highest.
constexpr int32_t Left = 147;
constexpr int32_t Down = 150;
constexpr int32_t Return = 151;
constexpr int32_t Back = 146;
constexpr int32_t Activated = 166;
constexpr int32_t Deactivated = 167;
constexpr int32_t ToggleFullscreen = 258;
constexpr int32_t FullscreenKey = 259;
constexpr int32_t OnTopKey = 260;
constexpr int32_t RightSoftKey = 263;
constexpr int32_t Close = 526;
constexpr int32_t SkinLoaded = 769;
constexpr int32_t ReopenStarted = 772;
constexpr int32_t SoftKeyOpened = 775;
constexpr int32_t UpdateRequired = 776;
constexpr int32_t UpdateOffered = 777;
constexpr int32_t LoginWanted = 778;
constexpr int32_t SoftKeyOpen = 783;
constexpr int32_t SoftKeyBack = 784;
constexpr int32_t ResultReady = 791;
constexpr int32_t Notify4 = 792;
constexpr int32_t Notify3 = 793;
constexpr int32_t Reopen = 794;
constexpr int32_t ReopenTick = 795;
constexpr int32_t ReopenAttempt = 796;
constexpr int32_t ContentReloaded = 797;
constexpr int32_t SpeedChanged = 798;
constexpr int32_t UpdateRequiredAgain = 805;
constexpr int32_t LoginRetry = QuellarTV::kLoginRetryCommand;
constexpr int32_t LoginDue = QuellarTV::kLoginDueCommand;
constexpr int32_t LoginDone = DialogsPage::kLoginDone;
} // namespace AppEvent

// The focus-input bits of the direction keys and Return.
int32_t KeyBits(int32_t code)
{
    // The bit moves up one place per id: Left, 147, gives 0x08, Down, 150, gives 0x40 and Return,
    // 151, gives 0x80. A code outside the run gives 0.
    return code >= AppEvent::Left && code <= AppEvent::Return ? 0x08 << (code - AppEvent::Left) : 0;
}

constexpr int32_t kCommandEventId = 430;
constexpr int32_t kIdleTickId = 447;
constexpr int32_t kReopenDelayMs = 500;
// How often the statistics report is written.
constexpr Ticks kStatisticsTicks = 6 * kTicksPerSecond;

constexpr std::u16string_view kGoWebPrefix = u"goweb:";
constexpr std::u16string_view kClickSuffix = u".click";

// Compares addresses, not text. A key is found again only if the page hands out the same pointer
// for it each time, and that text must live as long as the key is listed.
bool Contains(const std::vector<const char16_t*>& keys, const char16_t* key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Removes one entry and tells whether there was one, so callers can test and clear a key's state
// in a single step.
bool Take(std::vector<const char16_t*>& keys, const char16_t* key)
{
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end())
        return false;
    keys.erase(found);
    return true;
}

// The first element of a payload array: the request token it answers.
QuellarPtr<> FirstElement(InterfaceView* payload)
{
    // Stays null when the payload is not an array.
    QuellarPtr<> first;
    if (const auto array = QueryAs<QuellarSmartArray>(payload))
        array->GetAt(first, 0);
    return first;
}

} // namespace

// Each stage is asked only while the result is still kNotHandled: the preview manager, then the
// page, then the command path. The idle tick, the statistics and Refresh come after that and run
// even for an event already handled.
ResultCode QuellarTV::HandleEvent(InterfaceView* event)
{
    ResultCode result = EventSinkInterface::kNotHandled;
    if (previewManager_ && event)
        result = previewManager_->HandleEvent(event);
    if (result == EventSinkInterface::kNotHandled && event) {
        if (const auto page = CurrentPage())
            result = page->HandleEvent(event);
    }
    if (result == EventSinkInterface::kNotHandled && event) {
        if (InterfaceView* command = event->QueryInterface(kCommandEventId)) {
            auto* withCode = static_cast<MediaObjectCodeEventInterface*>(command);
            QuellarPtr<> payload;
            // The token travels through OnEvent as a bare number made from its pointer. This smart
            // pointer holds the object until the call returns, so a handler may use the number
            // during the call but must not keep it.
            QuellarPtr<> token;
            withCode->GetPayload(payload);
            withCode->GetParam(token);
            result = OnEvent(withCode->GetCode(), payload.get(), reinterpret_cast<intptr_t>(token.get()));
        }
    }
    if (event && event->QueryInterface(kIdleTickId))
        OnIdleTick();
    // The six-second interval is looked at only when an event arrives, so a quiet application
    // writes its report late.
    if (report_.Expired(kStatisticsTicks, true))
        DumpStatistics();
    Refresh();
    return result;
}

// Keeps the battery estimate going and puts an unused application to sleep. The speed goes into
// the estimate by pointer and is stored afterwards, so each tick starts from the last result; if
// the reports object cannot be made, the old speed is written back unchanged.
void QuellarTV::OnIdleTick()
{
    const UStringPtr speedName = MakeUString(u"batteryDischargeSpeed");
    int32_t speed = GetPropertyInt(speedName.get(), 0);
    if (const auto reports = Create<SystemReportsInterface>()) {
        int32_t percent = 0;
        uint8_t low = 0;
        uint8_t tooShort = 0;
        int32_t secondsLeft = 0;
        reports->EstimateBattery(&speed, &percent, &low, &tooShort, &secondsLeft, 0);
    }
    SetPropertyInt(speedName.get(), speed, 1);
    const int32_t screen = currentScreen_;
    // Only these three screens may freeze, so playback or a dialog is not put to sleep for want of
    // input. A freezeTimeout_ of zero or less turns freezing off.
    const bool freezable = screen == TVScreen::Main || screen == TVScreen::List || screen == TVScreen::Matrix;
    if (freezeTimeout_ > 0 && freezable && !frozen_ && activity_.Expired(freezeTimeout_)) {
        // OnEvent does not count Deactivated as activity, so the event sent here does not undo the
        // freeze at once.
        frozen_ = true;
        SendEvent(AppEvent::Deactivated);
    }
}

// Restarts the inactivity clock and wakes a frozen application. The Activated event it sends does
// not come back here from OnEvent, so waking does not recurse.
void QuellarTV::NoteActivity()
{
    activity_.Start();
    if (frozen_) {
        frozen_ = false;
        SendEvent(AppEvent::Activated);
    }
}

// Gives the page first refusal and returns the page's answer, even when the application then
// handles the event itself. Without a page the answer is 1, which the ReopenTick case takes as a
// reason to try again.
ResultCode QuellarTV::OnEvent(int32_t id, InterfaceView* parameter, intptr_t third)
{
    // A key event carries an integer, non-zero for a press. A parameter of another kind reads as a
    // release.
    const auto pressedValue = QueryAs<QuellarInt>(parameter);
    const bool pressed = pressedValue && pressedValue->Get() != 0;
    if (id == AppEvent::Activated) {
        frozen_ = false;
        activity_.Start();
        // The page's answer to regaining the focus may be to load what it skipped in the
        // background, which it may do only once the application is in the foreground again.
        active_ = true;
    } else if (id != AppEvent::Deactivated) {
        // Commands posted by the application itself count as activity too. If it was frozen, the
        // Activated event is dealt with in full here, before the page gets the event that woke it.
        NoteActivity();
    }
    const QuellarPtr<TVPageView> page = CurrentPage();
    if (id == AppEvent::Back && page && pageBar_.OnBar()) {
        // Back on the page bar returns to the page rather than leaving it.
        if (pressed) {
            QuellarPtr<InputTargetInterface> focus;
            pageBar_.Leave(page->FocusControl(focus).get());
        }
        // Leaves before FinishKeyEvent, so a Back spent on the bar sets no key property.
        return 0;
    }
    ResultCode answer = 1;
    int32_t click = 0;
    int32_t ask = 0;
    const char16_t* keyName = nullptr;
    if (page) {
        QuellarPtr<> object;
        // Besides its answer the page may name the key: click allows a click on release, and ask
        // demands that KeyGate be consulted first. They count even when the page answers 0, since
        // FinishKeyEvent runs either way.
        answer = page->OnEvent(id, parameter, &object, pressed ? 1 : 0, &click, &ask, &keyName);
    }
    if (answer != 0) {
        AppLog(u"OnID2:" + DecimalText(static_cast<uint32_t>(id)));
        HandleApplicationEvent(id, parameter, third, pressed);
    }
    FinishKeyEvent(keyName, pressed, click != 0, ask != 0);
    return answer;
}

// Runs only for events the page answered with non-zero. Direction keys and Return are dealt with
// ahead of the switch, as they go to the focused control first.
void QuellarTV::HandleApplicationEvent(int32_t id, InterfaceView* parameter, intptr_t third, bool pressed)
{
    auto* token = reinterpret_cast<InterfaceView*>(third);
    if (id >= AppEvent::Left && id <= AppEvent::Return) {
        const QuellarPtr<TVPageView> page = CurrentPage();
        // The page may remap a direction, but Return keeps its meaning, and without a page the id
        // stays as it is.
        const int32_t code = id == AppEvent::Return || !page ? id : page->MapDirectionKey(id);
        if (!DeliverKeyToFocus(code, pressed)) {
            // The keys that no focus control took go to the pages as their plain forms.
            const int32_t plain = code >= AppEvent::Left && code <= AppEvent::Return ? code + 6 : code;
            // The plain form lies six higher: Left becomes 153 and Return 157. That is above the
            // run tested at the top, so sending it does not come round to this branch again. A
            // code the page mapped outside the run is sent unchanged.
            SendEvent(plain, parameter, third);
        }
        return;
    }
    switch (id) {
    case AppEvent::Activated:
        SetupSoftKeys();
        active_ = true;
        focusLostTime_ = NoMediaTime;
        break;
    case AppEvent::Deactivated:
        active_ = false;
        // Keeps the time of the first loss: a second Deactivated before the next Activated, such
        // as a freeze followed by a real loss of focus, does not move it.
        if (focusLostTime_ == NoMediaTime && ProcessServices())
            focusLostTime_ = ProcessServices()->GetTime();
        break;
    case AppEvent::ToggleFullscreen:
        // Flipped first, because the calls below read the new value. Two properties follow it,
        // with different words for the off state: fullscreen_none in the one set by
        // SetFullscreenState and fullscreen_off in fullscreen2.state.
        fullscreen_ = !fullscreen_;
        SetFullscreenState();
        SetFullscreen(fullscreen_ ? 1 : 0);
        SetNamedProperty(u"fullscreen2.state", MakeUString(fullscreen_ ? u"fullscreen_on" : u"fullscreen_off").get(),
            false);
        break;
    case AppEvent::FullscreenKey:
        // Acts on the press alone; answering the release as well would toggle straight back.
        if (pressed)
            SendEvent(AppEvent::ToggleFullscreen);
        break;
    case AppEvent::OnTopKey:
        if (pressed) {
            const UStringPtr name = MakeUString(u"button_ontop.seal");
            // Any non-zero value becomes 0 and 0 becomes 1. The last argument writes to the
            // property store directly, without passing the page.
            SetPropertyInt(name.get(), GetPropertyInt(name.get(), 0) == 0 ? 1 : 0, 1);
        }
        break;
    case AppEvent::Close:
        if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
            windowHost->CloseWindow();
        break;
    case AppEvent::SkinLoaded:
        OnSkinLoaded();
        break;
    case AppEvent::UpdateRequired:
    case AppEvent::UpdateOffered:
    case AppEvent::UpdateRequiredAgain:
        ShowUpdateNotice(id, parameter);
        break;
    case AppEvent::LoginWanted:
        // The login request counts in slot 0 and the reopen request in slot 1, so a new request of
        // one kind does not outdate the other.
        if (IsCurrentRequest(token, 0))
            OnLoginWanted(parameter);
        break;
    case AppEvent::LoginDone:
        OnLoginAnswered();
        break;
    case AppEvent::LoginRetry:
        OnLoginRetry();
        break;
    case AppEvent::LoginDue:
        OnLoginDue();
        break;
    case kServiceStatusCommand:
        ShowServiceStatus(parameter);
        break;
    case AppEvent::SoftKeyOpen:
        // A menu command arrives once, while the pages expect a press and a release, so both are
        // produced here.
        SendKeyPair(AppEvent::SoftKeyOpened);
        break;
    case AppEvent::SoftKeyBack:
        SendKeyPair(AppEvent::Back);
        break;
    // In full screen the device's key overrides give the right soft key, the menu's "Back", as F2
    // instead of the menu's command: it goes back all the same, pressed and released as it is.
    case AppEvent::RightSoftKey:
        SendEvent(AppEvent::Back, parameter, third);
        break;
    case AppEvent::ResultReady:
        // A programme list the main page did not take: its own page moved on or is not shown.
        OffscreenLists::Discard(parameter);
        break;
    case AppEvent::Notify4:
        if (controlServices_)
            controlServices_->Notify(4);
        break;
    case AppEvent::Notify3:
        if (controlServices_)
            controlServices_->Notify(3);
        break;
    case AppEvent::Reopen:
        // The token is the first element of the payload. The same payload goes along with the
        // delayed tick, so the tick can make this test again.
        if (IsCurrentRequest(FirstElement(parameter).get(), 1)) {
            SendEvent(AppEvent::ReopenStarted);
            SendEvent(AppEvent::ContentReloaded);
            PostCommand(AppEvent::ReopenTick, parameter, kReopenDelayMs);
        }
        break;
    case AppEvent::ReopenTick:
        if (IsCurrentRequest(FirstElement(parameter).get(), 1)) {
            // Polls every 500 ms as long as the page answers 1, and stops when it answers
            // otherwise or a newer request has taken slot 1. The token is tested on each round
            // because it may have changed during the delay.
            if (OnEvent(AppEvent::ReopenAttempt, parameter, 0) == 1)
                PostCommand(AppEvent::ReopenTick, parameter, kReopenDelayMs);
        }
        break;
    default:
        break;
    }
}

// The handlers have finished when this returns, and their answer is dropped. Call OnEvent where
// the answer matters.
void QuellarTV::SendEvent(int32_t id, InterfaceView* parameter, intptr_t third) { OnEvent(id, parameter, third); }

// One holder object serves both events, and SetPropertyInt uses it too. A receiver must read the
// number during the call, since an object it kept would change under it.
void QuellarTV::SendKeyPair(int32_t id)
{
    if (!intHolder_)
        return;
    intHolder_->Set(1);
    SendEvent(id, intHolder_.get());
    intHolder_->Set(0);
    SendEvent(id, intHolder_.get());
}

void QuellarTV::SetupSoftKeys()
{
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    if (!windowHost)
        return;
    if (const auto dialogs = Create<QuellarTVDialogFactoryInterface>())
        dialogs->SetMenuHost(windowHost.get());
    if (!softKeysMade_) {
        // Set whether or not a menu comes about, so while it stands later calls only repeat the
        // flag to the host.
        softKeysMade_ = true;
        if (const QuellarPtr<> menu = MakeSoftKeyMenu(loginOffered_))
            windowHost->SetMenuBar(menu.get(), 1, nullptr);
    }
    // The bar the host built from the menu stays; a call without one only repeats the flag.
    windowHost->SetMenuBar(nullptr, 1, nullptr);
}

// The left soft key opens, or logs in while the user is not logged in; the right one goes back.
QuellarPtr<> QuellarTV::MakeSoftKeyMenu(bool offerLogin)
{
    // A reference into the cache, so the assignment at the end fills the slot: 0 for the plain
    // menu, 1 for the one offering login. If the menu cannot be made the slot stays empty and the
    // next call tries again.
    QuellarPtr<>& kept = softKeyMenus_[offerLogin ? 1 : 0];
    if (kept)
        return kept;
    const auto menu = Create<MenuSubmenuInterface>();
    if (!menu)
        return nullptr;
    const auto left = offerLogin ? std::pair {Translated("LogIn"), AppEvent::LoginRetry}
                                 : std::pair {MakeUString(u"Open"), AppEvent::SoftKeyOpen};
    // The order matters: the left key's entry is added first, the right key's second.
    for (const auto& [label, command] : {left, std::pair {MakeUString(u"Back"), AppEvent::SoftKeyBack}}) {
        if (const auto entry = MakeMenuEntry(label.get(), command, nullptr, 1, 0, 0, nullptr))
            menu->AddEntry(entry.get());
    }
    kept = QuellarPtr<>(menu);
    return kept;
}

// Posts nothing and reports nothing if there is no factory or it makes no event, which also ends a
// chain of reopen ticks.
void QuellarTV::PostCommand(int32_t id, InterfaceView* payload, int32_t delayMs)
{
    MediaEventFactoryInterface::EventPtr event;
    if (eventFactory() && eventFactory()->Command(event, id, payload))
        PostDelayed(event.get(), delayMs);
}

// Offers the key in turn to the page bar, the focused control, the page's second focus control and
// the bar once more. False means that nobody took it, and the caller then sends the plain form.
bool QuellarTV::DeliverKeyToFocus(int32_t code, bool pressed)
{
    const QuellarPtr<TVPageView> page = CurrentPage();
    if (!page)
        return false;
    const int32_t type = pressed ? InputEventType::KeyDown : InputEventType::KeyUp;
    QuellarPtr<InputTargetInterface> focus;
    page->FocusControl(focus);
    bool taken = pageBar_.DeliverToBar(focus.get(), type, KeyBits(code));
    // The position is -1, -1 because a key has no place on the screen.
    if (!taken)
        taken = focus && focus->Input(-1, -1, type, KeyBits(code)) != 0;
    if (!taken) {
        QuellarPtr<ControlInterface> control;
        page->SecondFocusControl(control);
        taken = control && control->Input(-1, -1, type, KeyBits(code)) != 0;
    }
    // Asked last, so that a key either focus control can use is not drawn away to the bar.
    if (!taken)
        taken = pageBar_.TakeLeftKey(focus.get(), type, KeyBits(code));
    if (taken)
        ReleaseAllKeys();
    return taken;
}

// Turns presses and releases into the properties .pressed, .released and .click. A key is in
// pressedKeys_ after its first press and in heldKeys_ as well after a second press with no release
// between, which is how auto-repeat shows itself. Nothing happens when the page named no key, or
// when it asked for the gate and the gate, or a missing page, refuses.
void QuellarTV::FinishKeyEvent(const char16_t* keyName, bool pressed, bool click, bool ask)
{
    if (!keyName)
        return;
    const QuellarPtr<TVPageView> page = CurrentPage();
    if (ask && (!page || page->KeyGate(keyName, pressed ? 1 : 0) == 0))
        return;
    if (pressed) {
        // For presses one to four of a key held down, the first posts .pressed, the second only
        // marks it held, and the third and fourth ask KeyRepeat. Non-zero posts .pressed again;
        // zero takes the key out of pressedKeys_, so its release will not count as a click.
        if (Contains(heldKeys_, keyName)) {
            if (!page || page->KeyRepeat(keyName, 1) != 0)
                PostKeyProperty(keyName, u".pressed");
            else
                Take(pressedKeys_, keyName);
        } else if (!Contains(pressedKeys_, keyName)) {
            pressedKeys_.push_back(keyName);
            PostKeyProperty(keyName, u".pressed");
        } else {
            heldKeys_.push_back(keyName);
        }
        return;
    }
    PostKeyProperty(keyName, u".released");
    // Take stands first in the condition so that the key leaves the list even when no click is
    // wanted. The next press would otherwise pass for a repeat.
    if (Take(pressedKeys_, keyName) && click)
        PostKeyProperty(keyName, u".click");
    if (Take(heldKeys_, keyName) && page)
        page->KeyRepeat(keyName, 0);
}

void QuellarTV::ReleaseAllKeys()
{
    std::vector<const char16_t*> released;
    // The lists are emptied before anything is posted, since OnPropertySet can lead back to code
    // that changes them.
    released.swap(pressedKeys_);
    released.insert(released.end(), heldKeys_.begin(), heldKeys_.end());
    heldKeys_.clear();
    for (const char16_t* keyName : released)
        PostKeyProperty(keyName, u".released");
}

void QuellarTV::PostKeyProperty(const char16_t* keyName, std::u16string_view suffix)
{
    const UStringPtr name = MakeUString(std::u16string(keyName) + std::u16string(suffix));
    OnPropertySet(nullptr, name.get(), nullptr);
}

void QuellarTV::ShowUpdateNotice(int32_t id, InterfaceView* payload)
{
    // UpdateRequired shows its box each time, while the other two notices appear only if no notice
    // has been shown yet. A required update closes the application whatever the answer; a mere
    // offer closes it only on yes.
    const bool required = id == AppEvent::UpdateRequired || id == AppEvent::UpdateRequiredAgain;
    if (updateNoticeShown_ && id != AppEvent::UpdateRequired)
        return;
    // Set before the box opens, so an offer that arrives while the user is still deciding does not
    // bring up another.
    updateNoticeShown_ = true;
    const auto fill = [](const char* key) {
        return MakeUString(ReplaceAll(std::u16string(TextOf(Translated(key).get())), u"%application%", u"Quellar TV"));
    };
    const UStringPtr title = fill(required ? "UpdateRequired" : "UpdateProposal");
    const UStringPtr text = fill(required ? "UpdateRequiredText" : "UpdateProposalText");
    if (ShowMessage(title.get(), text.get(), MessageBoxInterface::kYesNo, 2) == MessageBoxInterface::kAnswerYes) {
        OpenDocument(QueryAs<QuellarUString>(payload).get());
        SendEvent(AppEvent::Close);
    } else if (required) {
        SendEvent(AppEvent::Close);
    }
}

void QuellarTV::OpenDocument(QuellarUString* url)
{
    // The factory opens web pages only; anything else a reply or a skin names is refused there.
    if (const auto dialogs = Create<SysDialogFactoryInterface>(); dialogs && url)
        dialogs->OpenDocument(url);
}

// The page is asked first, and an answer other than 1 is final. Branches below that do not return,
// such as the web link, minimize and full screen clicks, also reach the property store at the end;
// those that return 0 do not.
ResultCode QuellarTV::OnPropertySet(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    if (const auto page = CurrentPage()) {
        const ResultCode answer = page->OnClick(sender, name, value);
        if (answer != 1)
            return answer;
    }
    const std::u16string_view text = TextOf(name);
    // The page bar's tabs show over every page, and the skin turns to the tab's page as soon as
    // one is pressed: where the page does not take them itself (playback, films, dialogs), the
    // application follows, so that the page shown is the one that runs. Leaving playback stops
    // its picture.
    if (BrowserPage::OnTabSeal(*this, currentScreen_, text, PropertyToInt(value, 0)))
        return 0;
    // Prefix and suffix take six characters each, so a text of at least twelve keeps the length
    // computed for substr from falling below zero. From "goweb:abc.click", 15 long, the three
    // characters "abc" are left.
    if (text.size() >= kGoWebPrefix.size() + kClickSuffix.size() && text.starts_with(kGoWebPrefix)
        && text.ends_with(kClickSuffix)) {
        const UStringPtr url = MakeUString(
            text.substr(kGoWebPrefix.size(), text.size() - kGoWebPrefix.size() - kClickSuffix.size()));
        OpenDocument(url.get());
    } else if (text == u"button_ontop.seal") {
        return properties_ ? properties_->SetProperty(sender, name, value) : 0;
    } else if (text == u"close.click" || text == u"button-exit.click") {
        SendEvent(AppEvent::Close);
        return 0;
    } else if (text == u"minimize.click") {
        if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
            windowHost->ShowDesktop();
    } else if (text == u"button_fullscreen.click") {
        SendEvent(AppEvent::ToggleFullscreen);
    } else if (text == u"button-list.click" || text == u"button-matrix.click") {
        // The page bar's List and Grid, where the page does not take them itself.
        SwitchScreen(text == u"button-list.click" ? TVScreen::List : TVScreen::Matrix, 0, 1);
        return 0;
    } else if (text == u"button_help.click") {
        ShowMessage(Translated("Information").get(), Translated("HelpText").get(), 0, 0);
        // A tap gave the button the key focus, whose lit look would outlast the box: the focus
        // goes back to the page's own tab, where the page put it when it was shown.
        BrowserPage::FocusOwnTab(*this, currentScreen_);
        return 0;
    } else {
        static constexpr std::u16string_view kSpeedSeals[] = {
            u"button_speed_slow.seal", u"button_speed_med.seal", u"button_speed_fast.seal"};
        for (int32_t grade = 0; grade < 3; ++grade) {
            if (text != kSpeedSeals[grade])
                continue;
            const auto on = QueryAs<QuellarInt>(value);
            // Only switching on a seal of another grade changes anything; pressing the current one
            // or switching one off skips the reload.
            if (on && on->Get() != 0 && grade != CurrentSpeedGrade()) {
                SetPropertyInt(MakeUString(u"manual-speed").get(), grade, 1);
                // The device class learns the grade before the reload, so work started by the
                // reload already finds the new speed.
                if (deviceClass_)
                    deviceClass_->SetManualSpeed(grade);
                ReloadContent();
                SendEvent(AppEvent::SpeedChanged);
            }
            // Runs even when nothing changed, as the pressed seal may have altered its own state.
            // With grade 1 in force the three seals go back to 0, 1, 0.
            UpdateSpeedSeals();
            return 0;
        }
    }
    return properties_ ? properties_->SetProperty(sender, name, value) : 0;
}

int32_t QuellarTV::CurrentSpeedGrade()
{
    // Without a device class the grade is -1, which matches no seal, so UpdateSpeedSeals turns the
    // three off.
    return deviceClass_ ? deviceClass_->GetSpeedGrade(deviceClass_->GetDeviceClass(nullptr)) : -1;
}

void QuellarTV::UpdateSpeedSeals()
{
    const int32_t grade = CurrentSpeedGrade();
    static constexpr const char16_t* kSeals[] = {
        u"button_speed_slow.seal", u"button_speed_med.seal", u"button_speed_fast.seal"};
    // Writes to the store directly; through OnPropertySet each seal would come back to the speed
    // branch that calls this method.
    for (int32_t seal = 0; seal < 3; ++seal)
        SetPropertyInt(MakeUString(kSeals[seal]).get(), grade == seal ? 1 : 0, 1);
}

// A token is current only if its number equals the latest one given out in that slot. An index out
// of range or a token that is not an integer counts as outdated.
bool QuellarTV::IsTokenCurrent(InterfaceView* token, int32_t index)
{
    const auto value = QueryAs<QuellarInt>(token);
    return index >= 0 && index < static_cast<int32_t>(requestTokens_.size()) && value
        && value->Get() == requestTokens_[index];
}

int32_t QuellarTV::IsCurrentRequest(InterfaceView* token, int32_t index) { return IsTokenCurrent(token, index) ? 1 : 0; }

// Gives out a token and thereby outdates the earlier ones in that slot. On a bad index or a failed
// creation the result is null and the counter is untouched, so the request before it stays
// current.
QuellarPtr<>& QuellarTV::NewRequestToken(QuellarPtr<>& out, int32_t notifyDeviceClass, int32_t index)
{
    out = nullptr;
    if (index < 0 || index >= static_cast<int32_t>(requestTokens_.size()))
        return out;
    const auto token = Create<QuellarInt>();
    if (!token)
        return out;
    // With the counter at 4 the new token is 5, and a late answer carrying 4 no longer passes
    // IsTokenCurrent.
    token->Set(++requestTokens_[index]);
    if (notifyDeviceClass && deviceClass_)
        deviceClass_->SetToken(token.get());
    out = QuellarPtr<>(token.get());
    return out;
}

ResultCode QuellarTV::ReloadContent()
{
    // The list holds its own copies of the pointers, so both models live through the loop. They
    // are reset before the event goes out, so pages react to models already cleared.
    for (const QuellarPtr<EventSinkInterface>& model : {contentModel_, secondModel_}) {
        if (model)
            TVBrowserModel::Of(model.get())->Reset(true);
    }
    SendEvent(AppEvent::ContentReloaded);
    return 0;
}

int32_t QuellarTV::FireOnStart()
{
    if (onStartFired_)
        return 0;
    // A non-zero answer leaves the flag clear, so a later call tries again. Only the call that
    // succeeds returns 1.
    if (OnPropertySet(nullptr, MakeUString(u"on-start.click").get(), nullptr) != 0)
        return 0;
    onStartFired_ = true;
    return 1;
}

} // namespace quellar
