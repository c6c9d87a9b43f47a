/*
 * Runs the TV client from start to end: it loads the settings, finds and loads the skin, makes the
 * models and pages, and takes them down again. Initialize does what needs no skin and queues one
 * job; the helper thread loads the skin in LoadSkinJob and tells the delegate, and OnSkinLoaded
 * then builds the models, the pages and the first screen. The skin, its error, the job queue and
 * the screen rectangle pass between the two threads under the object lock. Uninitialize cuts the
 * event sources first and lets go of pages and skin after the settings are saved.
 */
#include "tvclient/app/QuellarTV.h"

#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/InternationalizerInterface.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "kernel/thread/ReleaseLater.h"
#include "mediaproc/preview/PreviewInterfaces.h"
#include "services/PictureCodecInterfaces.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "services/platform/DecoderCorrectorInterface.h"
#include "services/platform/DialogInterfaces.h"
#include "services/platform/DisplayInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/app/SkinScale.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/DialogsPage.h"
#include "tvclient/pages/ListPage.h"
#include "tvclient/pages/MainPage.h"
#include "tvclient/pages/MatrixPage.h"
#include "tvclient/pages/PlaybackPage.h"
#include "tvclient/pages/VodPage.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <string>
#include <utility>

namespace quellar {

namespace {

// Memory that lets the client keep the on-screen browser and skip flushing its caches.
constexpr int32_t kBigMemoryBytes = 27'516'928;
constexpr uint32_t kSkinBaseColour = 0xFF0062AA;
// Tells the delegate that the skin load is over, whether or not it gave a skin; OnSkinLoaded finds
// out which.
constexpr int32_t kEventSkinLoaded = 769;
constexpr InterfaceId kDialogControlId = 645;
// The base of the skin's short-side test: phone screens up to VGA.
constexpr int32_t kMobileScreenSide = 640;

// The value counts in 1/256, as the skin scale does: 256 is 1.0 and 384 is 1.5.
std::u16string Fixed8(int32_t value)
{
    UStringPtr text;
    if (const auto converter = Create<ToStringConverterInterface>())
        converter->Fixed8Text(text, &value);
    return std::u16string(TextOf(text.get()));
}

} // namespace

// The interface bases get the same reference block, so a reference taken through one of them
// counts for the whole object.
QuellarTV::QuellarTV()
    : QuellarTVHost(ownRefBlock())
    , ControlHostInterface(ownRefBlock())
    , PointerActivityInterface(ownRefBlock())
    , ControlNotifierInterface(ownRefBlock())
    , ConsoleStatusInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , properties_(Create<PropertyManagerInterface>())
    , postPropertiesKey_(MakeUString(u"postProperties"))
    , intHolder_(Create<QuellarInt>())
{
    if (QuellarServices* services = ProcessServices())
        bigMemory_ = services->GetAvailablePhysical() >= kBigMemoryBytes;
    activity_.Start();
    pointerActivity_.Start();
    animation_.Start();
    report_.Start();
    requestTokens_[0] = 1;
    deviceClass_ = Create<TVClassInterface>();
    if (deviceClass_) {
        auto token = Create<QuellarInt>();
        if (token) {
            token->Set(1);
            deviceClass_->SetToken(token.get());
        }
    }
}

QuellarTV::~QuellarTV()
{
    // Normally gone since Uninitialize; when not, the last reference may be going on the worker.
    if (helperThread_ && !ReleaseLater(std::move(helperThread_)))
        helperThread_ = nullptr;
}

// Each base has its own address inside the object, so an answer is cast to the exact base asked
// for. Some ids share a view: InputTargetInterface gets the QuellarTVHost one and
// PropertyHostInterface the ControlHostInterface one. An id not listed is tried as class info
// before it goes to the application base.
InterfaceView* QuellarTV::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case InputTargetInterface::kId:
    case QuellarTVHost::kId:
        return static_cast<QuellarTVHost*>(this);
    case PropertyHostInterface::kId:
    case ControlHostInterface::kId:
        return static_cast<ControlHostInterface*>(this);
    case PointerActivityInterface::kId:
        return static_cast<PointerActivityInterface*>(this);
    case ControlNotifierInterface::kId:
        return static_cast<ControlNotifierInterface*>(this);
    case ConsoleStatusInterface::kId:
        return static_cast<ConsoleStatusInterface*>(this);
    default:
        if (InterfaceView* view = AnswerClassInfo(id))
            return view;
        return MobileApplicationBase::QueryInterface(id);
    }
}

