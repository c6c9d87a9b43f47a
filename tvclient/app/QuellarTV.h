#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/arith/Ticks.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/control/PanelInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "kernel/value/BoxedValues.h"
#include "services/platform/ConsoleStatusInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/app/PageBarFocus.h"
#include "tvclient/app/TVPageView.h"
#include "tvclient/service/LoginPacing.h"
#include "tvclient/service/QuellarTVHost.h"
#include "ui/application/MobileApplicationBase.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/PropertyManagerInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quellar {

class DialogsPage;
class TVBrowserModel;
class ImageSurfaceInterface;
class TVClassInterface;

// Interface 1142: whether the pointer moved lately, for controls that keep animating after a drag.
class PointerActivityInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1142;

    // 1 when the pointer moved less than `withinMs` ago (350 ms when not positive) and, when
    // `alsoWithinMs` is positive, less than that ago too.
    virtual int32_t IsPointerActive(int32_t withinMs, int32_t alsoWithinMs) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~PointerActivityInterface() = default;
};

// The TV client's application object. The window host starts it, hands it input, events and
// timer ticks on the user-interface thread, and lets it paint the back buffer. It loads the skin on
// its worker "QuellarTV Helper", then makes the pages and shows the one used last; it is the top
// host of the skin's controls, keeps the application's property store and turns keys into the
// skin's key names. Everything runs on the user-interface thread except the worker's jobs and
// IsPointerActive; the job queue, the pointer stopwatch and the skin job's results are guarded by
// the object's lock.
class QuellarTV final
    : public MobileApplicationBase
    , public QuellarTVHost
    , public ControlHostInterface
    , public PointerActivityInterface
    , public ControlNotifierInterface
    , public ConsoleStatusInterface
    , public ClassInfoView<"QuellarTV", MobileApplicationInterface::kId>
    , private ThreadClient {
public:
    // The left soft key's command while the user is not logged in, and the timer that brings a
    // paused login back.
    static constexpr int32_t kLoginRetryCommand = 810;
    static constexpr int32_t kLoginDueCommand = 807;

    QuellarTV();
    ~QuellarTV() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The window host's operations (both copies of the application interface land here).
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode Initialize(QuellarUString* settingsURL, QuellarUString* commandLine, InterfaceView* playerSettings,
        int32_t flag) override;
    ResultCode Start() override;
    ResultCode Uninitialize() override;
    ResultCode HandleCommandLine(QuellarUString* text) override;
    // The pages' and models' status lines go to the window host's terminal, when it has one.
    ResultCode Report(const QuellarUString* line) override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, intptr_t third) override;
    Rect* GetPageRect(Rect* out) override;
    int32_t Reserved9() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    int32_t SetScreenSize(CanvasInterface* canvas, int32_t width, int32_t height, int32_t a, int32_t b,
        int32_t c) override;
    int32_t SetScreenRect(CanvasInterface* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t a, int32_t b, int32_t c) override;
    ResultCode PaintScreen(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t originX,
        int32_t originY, Rect* out) override;
    // The page's Update, then the main panel's pending repaint.
    ResultCode OnRefresh() override;
    ResultCode OnGesture(int32_t x, int32_t y) override;
    ResultCode SetHost(ApplicationHostInterface* host) override;
    ResultCode Reserved17() override;

    // The pages' and models' operations.
    int32_t GetPropertyInt(QuellarUString* name, int32_t defaultValue) override;
    int32_t PropertyToInt(InterfaceView* value, int32_t defaultValue) override;
    ResultCode SetPropertyInt(QuellarUString* name, int32_t value, int32_t store) override;
    UStringPtr& GetPropertyString(UStringPtr& out, QuellarUString* name) override;
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value, int32_t store) override;
    ResultCode SetPropertyString(InterfaceView* sender, const char16_t* name, QuellarUString* value,
        int32_t store) override;
    int32_t FindLocationIndex(QuellarSmartArray* rows, QuellarUString* id) override;
    ResultCode SetPlaybackModel(InterfaceView* model) override;
    ResultCode SwitchScreen(int32_t screen, int32_t push, int32_t clear) override;
    ResultCode GoBack() override;
    int32_t FireOnStart() override;
    ResultCode SetTitle(QuellarUString* text) override;
    ResultCode SetRedrawMode(int32_t mode) override;
    ResultCode SetFullscreen(int32_t on) override;
    ResultCode PostDelayed(InterfaceView* event, int32_t milliseconds) override;
    int32_t FindCurrentProgramme(QuellarSmartArray* days, int32_t* dayIndex) override;
    QuellarPtr<>& GetPropertyManager(QuellarPtr<>& out) override;
    QuellarPtr<>& GetSavedLocationObject(QuellarPtr<>& out, QuellarUString* propertyName) override;
    UStringPtr& GetSavedLocationURLs(UStringPtr& out) override;
    ResultCode ShowChannelHeader(InterfaceView* row, InterfaceView* model) override;
    ResultCode ShowSavedChannel(InterfaceView* model) override;
    int32_t HasProperty(QuellarUString* name) override;
    ResultCode Reserved40() override;
    ResultCode SetEnabledProperty(const char16_t* name, int32_t enabled) override;
    ResultCode InvalidateAll() override;
    ResultCode CompressMemory(int32_t dropBlank) override;
    ResultCode UpdateCursor() override;
    int32_t GetStartFlag() override { return startFlag_; }
    int32_t IsForeground() override { return active_ ? 1 : 0; }
    int32_t IsCurrentRequest(InterfaceView* token, int32_t index) override;
    QuellarPtr<>& NewRequestToken(QuellarPtr<>& out, int32_t notifyDeviceClass, int32_t index) override;
    ResultCode SaveSettings() override;
    ResultCode ReloadContent() override;
    QuellarPtr<>& GetControlServices(QuellarPtr<>& out) override;
    int32_t ShowMessage(QuellarUString* title, QuellarUString* text, int32_t buttons, int32_t icon) override;
    ResultCode PlayLocation(ContentLocationInterface* location, InterfaceView* handler, InterfaceView* model,
        int32_t index) override;
    ResultCode ResetItems(InterfaceView* model) override;
    QuellarPtr<>& BuildSkin(QuellarPtr<>& out, XMLTagInterface* view, BankInterface* pictures,
        BankInterface* defines) override;
    ResultCode Reserved56() override { return 0; }
    ResultCode Reserved57() override { return 0; }

    // The event sink: events the delegate brings to the user-interface thread.
    ResultCode HandleEvent(InterfaceView* event) override;
    // After every event, input, timer tick and screen change.
    ResultCode Refresh() override;

    // The host of the skin's main control.
    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override;
    // A property a control sets on the application: the clicks.
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode RefreshRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ChildGeometryChanged(ControlInterface*) override { return 0; }
    ResultCode ForwardToRoot(ControlInterface*) override { return 0; }
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;

    int32_t IsPointerActive(int32_t withinMs, int32_t alsoWithinMs) override;

    // Timer 0 is the host's 30 ms frame timer, timer 1 its 100 ms tick timer.
    void OnFirstListener(int32_t timer) override { StartTimer(timer); }
    void OnNoListener(int32_t timer) override { StopTimer(timer); }
    void StartTimer(int32_t timer);
    void StopTimer(int32_t timer);

    // The page of a screen, null for a screen without one. Event 769 makes the six pages; a page
    // given here replaces the one of its screen.
    QuellarPtr<TVPageView> ScreenView(int32_t screen) const;
    void SetPageView(int32_t screen, TVPageView* page);
    int32_t currentScreen() const { return currentScreen_; }
    size_t historyDepth() const { return history_.size(); }
    bool frozen() const { return frozen_; }

    // The skin's scale and defines are chosen for this screen.
    ResultCode QueueJob(int32_t job);

    // The picture shown while the skin loads; null when none was found.
    ImageSurfaceInterface* blankPicture() const { return blankPicture_.get(); }
    QuellarUString* skinPath() const { return skinPath_.get(); }