// The settings are loaded before the skin is looked for, since they give the candidates, and the
// translations before the check for a skin, since the message for a missing one has a translated
// title. A start without a skin document ends before any handler, thread or job is set up.
ResultCode QuellarTV::Initialize(QuellarUString* settingsURL, QuellarUString*, InterfaceView* hostSettings,
    int32_t flag)
{
    startFlag_ = flag;
    settingsUrl_ = QuellarPtr<QuellarUString>(settingsURL);
    if (CreateIfEmpty(playerSettings_)) {
        if (const auto moduleSettings = Create<ModuleSettingsInterface>())
            playerSettings_->SetModuleSettings(moduleSettings.get());
        if (const auto given = QueryAs<MobilePlayerSettingsInterface>(hostSettings))
            playerSettings_->CopyFrom(given.get());
    }
    UpdateCursor();
    AppLog(u"Loading Settings... " + std::u16string(TextOf(settingsURL)));
    if (playerSettings_ && settingsURL)
        playerSettings_->Load(settingsURL);
    AppLog(u"Starting Player...");
    if (playerSettings_ && properties_) {
        playerSettings_->CopyTo(properties_.get());
        playerSettings_->AttachHost(properties_.get());
    }
    AppLog(u"Loading Blank...");
    FindSkinDocument();
    SetupSoftKeys();
    if (const auto corrector = Create<DShowDecoderTypeCorrectorInterface>())
        corrector->SetWindowName(MakeUString(u"Quellar TV").get());
    AppLog(u"Loading language...");
    LoadTranslations();
    if (!skinPath_) {
        // Without a skin document nothing can ever be shown: the user is told, and the host ends
        // the program at once instead of showing an empty window until it is closed.
        AppLog(u"No skin document found");
        UStringPtr title;
        Translate(title, "SkinLoadError");
        ShowMessage(title.get(), MakeUString(u"No skin document found").get(), 0, 0);
        return Result::Failed;
    }
    const QuellarPtr<EventSinkInterface> delegate = eventDelegate();
    if (eventManager())
        eventManager()->SetHandler(delegate.get(), 0, nullptr);
    if (CreateIfEmpty(previewManager_))
        previewManager_->SetEventTarget(delegate.get());
    if (CreateIfEmpty(controlServices_)) {
        controlServices_->SetHandler(delegate.get());
        controlServices_->SetNotifier(static_cast<ControlNotifierInterface*>(this));
    }
    if (CreateIfEmpty(helperThread_))
        helperThread_->Start(static_cast<ThreadClient*>(this), "QuellarTV Helper");
    QueueJob(kJobLoadSkin);
    if (QuellarServices* services = ProcessServices())
        services->RegisterIdleHandler(static_cast<IdleHandlerInterface*>(this));
    return 0;
}

// Takes the first candidate that opens; the stream serves only as a test and is let go at once.
// skinPath_ stays empty when none opens, which Initialize treats as a failed start.
void QuellarTV::FindSkinDocument()
{
    QuellarPtr<QuellarSmartArray> candidates;
    if (!playerSettings_ || !fileSystem() || !playerSettings_->GetSkinCandidates(candidates))
        return;
    for (int32_t i = 0; i < candidates->Count() && !skinPath_; ++i) {
        QuellarPtr<> entry;
        candidates->GetAt(entry, i);
        const auto path = QueryAs<QuellarUString>(entry);
        QuellarPtr<ReadStreamInterface> stream;
        if (!path || !fileSystem()->Open(stream, path.get(), 0))
            continue;
        skinPath_ = path;
        // The blank picture sits beside the document, in its folder or archive.
        const std::u16string_view text = TextOf(path.get());
        // The folder keeps its separator: in "skins/tv.xml" the cut is at 5 and the folder is the
        // first 6 characters, which gives "skins/blank.jpg". A path with no separator gives an
        // empty folder and the bare name. The view points into the string that path holds.
        const size_t cut = text.find_last_of(u"/\\:");
        const std::u16string_view folder = text.substr(0, cut == std::u16string_view::npos ? 0 : cut + 1);
        for (const char16_t* name : {u"blank.jpg", u"blank.png"}) {
            if (!blankPicture_)
                blankPicture_ = LoadPicture(std::u16string(folder) + name);
        }
    }
}

QuellarPtr<ImageSurfaceInterface> QuellarTV::LoadPicture(std::u16string_view url)
{
    const auto decoders = Create<PictureDecoderManagerInterface>();
    const UStringPtr text = MakeUString(url);
    QuellarPtr<ReadStreamInterface> stream;
    QuellarPtr<PictureJob> job;
    QuellarPtr<ImageSurfaceInterface> picture;
    if (!decoders || !fileSystem() || !fileSystem()->Open(stream, text.get(), 0)
        || !decoders->OpenPicture(job, stream.get()) || !job->Decode(picture))
        return nullptr;
    return picture;
}

void QuellarTV::LoadTranslations()
{
    const auto translations = Create<InternationalizerInterface>();
    const auto folders = QueryAs<ApplicationPathInterface>(fileSystem());
    if (!translations || !fileSystem())
        return;
    UStringPtr folder;
    if (folders)
        folders->GetApplicationFolder(folder);
    QuellarPtr<ReadStreamInterface> table;
    // The first table that opens is used, the one directly in the application folder before the
    // one under Apps. The name is joined on as it stands, so the folder's text has to end in a
    // separator.
    for (const char16_t* name : {u"translation.ttb", u"Apps/QuellarTV/Translations/ru/translation.ttb"}) {
        if (!table && folder)
            fileSystem()->Open(table, MakeUString(std::u16string(TextOf(folder.get())) + name).get(), 0);
    }
    translations->Load(0, table.get(), nullptr);
}

// Takes the screen rectangle on the calling thread, so that the job finds it ready and need not
// ask for it. Without a helper thread the job runs right here and is done when the call returns;
// otherwise Wake brings the thread back from kWaitForWake.
ResultCode QuellarTV::QueueJob(int32_t job)
{
    ObjectLock guard(lock());
    jobQueue_.push_back(job);
    skinScreen_ = screenRect();
    if (!helperThread_)
        OnThread(nullptr, kPhaseRunning);
    else
        helperThread_->Wake();
    return 0;
}

// Does one job a call: kAgain has the thread come back until the queue is empty, then kWaitForWake
// leaves it idle until QueueJob wakes it. Jobs leave in the order they came.
int32_t QuellarTV::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kSleep;
    int32_t job = 0;
    {
        // The lock covers only taking the job out, so that on the helper thread a long skin load
        // does not hold up QueueJob or OnSkinLoaded.
        ObjectLock guard(lock());
        if (jobQueue_.empty())
            return kWaitForWake;
        job = jobQueue_.front();
        jobQueue_.pop_front();
    }
    AppLog(u"EQuellarTVHelperJob_" + DecimalText(job));
    if (job == kJobLoadSkin)
        LoadSkinJob();
    return kAgain;
}