private:
    static constexpr int32_t kJobLoadSkin = 1;

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    // Start-up and shutdown.
    void FindSkinDocument();
    QuellarPtr<ImageSurfaceInterface> LoadPicture(std::u16string_view url);
    void SetupSoftKeys();
    QuellarPtr<> MakeSoftKeyMenu(bool offerLogin);
    void LoadTranslations();
    void LoadSkinJob();
    void ChooseSkinScale(MobileSkinSettingsInterface& settings, const Rect& screen);
    void OnSkinLoaded();
    void MakeModels(MobileSkinInterface& skin);
    QuellarPtr<EventSinkInterface> MakeModel(int32_t mode, int32_t index, const int32_t sizes[4], bool grouped,
        MobileSkinInterface& skin);
    void ReleaseModels();
    void MakePages(MobileSkinInterface& skin);
    void RestoreSavedPage();
    void ReleasePages();
    void ReleaseSkin();
    void DumpStatistics();

    // Events, keys and clicks.
    void SendEvent(int32_t id, InterfaceView* parameter = nullptr, intptr_t third = 0);
    void SendKeyPair(int32_t id);
    void PostCommand(int32_t id, InterfaceView* payload, int32_t delayMs);
    void HandleApplicationEvent(int32_t id, InterfaceView* parameter, intptr_t third, bool pressed);
    bool DeliverKeyToFocus(int32_t code, bool pressed);
    void FinishKeyEvent(const char16_t* keyName, bool pressed, bool click, bool ask);
    void ReleaseAllKeys();
    void PostKeyProperty(const char16_t* keyName, std::u16string_view suffix);
    void ShowUpdateNotice(int32_t id, InterfaceView* payload);

    // The login the service asks for, paced by `loginPacing_` (QuellarTVLogin.cpp).
    void OnLoginWanted(InterfaceView* loginUrl);
    void StartLogin();
    void OnLoginAnswered();
    void OnLoginRetry();
    void OnLoginDue();
    void OfferLogin(bool offer);
    void ShowServiceStatus(InterfaceView* statusText);
    void ShowServiceTrouble(QuellarUString* text);
    int64_t CataloguesDelivered();
    void OpenDocument(QuellarUString* url);
    ResultCode OnPropertySet(InterfaceView* sender, QuellarUString* name, InterfaceView* value);
    void UpdateSpeedSeals();
    int32_t CurrentSpeedGrade();
    void OnIdleTick();
    void NoteActivity();
    bool IsTokenCurrent(InterfaceView* token, int32_t index);

    // Input, painting and the window.
    // Sets a property through the store or the click handling, from a constant name.
    ResultCode SetNamedProperty(const char16_t* name, InterfaceView* value, bool store);
    void SetFullscreenState();
    void PrepareBackground();
    void UpdateAnimationTimers();
    void SetLandscapeProperty(const char16_t* name);

    QuellarPtr<TVPageView> CurrentPage() const { return ScreenView(currentScreen_); }
    // The row of the content model whose location has the id the property holds.
    QuellarPtr<ContentLocationInterface> SavedLocation(QuellarUString* propertyName);

    QuellarPtr<QuellarUString> settingsUrl_;
    int32_t startFlag_ = 0;
    QuellarPtr<MobilePlayerSettingsInterface> playerSettings_;
    QuellarPtr<PropertyManagerInterface> properties_;
    QuellarPtr<QuellarUString> postPropertiesKey_;
    QuellarPtr<QuellarInt> intHolder_;
    std::array<int32_t, 2> requestTokens_{};
    std::deque<int32_t> jobQueue_;
    // The screen the skin is made for, taken when its job is queued: the host may lay the window
    // out again while the worker loads.
    Rect skinScreen_{};
    QuellarPtr<SimpleThreadOnThread> helperThread_;
    QuellarPtr<MobileSkinSettingsInterface> skinSettings_;
    QuellarPtr<MobileSkinInterface> skin_;
    QuellarPtr<QuellarUString> skinError_;
    QuellarPtr<QuellarUString> skinPath_;
    QuellarPtr<BankInterface> styleBank_;
    QuellarPtr<ControlInterface> mainControl_;
    QuellarPtr<PanelInterface> mainPanel_;
    QuellarPtr<ImageSurfaceInterface> blankPicture_;
    QuellarPtr<ImageSurfaceInterface> backgroundImage_;
    QuellarPtr<MobilePreviewManagerInterface> previewManager_;
    QuellarPtr<ControlServicesInterface> controlServices_;
    QuellarPtr<TVClassInterface> deviceClass_;
    // The catalogue's model and the video-on-demand one, held by their main views.
    QuellarPtr<EventSinkInterface> contentModel_;
    QuellarPtr<EventSinkInterface> secondModel_;
    // Indexed by screen number.
    std::array<QuellarPtr<TVPageView>, 8> pages_;
    QuellarPtr<DialogsPage> dialogs_;
    int32_t currentScreen_ = TVScreen::Starting;
    std::vector<int32_t> history_;
    bool bigMemory_ = false;
    bool softKeysMade_ = false;
    bool fullscreen_ = false;
    bool active_ = true;
    bool landscape_ = false;
    Ticks freezeTimeout_ = 300 * kTicksPerSecond;
    bool frozen_ = false;
    Ticks focusLostTime_ = NoMediaTime;
    Stopwatch activity_;
    bool updateNoticeShown_ = false;
    // The skin could not be loaded: the run ends as failed.
    bool skinFailed_ = false;
    // Saves run on the login's worker too.
    std::atomic<bool> settingsSaveFailed_ {false};
    LoginPacing loginPacing_;
    // A timer brings the paused login back; the catalogue count when it was set.
    bool loginDuePending_ = false;
    int64_t loginDueCatalogues_ = 0;
    // The soft keys offer "Log in" while the user is not logged in.
    bool loginOffered_ = false;
    // What the status line says about the service; empty when nothing.
    std::u16string serviceTrouble_;
    QuellarPtr<> softKeyMenus_[2];
    bool onStartFired_ = false;
    // Key names whose ".pressed" went out, and those that repeated; compared by address.
    std::vector<const char16_t*> pressedKeys_;
    std::vector<const char16_t*> heldKeys_;
    PageBarFocus pageBar_{[this](bool onBar) {
        SetNamedProperty(u"page-bar-focus.state", MakeUString(onBar ? u"on" : u"off").get(), false);
    }};
    // Painting.
    Rect backgroundArea_{};
    bool backgroundDirty_ = true;
    int32_t backgroundMode_ = 0;
    QuellarPtr<ImageSurfaceInterface> preparedBackground_;
    // Input: the last press, for the double click.
    QuellarPtr<ControlInterface> lastPressTarget_;
    Ticks lastPressTime_ = 0;
    Stopwatch pointerActivity_;
    std::array<bool, 2> timerRequested_{};
    Stopwatch animation_;
    Stopwatch report_;
};

} // namespace quellar