// Sets up the skin settings, loads the skin and publishes the outcome. skinSettings_ stays
// afterwards with its colour, defines and scale, which BuildSkin uses for the views it makes
// later.
void QuellarTV::LoadSkinJob()
{
    if (!CreateIfEmpty(skinSettings_))
        return;
    const uint32_t colour = kSkinBaseColour;
    skinSettings_->SetBaseColor(&colour);
    Rect screen{};
    {
        ObjectLock guard(lock());
        screen = skinScreen_;
    }
    // The shorter side decides, so turning the device changes nothing: 480x640 and 640x480 both
    // have 480 and get BASE_MOBILE_SCREEN, while 1080x1920 does not. A side of exactly 640 still
    // gets it.
    const int32_t shortSide = std::min(screen.right - screen.left, screen.bottom - screen.top);
    std::vector<const char16_t*> defines{u"BASE_MOBILE"};
    if (shortSide <= kMobileScreenSide)
        defines.push_back(u"BASE_MOBILE_SCREEN");
    defines.push_back(u"BASE_VERTICAL_GROUND");
    defines.push_back(u"BASE_SLOWTEXTURE");
    if (bigMemory_)
        defines.push_back(u"BASE_OSDBROWSER");
    for (const char16_t* define : defines)
        skinSettings_->AddDefine(MakeUString(define).get());
    ChooseSkinScale(*skinSettings_, screen);

    QuellarPtr<MobileSkinInterface> skin;
    QuellarPtr<QuellarUString> error;
    // The delegate goes over as a plain number, which by itself holds no reference to it. If no
    // skin comes back, the error text is what OnSkinLoaded shows.
    skinSettings_->LoadSkin(skin, skinPath_.get(), playerSettings_.get(), &error,
        reinterpret_cast<intptr_t>(eventDelegate().get()), controlServices_.get(), nullptr, nullptr, nullptr,
        nullptr);
    QuellarPtr<BankInterface> styles;
    if (skin) {
        skin->GetStoredControls(styles);
        AppLog(u"skin loaded ok, stylebank=" + DecimalText(reinterpret_cast<intptr_t>(styles.get())));
    }
    {
        // The three are published in one locked step, so a reader under the lock does not get this
        // load's skin with the error or styles of an earlier one. The event follows once the lock
        // is released and all three are in place.
        ObjectLock guard(lock());
        skin_ = std::move(skin);
        skinError_ = std::move(error);
        styleBank_ = std::move(styles);
    }
    const QuellarPtr<EventSinkInterface> delegate = eventDelegate();
    MediaEventFactoryInterface::EventPtr event;
    if (delegate && eventFactory() && eventFactory()->Command(event, kEventSkinLoaded, nullptr))
        delegate->HandleEvent(event.get());
}

// Sets a scale of 256, which is 1.0, and replaces it only when ComputeSkinScale gives a valid one,
// so the skin does not load with a scale left from before. The dpi passed on is 0 when there is no
// monitor object.
void QuellarTV::ChooseSkinScale(MobileSkinSettingsInterface& settings, const Rect& screen)
{
    const int32_t unit = 256;
    settings.SetScale(&unit);
    int32_t dpi = 0;
    if (const auto monitor = Create<SingleMonitorInterface>())
        dpi = monitor->GetDpi(0);
    const SkinScale scale = ComputeSkinScale(screen.right - screen.left, screen.bottom - screen.top, dpi);
    if (scale.guessedDpi) {
        AppLog(u"SkinSize: unknown dpi, p-size: "
            + DecimalText(std::min(screen.right - screen.left, screen.bottom - screen.top)) + u", dpi set as: "
            + DecimalText(scale.dpi));
    }
    if (!scale.valid)
        return;
    AppLog(u"SkinSize: screen: " + Fixed8(scale.screen) + u" sm (" + Fixed8(scale.iphones) + u" iphones), dpi: "
        + DecimalText(scale.dpi) + u", dpi-based-k: " + Fixed8(scale.dpiK) + u", size-k: " + Fixed8(scale.sizeK)
        + u", k: " + Fixed8(scale.k) + u", arranged-k: " + Fixed8(scale.arranged));
    settings.SetScale(&scale.arranged);
}

// The second half of the start. Models come before pages, which are handed them, and pages before
// RestoreSavedPage, which switches to one of them. A missing skin ends the start early and leaves
// skinFailed_ set, from which Uninitialize makes its result.
void QuellarTV::OnSkinLoaded()
{
    AppLog(u"ESkinLoaded");
    QuellarPtr<MobileSkinInterface> skin;
    QuellarPtr<QuellarUString> error;
    {
        ObjectLock guard(lock());
        skin = skin_;
        error = skinError_;
    }
    UStringPtr deviceId;
    if (const auto system = Create<SystemInfoInterface>())
        system->GetDeviceId(deviceId);
    if (!skin) {
        // Without its skin the client can show nothing and take no input: after saying so it
        // ends, and the run counts as failed, as one without a skin document does.
        AppLog(u"Skin not loaded: " + std::u16string(error ? TextOf(error.get()) : u"no skin"));
        UStringPtr title;
        Translate(title, "SkinLoadError");
        ShowMessage(title.get(), error ? error.get() : title.get(), 0, 0);
        skinFailed_ = true;
        if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
            windowHost->CloseWindow();
        return;
    }
    if (deviceId)
        AppLog(u"DeviceID: " + std::u16string(TextOf(deviceId.get())));
    if (const auto reports = Create<SystemInfoUtilsInterface>()) {
        UStringPtr system;
        UStringPtr application;
        reports->GetSystemText(system, 1);
        reports->GetApplicationText(application, 1);
        AppLog(u"DeviceInfo:\r\n" + std::u16string(TextOf(system.get())) + std::u16string(TextOf(application.get())));
    }
    // Frees the start-up pictures and caches before the models and pages load their own.
    CompressMemory(1);
    blankPicture_ = nullptr;
    if (deviceClass_)
        deviceClass_->GetDeviceClass(nullptr);
    skin->GetStoredControl(mainControl_, u"main");
    mainPanel_ = QueryAs<PanelInterface>(mainControl_);
    if (mainPanel_)
        mainPanel_->SetDirtyTracking(1, nullptr, nullptr, nullptr);
    MakeModels(*skin);
    MakePages(*skin);
    if (mainControl_) {
        mainControl_->SetName(MakeUString(u"main").get());
        mainControl_->SetHost(static_cast<ControlHostInterface*>(this));
        const Rect screen = screenRect();
        mainControl_->SetRect(&screen, 0);
    }
    pageBar_.Attach(mainControl_.get());
    // Initialize filled properties_ before the skin's controls were in place, so the values are
    // announced now that they are.
    if (properties_)
        properties_->NotifyAll();
    RestoreSavedPage();
    UpdateCursor();
    QuellarPtr<BankInterface> values;
    skin->GetStoredControls(values);
    const auto skinValue = [&values](const char16_t* name) {
        QuellarPtr<> value;
        if (values)
            values->Get(value, MakeUString(name).get());
        return value;
    };
    // Whole seconds, under exactly this spelling of the name: "30" becomes 30 * kTicksPerSecond. A
    // skin without it leaves freezeTimeout_ as it was.
    if (const auto timeout = QueryAs<QuellarUString>(skinValue(u"frezeTimeout")))
        freezeTimeout_ = Ticks{UString::ParseInt(timeout->text(), nullptr, nullptr)} * kTicksPerSecond;
    // An unset property reads as 0 and is passed on; only -1 leaves the device class's speed
    // alone.
    const int32_t manualSpeed = GetPropertyInt(MakeUString(u"manual-speed").get(), 0);
    if (manualSpeed != -1 && deviceClass_)
        deviceClass_->SetManualSpeed(manualSpeed);
    UpdateSpeedSeals();
    SetFullscreenState();
    // A dialog control as the main control would want a framed window of its own, which this
    // platform does not give: the skin runs in the one window as any other.
    if (mainControl_ && mainControl_->QueryInterface(kDialogControlId))
        AppLog(u"The main control is a dialog: shown in the application window");
    if (const QuellarPtr<ApplicationHostInterface> windowHost = host()) {
        const Rect screen = screenRect();
        windowHost->PresentRect(&screen, 1);
    }
    SetLandscapeProperty(u"landscape");
    if (skinValue(u"fullscreenActive"))
        SendEvent(258);
    skin->GetStoredImage(backgroundImage_, u"background-image");
    backgroundDirty_ = true;
    {
        // The member and the local reference both have to go before the skin can be freed, and
        // both are gone when the second CompressMemory runs. The member is cleared under the lock
        // because the skin job writes it too.
        ObjectLock guard(lock());
        skin_ = nullptr;
    }
    skin = nullptr;
    CompressMemory(0);
}

void QuellarTV::MakeModels(MobileSkinInterface& skin)
{
    // The pictures the rows show: the sizes the skin's "thumbnail" and "logo" controls prefer.
    int32_t sizes[4] = {};
    // The thumbnail's width and height go to sizes 0 and 1 and the logo's to 2 and 3. A control
    // the skin lacks, or one with no preferred size, leaves its pair at 0.
    for (int32_t i = 0; i < 2; ++i) {
        QuellarPtr<ControlInterface> control;
        Size size{};
        if (skin.GetStoredControl(control, i == 0 ? u"thumbnail" : u"logo") && control->GetPrefSize(&size)) {
            sizes[2 * i] = size.width;
            sizes[2 * i + 1] = size.height;
        }
    }
    contentModel_ = MakeModel(TVBrowserModel::kTVMode, 0, sizes, false, skin);
    secondModel_ = MakeModel(TVBrowserModel::kSecondMode, 1, sizes, true, skin);
}

// The index picks the location class from the class table: 0 gives ContentLocationTV2 and 1 gives
// ContentLocationTV3. The model gets its event target and application before its location and the
// skin's pictures. The caller holds it through the returned pointer.
QuellarPtr<EventSinkInterface> QuellarTV::MakeModel(int32_t mode, int32_t index, const int32_t sizes[4],
    bool grouped, MobileSkinInterface& skin)
{
    const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, index);
    // The catalogue's model is made even without its location; the second one only with its own.
    if (!location && index != 0)
        return nullptr;
    QuellarPtr<EventSinkInterface> held = TVBrowserModel::Make(mode);
    if (!held)
        return nullptr;
    TVBrowserModel& model = *TVBrowserModel::Of(held.get());
    model.SetEventTarget(eventDelegate().get());
    model.SetApplication(static_cast<QuellarTVHost*>(this));
    model.SetGrouped(grouped);
    if (location) {
        location->SetPictureSizes(sizes[0], sizes[1], sizes[2], sizes[3]);
        model.SetLocation(location.get());
    }
    model.LoadSkinImages(&skin);
    QuellarPtr<> bank;
    GetProperty(bank, nullptr, MakeUString(u"set-bank").get());
    model.SetSkinBank(QueryAs<BankInterface>(bank).get());
    return held;
}

// Clears each model's links back to the application before letting it go, since a page may still
// refer to the model: Uninitialize releases the pages after the models.
void QuellarTV::ReleaseModels()
{
    for (QuellarPtr<EventSinkInterface>* held : {&contentModel_, &secondModel_}) {
        if (!*held)
            continue;
        TVBrowserModel::Of(held->get())->SetApplication(nullptr);
        TVBrowserModel::Of(held->get())->SetEventTarget(nullptr);
        *held = nullptr;
    }
}

// The video-on-demand page is one object with two users, its slot in pages_ and the main page. The
// dialogs page too is held in its slot and in dialogs_, so ReleasePages has to drop both.
void QuellarTV::MakePages(MobileSkinInterface& skin)
{
    const QuellarPtr<EventSinkInterface> delegate = eventDelegate();
    dialogs_ = QuellarPtr<DialogsPage>(new DialogsPage);
    // The main page shows the video-on-demand page inside itself for a catalogue link.
    const QuellarPtr<TVPageView> vod(new VodPage);
    auto* mainPage = new MainPage;
    const QuellarPtr<TVPageView> main(mainPage);
    mainPage->SetVodPage(vod.get(), [](TVPageView& page, QuellarUString* link, QuellarUString* name) {
        static_cast<VodPage&>(page).SetLink(link, name);
    });
    const std::array<std::pair<int32_t, QuellarPtr<TVPageView>>, 6> made{{
        {TVScreen::Dialogs, QuellarPtr<TVPageView>(dialogs_.get())},
        {TVScreen::Vod, vod},
        {TVScreen::Main, main},
        {TVScreen::List, QuellarPtr<TVPageView>(new ListPage)},
        {TVScreen::Matrix, QuellarPtr<TVPageView>(new MatrixPage)},
        {TVScreen::Playback, QuellarPtr<TVPageView>(new PlaybackPage)},
    }};
    for (const auto& [screen, page] : made) {
        if (!pages_[screen])
            pages_[screen] = page;
        TVPageView& view = *pages_[screen];
        // Only the video-on-demand page works on the second model, which is null when its location
        // could not be made; the other five share the catalogue's.
        view.SetModel(screen == TVScreen::Vod ? secondModel_.get() : contentModel_.get());
        view.SetBrowser(mainPanel_.get());
        view.SetPreviewManager(previewManager_.get());
        if (screen != TVScreen::Vod && screen != TVScreen::Matrix)
            view.SetEventDelegate(delegate.get());
        view.SetHost(static_cast<QuellarTVHost*>(this));
        view.Init(&skin, mainControl_.get());
    }
}

void QuellarTV::RestoreSavedPage()
{
    UStringPtr saved;
    GetPropertyString(saved, MakeUString(u"currentPageSaved").get());
    const std::u16string_view name = TextOf(saved.get());
    // "matrix" and "list" bring back those pages; any other name, or an empty one, opens the main
    // page.
    const int32_t screen = name == u"matrix" ? TVScreen::Matrix : name == u"list" ? TVScreen::List : TVScreen::Main;
    SwitchScreen(screen, 0, 1);
}

ResultCode QuellarTV::Start() { return 0; }

// Event and idle calls are cut off first, so that they do not reach a half-dismantled object. The
// helper thread goes next, ahead of the control services its job uses. The current page is left
// through SwitchScreen while models, skin and settings are still in place.
ResultCode QuellarTV::Uninitialize()
{
    if (eventManager())
        eventManager()->SetHandler(nullptr, 0, nullptr);
    if (QuellarServices* services = ProcessServices())
        services->UnregisterIdleHandler(static_cast<IdleHandlerInterface*>(this));
    AppLog(u"Uninitialization...");
    helperThread_ = nullptr;
    SwitchScreen(TVScreen::None, 0, 1);
    AppLog(u"Saving Settings...");
    // Saving comes first, then the settings are untied from properties_, so that clearing it does
    // not reach them.
    SaveSettings();
    if (playerSettings_)
        playerSettings_->AttachHost(nullptr);
    AppLog(u"Cleaning properties...");
    if (properties_)
        properties_->Clear(0);
    ReleaseModels();
    ReleasePages();
    if (previewManager_)
        previewManager_->SetEventTarget(nullptr);
    ReleaseSkin();
    if (const auto fileSettings = Create<FileSettingsManagerInterface>()) {
        AppLog(u"Flush Settings");
        fileSettings->Flush();
    }
    if (const auto dialogs = Create<QuellarTVDialogFactoryInterface>())
        dialogs->SetMenuHost(nullptr);
    // GetControlServices hands this object out, so others may still hold it: its links back to the
    // application are cleared before the reference is dropped.
    if (controlServices_) {
        controlServices_->SetNotifier(nullptr);
        controlServices_->SetHandler(nullptr);
        controlServices_->UnsubscribeAll();
        controlServices_ = nullptr;
    }
    AppLog(u"Player Stopped");
    return skinFailed_ ? Result::Failed : Result::Ok;
}

// Each page loses its delegate before Uninit, so closing down sends no events through it, and
// keeps its host until Uninit is over.
void QuellarTV::ReleasePages()
{
    for (QuellarPtr<TVPageView>& page : pages_) {
        if (!page)
            continue;
        page->SetEventDelegate(nullptr);
        page->Uninit();
        page->SetHost(nullptr);
        page = nullptr;
    }
    dialogs_ = nullptr;
}

// The page bar holds a part of the main control, so it lets go first; the control then loses its
// link to this object before the reference to it is dropped.
void QuellarTV::ReleaseSkin()
{
    AppLog(u"Releasing Skin...");
    pageBar_.Detach();
    if (mainControl_)
        mainControl_->SetHost(nullptr);
    mainControl_ = nullptr;
    mainPanel_ = nullptr;
    styleBank_ = nullptr;
}

// The file system's and the picture decoders' caches go on any device; one without big memory also
// gives up the settings caches and the models' pictures. A nonzero dropBlank gives up the blank
// picture as well and marks the background dirty. Statistics are dumped before and after, so that
// the two can be compared.
ResultCode QuellarTV::CompressMemory(int32_t dropBlank)
{
    DumpStatistics();
    AppLog(u"Compressing Memory...");
    // The file system has each of its drivers let go of what it keeps open.
    if (const auto caches = QueryAs<CacheReleaseInterface>(fileSystem()))
        caches->ReleaseCaches(0);
    if (dropBlank) {
        blankPicture_ = nullptr;
        backgroundDirty_ = true;
    }
    if (!bigMemory_) {
        AppLog(u"Flush Settings");
        if (const auto fileSettings = Create<FileSettingsManagerInterface>())
            fileSettings->ReleaseCaches(0);
        for (const QuellarPtr<EventSinkInterface>& model : {contentModel_, secondModel_}) {
            if (model)
                TVBrowserModel::Of(model.get())->ReleasePictures();
        }
    }
    if (controlServices_)
        controlServices_->Notify(4);
    if (const auto decoders = Create<PictureDecoderManagerInterface>())
        decoders->ClearCache();
    DumpStatistics();
    AppLog(u"Memory Compressed");
    return 0;
}

void QuellarTV::DumpStatistics()
{
    QuellarServices* services = ProcessServices();
    if (!services)
        return;
    UStringPtr status;
    if (const auto page = CurrentPage())
        page->StatusText(status);
    services->DumpStatistics(status.get());
}

// Without settings or an address for them nothing is saved and the result is 0. The exchange sets
// the flag and gives its old value in one step, so only the first failing save reports, even with
// two threads saving; later ones still return their error.
ResultCode QuellarTV::SaveSettings()
{
    const ResultCode result = playerSettings_ && settingsUrl_ ? playerSettings_->Save(settingsUrl_.get()) : 0;
    // The settings logged why; the user hears of it once a run, not at every save. The session
    // itself stays in memory, so the run goes on logged in.
    if (result < 0 && !settingsSaveFailed_.exchange(true)) {
        const UStringPtr text = Translated("SettingsNotSaved");
        SetPropertyString(nullptr, u"connection-error.text", text.get(), 1);
        Report(text.get());
    }
    return result;
}

int32_t QuellarTV::ShowMessage(QuellarUString* title, QuellarUString* text, int32_t buttons, int32_t icon)
{
    const auto dialogs = Create<SysDialogFactoryInterface>();
    // A box that cannot be shown counts as refused.
    return dialogs ? dialogs->ShowMessageBox(title, text, buttons, icon) : MessageBoxInterface::kAnswerOk;
}

// Builds one view from an XML tag instead of a document, so the path is null. Its look comes from
// the skin loaded at the start, through skinSettings_ and styleBank_; before those settings exist
// the result is null. A failed build gives null too, and its error text is dropped.
QuellarPtr<>& QuellarTV::BuildSkin(QuellarPtr<>& out, XMLTagInterface* view, BankInterface* pictures,
    BankInterface* defines)
{
    out = nullptr;
    if (!skinSettings_)
        return out;
    QuellarPtr<MobileSkinInterface> built;
    QuellarPtr<QuellarUString> error;
    skinSettings_->LoadSkin(built, nullptr, playerSettings_.get(), &error, 0, controlServices_.get(), view, pictures,
        defines, styleBank_.get());
    QuellarPtr<> root;
    if (built)
        built->GetMainPanel(root);
    out = QueryAs<ControlInterface>(root);
    return out;
}

// Slots the host has but this application leaves to the base.
ResultCode QuellarTV::Report(const QuellarUString* line)
{
    // A host that does not answer for the console interface gets no line, and the call still
    // succeeds.
    if (const auto console = QueryAs<ConsoleStatusInterface>(host()))
        console->Report(line);
    return Result::Ok;
}

ResultCode QuellarTV::HandleCommandLine(QuellarUString* text) { return MobileApplicationBase::HandleCommandLine(text); }
int32_t QuellarTV::Reserved9() { return MobileApplicationBase::Reserved9(); }
ResultCode QuellarTV::OnGesture(int32_t x, int32_t y) { return MobileApplicationBase::OnGesture(x, y); }
ResultCode QuellarTV::Reserved17() { return MobileApplicationBase::Reserved17(); }
ResultCode QuellarTV::Reserved40()
{
    if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
        windowHost->Reserved18();
    return 0;
}

ResultCode QuellarTV::SetHost(ApplicationHostInterface* windowHost)
{
    return MobileApplicationBase::SetHost(windowHost);
}

int32_t QuellarTV::SetScreenSize(CanvasInterface* canvas, int32_t width, int32_t height, int32_t a, int32_t b,
    int32_t c)
{
    return MobileApplicationBase::SetScreenSize(canvas, width, height, a, b, c);
}

QuellarPtr<>& QuellarTV::GetControlServices(QuellarPtr<>& out)
{
    out = QuellarPtr<>(controlServices_.get());
    return out;
}

QuellarPtr<>& QuellarTV::GetPropertyManager(QuellarPtr<>& out)
{
    out = QuellarPtr<>(properties_.get());
    return out;
}

ResultCode QuellarTV::PostDelayed(InterfaceView* event, int32_t milliseconds)
{
    return eventManager() ? eventManager()->PostDelayed(event, milliseconds) : Result::Failed;
}

} // namespace quellar
