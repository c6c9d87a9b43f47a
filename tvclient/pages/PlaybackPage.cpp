/*
 * Plays one channel at a time and keeps the on-screen controls in step with its stream. Activate
 * builds the controller chain if there is no player, lays out the video and calls StartPlayback,
 * which looks up the playbackID property among the playable rows and opens the row through
 * OpenRow. The controller's events then reach HandleEvent and the page's delayed commands reach
 * OnEvent; their tokens are checked against one counter per request kind, so taking a new token
 * makes the earlier ones stale. A stream that fails, closes or falls quiet ends in OnOpenFailed or
 * EndQuietStream, which may go back, post a replay or ask the user. Deactivate closes the stream
 * but keeps the chain; Uninit takes the chain apart.
 */
#include "tvclient/pages/PlaybackPage.h"

#include "kernel/control/OSDPanelInterfaces.h"
#include "kernel/lock/OsdTreeLock.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/FixedPoint.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "mediaproc/playback/PlaybackControllerInterfaces.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "services/platform/BacklightInterface.h"
#include "services/platform/DialogInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/InetURLInterface.h"
#include "services/url/URLInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/PlaybackPlugins.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/DeviceInfoText.h"
#include "tvclient/service/QuellarTVHost.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "tvclient/service/StatusLine.h"
#include "ui/interfaces/ContentLocationInterface.h"
#include "ui/interfaces/MobileSkinInterface.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace quellar {

namespace {

// These ids are asked of an event through QueryInterface, and the id it answers to tells
// HandleEvent what kind it is.
constexpr int32_t kOverlayChangedEvent = 438;
constexpr int32_t kOpenedEvent = 435;
constexpr int32_t kOpenFailedEvent = 441;
constexpr int32_t kClosedAtEndEvent = 442;
constexpr int32_t kClosedEvent = 432;
constexpr int32_t kBufferingEndedEvent = 428;
constexpr int32_t kStatusEvent = 439;
constexpr int32_t kIdleTickEvent = 447;
// The application's commands that belong to a shared controller.
constexpr int32_t kSharedPlayerFirstEvent = 799;
// The range includes both ends: OnEvent forwards 799, 800 and 801.
constexpr int32_t kSharedPlayerLastEvent = 801;
// The resizer's view that tells the OSD filter whether a picture counts as large.
constexpr int32_t kLargeFrameQueryId = 416;
// The open failure that asks for the stream to be opened again in place.
constexpr int32_t kRestartCode = -57;

constexpr int32_t kMessageIconWarning = 2;

constexpr int32_t kOpeningFast = 0;
constexpr int32_t kOpeningSlow = 1;
constexpr int32_t kOpeningPlay = 2;

// Measured against the 0x10000 that UpdateLayout uses when the picture is not panned, these two
// are factors of about 1.2 and 0.92.
constexpr int32_t kPanScale1 = 0x13333;
constexpr int32_t kPanScale2 = 0xEB85;

// What the user is told when a stream cannot be opened; the other failures replay silently.
struct OpenFailure {
    // Key of the translated cause, or null when the code has no words of its own.
    const char* messageKey;
    // When true, OnOpenFailed shows the message and stops there, with neither a replay nor a
    // question.
    bool told;
};

// Having a text and being told are separate things. For example -62 gives a text with told set, so
// the user sees it at once, while -64 also gives a text but is replayed silently; its words then
// serve the status line and the question asked when the replays are used up.
OpenFailure FailureOf(int32_t code)
{
    switch (code) {
    case -23:
    case -61:
        return {"OpenErr_CannotConnect", false};
    case -62:
        return {"OpenErr_Server", true};
    case -63:
        return {"OpenErr_Client", true};
    case -64:
        return {"OpenErr_DocNotFound", false};
    case -65:
        return {"OpenErr_NotAuth", true};
    case -66:
        return {"OpenErr_BufferNotFilled", false};
    case -67:
        return {"OpenErr_MaxConnection", false};
    default:
        return {nullptr, false};
    }
}

// The status line of a stream that could not be opened or was lost.
std::u16string PlaybackFault(int32_t eventId, int32_t code, const OpenFailure& failure)
{
    // HandleEvent passes code 0 for a close, so a code is shown only for a failed open.
    if (eventId != kOpenFailedEvent)
        return u"the stream's connection closed";
    std::u16string line = u"the stream could not be opened";
    if (failure.messageKey)
        line += u": " + std::u16string(TextOf(Translated(failure.messageKey).get()));
    return line + u" (" + DecimalText(code) + u")";
}

// What the user is told about a failed open: the cause where it has words, and its code.
std::u16string OpenFailureText(int32_t code, const OpenFailure& failure)
{
    const UStringPtr cause = Translated(failure.messageKey ? failure.messageKey : "StreamNotOpened");
    std::u16string text(TextOf(cause.get()));
    // The closing full stop is dropped because the code follows in brackets and AskToPlayAgain
    // adds its own stop after them: a cause "No answer." with code -61 becomes "No answer (-61)".
    if (!text.empty() && text.back() == u'.')
        text.pop_back();
    return text + u" (" + DecimalText(code) + u")";
}

} // namespace

PlaybackPage::PlaybackPage()
    : TVPageViewBase(u"playback")
    , PlayHandlerInterface(ownRefBlock())
    , lastPosition_(NoMediaTime)
    , strip_(*this)
{
    // NewRequestToken raises a counter before handing it out, so the first token of each kind is
    // kFirstToken + 1.
    requestCounters_.fill(kFirstToken);
    windowParams_.Init();
    keepLitTimer_.Start();
    systemInfo_ = Create<SystemInfoInterface>();
}

// This may be the second run of Uninit, which is why it tests the chain's pointers before using
// them and clears them afterwards.
PlaybackPage::~PlaybackPage() { Uninit(); }

InterfaceView* PlaybackPage::QueryInterface(InterfaceId id)
{
    // The listener is the strip, not the page: whoever asks the page for it talks to strip_
    // directly.
    if (id == BrowserListener::kId)
        return &strip_;
    if (id == PlayHandlerInterface::kId)
        return static_cast<PlayHandlerInterface*>(this);
    return TVPageViewBase::QueryInterface(id);
}

ResultCode PlaybackPage::Init(MobileSkinInterface* skin, ControlInterface* mainControl)
{
    QuellarPtr<ControlInterface> osd;
    // The skin's stored control comes first and the search under the main control is the fallback.
    // If neither has it, osdControl_ stays null, which Activate and Deactivate test for.
    if (skin)
        skin->GetStoredControl(osd, u"video-osd");
    if (!osd && mainControl)
        mainControl->FindByName(osd, MakeUString(u"video-osd").get(), 1);
    osdControl_ = std::move(osd);
    mainControl_ = QuellarPtr<ControlInterface>(mainControl);
    return 0;
}

TVBrowserModel* PlaybackPage::model() const { return TVBrowserModel::FromView(model_.get()); }

QuellarPtr<QuellarSmartArray> PlaybackPage::PlayableRows() const
{
    QuellarPtr<QuellarSmartArray> rows;
    if (TVBrowserModel* owner = model())
        owner->GetRows(rows, true);
    return rows;
}

// Without a host the default is the answer, so callers need no test of their own.
int32_t PlaybackPage::PropertyInt(const char16_t* name, int32_t defaultValue)
{
    return host_ ? host_->GetPropertyInt(MakeUString(name).get(), defaultValue) : defaultValue;
}

UStringPtr PlaybackPage::PropertyText(const char16_t* name)
{
    UStringPtr value;
    if (host_)
        host_->GetPropertyString(value, MakeUString(name).get());
    return value;
}

void PlaybackPage::SetText(const char16_t* name, QuellarUString* value)
{
    if (host_)
        host_->SetPropertyString(nullptr, name, value, 1);
}

void PlaybackPage::SetText(const char16_t* name, const char16_t* value) { SetText(name, MakeUString(value).get()); }

void PlaybackPage::SetInt(const char16_t* name, int32_t value)
{
    if (host_)
        host_->SetPropertyInt(MakeUString(name).get(), value, 1);
}

void PlaybackPage::SetClick(const char16_t* name, InterfaceView* value)
{
    if (host_)
        host_->SetProperty(nullptr, MakeUString(name).get(), value, 0);
}

void PlaybackPage::SetClick(const char16_t* name, const char16_t* value) { SetClick(name, MakeUString(value).get()); }

// Raising the counter is enough to make earlier tokens of the kind stale, so callers that ignore
// the result use this as a cancel. With the counter at 5, a posted command holding 5 stops
// matching as soon as it becomes 6. If the token object cannot be made the counter has still moved
// on.
QuellarPtr<QuellarInt> PlaybackPage::NewRequestToken(PlaybackRequestKind kind)
{
    const int32_t value = ++requestCounters_[static_cast<size_t>(kind)];
    auto token = Create<QuellarInt>();
    if (token)
        token->Set(value);
    return token;
}

// A missing token, or one that is not a QuellarInt, does not count as current.
bool PlaybackPage::IsCurrentToken(InterfaceView* token, PlaybackRequestKind kind) const
{
    const auto value = QueryAs<QuellarInt>(token);
    return value && value->Get() == requestCounters_[static_cast<size_t>(kind)];
}

// Posts nothing, and reports nothing, when the host or the factory is missing or no event could be
// made.
void PlaybackPage::PostCommand(int32_t code, InterfaceView* payload, int32_t delayMs)
{
    const auto factory = Create<MediaEventFactoryInterface>();
    MediaEventFactoryInterface::EventPtr event;
    if (host_ && factory && factory->Command(event, code, payload))
        host_->PostDelayed(event.get(), delayMs);
}

// The order matters. The chain must exist before ApplyVideoRect, which does nothing without a
// player, and UpdateLayout must run before it because it fills the rectangles that are sent.
// StartPlayback comes after both, so the controller knows its window before a stream is opened.
ResultCode PlaybackPage::Activate()
{
    activityTime_ = Now();
    if (host_) {
        host_->UpdateCursor();
        host_->CompressMemory(1);
        host_->SetEnabledProperty(u"button_help.disabled", 0);
    }
    if (TVBrowserModel* owner = model())
        owner->SetLoaderForeground(true);
    if (previewManager_)
        previewManager_->SetInterval(0);
    if (host_)
        host_->SetRedrawMode(0);
    if (!backlight_)
        backlight_ = Create<BacklightControlInterface>();
    // A control that reports a negative level is dropped, so a backlight_ that is not null gave a
    // level of 0 or more at activation.
    if (backlight_ && backlight_->GetLevel() < 0)
        backlight_ = nullptr;
    strip_.Activate();
    // Does nothing while there is no own controller, as on the first activation; BuildChain then
    // installs the filters itself. On later activations this call gives the kept controller its
    // lists again.
    InstallFilters();
    if (osdControl_) {
        // The tree is locked for this change. Deactivate makes the matching call, passing 1 where
        // this one passes 0.
        OsdGuard tree;
        QuellarPtr<ControlHostInterface> osdHost;
        osdControl_->SetLayoutFlag(osdControl_->GetHost(osdHost).get(), 0, 0);
    }
    // The chain outlives Deactivate, so coming back to the page reuses it.
    if (!player_)
        BuildChain();
    if (host_) {
        host_->SetFullscreen(1);
        host_->ResetItems(model_.get());
    }
    UpdateLayout();
    ApplyVideoRect();
    StartPlayback();
    activityTime_ = Now();
    strip_.LoadStep(true);
    if (host_) {
        host_->UpdateCursor();
        strip_.UpdateLoadingState();
    }
    return 0;
}

// Prefers a controller shared by another module and makes its own only when there is none.
// ownPlayer_ is set in the second case alone, so testing it tells the two apart elsewhere: the
// resizer, the filter lists and the status text concern an own controller only. If neither can be
// had, player_ stays null and the rest of the chain is not built.
void PlaybackPage::BuildChain()
{
    // The video window is laid out through its control; only a panel takes the pointer input
    // for the controller.
    if (mainControl_)
        mainControl_->FindByName(videoControl_, MakeUString(u"main-video-window").get(), 1);
    videoPanel_ = QueryAs<PanelInterface>(videoControl_);
    bcsh_ = Create<BCSHControlInterface>();
    sharpness_ = Create<SharpnessControlInterface>();

    QuellarPtr<> shared;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstance(shared, SharedPlayerInterface::kId, 0);
    player_ = QueryAs<QuellarMobilePlayInterface>(shared);
    if (!player_) {
        ownPlayer_ = Create<QuellarMobilePlayInterface>();
        player_ = ownPlayer_;
    }
    if (!player_)
        return;
    // This listener, the input delegate and the links of the OSD filter are set here and taken
    // back in Uninit; a link added here needs its counterpart there.
    player_->SetListener(eventDelegate_.get());
    playerPosition_ = QueryAs<MediaPositionInterface>(player_);

    resizer_ = Create<SmartResizerInterface>();
    if (resizer_)
        resizer_->SetMode(host_ && host_->GetStartFlag() != 0 ? 4 : 3);
    if (ownPlayer_)
        ownPlayer_->SetResizer(resizer_.get());
    if (videoPanel_)
        videoPanel_->SetInputDelegate(QueryAs<InputTargetInterface>(player_).get());

    osdFilter_ = Create<MobileOSDFilterInterface>();
    if (osdFilter_) {
        osdFilter_->SetControl(osdControl_.get());
        osdFilter_->SetResolutionSource(resizer_ ? resizer_->QueryInterface(kLargeFrameQueryId) : nullptr);
        osdWindow_ = QueryAs<OverlayControlInterface>(osdFilter_);
        if (osdWindow_)
            osdWindow_->SetListener(eventDelegate_.get());
        osdFilter_->SetHost(host_ ? QueryAs<PropertyHostInterface>(host_).get() : nullptr);
        player_->SetOSDFilter(osdWindow_.get());
        osdFilter_->SetShowConditions(1, 1);
    }
    InstallFilters();

    // Muting sends 0 and leaves the volume.position property as it is, so the chosen level is
    // kept.
    if (const auto volume = QueryAs<VolumeInterface>(player_))
        volume->SetVolume(IsMuted() ? 0 : PropertyInt(u"volume.position", 0));
}

// Hands the own controller three lists, of which only the video list can hold something, the
// filter of bcsh_; the other two are passed empty. All three arrays are made before the first is
// set, so a failure to make one leaves the controller's present lists untouched.
void PlaybackPage::InstallFilters()
{
    if (!ownPlayer_)
        return;
    auto filters = Create<QuellarSmartArray>();
    auto secondary = Create<QuellarSmartArray>();
    auto post = Create<QuellarSmartArray>();
    if (!filters || !secondary || !post)
        return;
    if (InterfaceView* filter = bcsh_ ? bcsh_->QueryInterface(MediaInterfaceIds::MediaFilterObject) : nullptr)
        filters->Add(filter);
    ownPlayer_->SetSecondaryFilters(secondary.get());
    ownPlayer_->SetPostFilters(post.get());
    ownPlayer_->SetVideoFilters(filters.get());
}

// Takes the video control's rectangle and prepares what ApplyVideoRect will send; the controller
// itself is not called here. The shape decides the rotation: 480 by 800 is upright and gives 1,
// while 800 by 480, or a square, gives 0.
void PlaybackPage::UpdateLayout()
{
    if (!videoControl_)
        return;
    Rect r {};
    videoControl_->GetRect(&r);
    const void* record = ProcessServices() ? ProcessServices()->GetStartupRecord() : nullptr;
    uint32_t window = 0;
    if (record)
        std::memcpy(&window, record, sizeof window);
    windowParams_.flags = window;
    windowParams_.sourceRect = r;
    windowParams_.destinationRect = r;
    viewRect_ = r;
    windowParams_.overlay = nullptr;
    windowParams_.colour = 0xFF000000;
    const bool panned = PropertyInt(u"button-pan.seal", 0) != 0;
    windowParams_.scale1 = panned ? kPanScale1 : 0x10000;
    windowParams_.scale2 = panned ? kPanScale2 : 0x10000;
    const bool upright = r.right - r.left < r.bottom - r.top;
    windowParams_.rotation = upright ? 1 : 0;
    SetText(u"rotation.state", upright ? u"rotate90" : u"rotate0");
    videoArea_ = r;
    windowParams_.osdMode = windowParams_.rotation;
    // A rectangle with an area here is what lets ApplyVideoRect do its work; it empties this one
    // and sourceRect once it has.
    dirtyVideoRect_ = r;
}

// The window parameters go to the controller once per layout; later repaints of the video area
// only ask it to show its output again.
void PlaybackPage::ApplyVideoRect()
{
    // Returning here leaves dirtyVideoRect_ as it is, so a layout made while the controller is
    // missing or held is kept for a later Update.
    if (!HasArea(dirtyVideoRect_) || !player_ || player_->GetState() == PlayState::Holded)
        return;
    if (HasArea(windowParams_.sourceRect)) {
        if (const auto window = QueryAs<VideoWindowInterface>(player_))
            window->SetWindowParams(&windowParams_);
    } else {
        player_->ReapplyWindowParams();
    }
    // An empty sourceRect marks the parameters as handled: until UpdateLayout fills it again,
    // further calls take the branch that only asks for them to be reapplied.
    windowParams_.sourceRect = Rect {};
    dirtyVideoRect_ = Rect {};
}

// Does two things: it adds a repainted area that touches the video to dirtyVideoRect_, for the
// next ApplyVideoRect, and it answers where video is showing now. The answer is empty until the
// first open has succeeded and while the controller is stopped or opening. Both pointers may be
// null.
Rect* PlaybackPage::VideoRect(Rect* out, const Rect* dirty)
{
    EmptyRect(out);
    if (dirty && Rect::Intersects(dirty, &videoArea_)) {
        if (HasArea(dirtyVideoRect_))
            Rect::Union(&dirtyVideoRect_, &dirtyVideoRect_, dirty);
        else
            dirtyVideoRect_ = *dirty;
    }
    if (out && player_ && !waitingFirstOpen_) {
        const int32_t state = player_->GetState();
        if (state != PlayState::Stopped && state != PlayState::Opening)
            *out = videoArea_;
    }
    return out;
}

// Adds the query values to the address. An address that cannot be parsed, or a missing parser,
// gives the address back unchanged, and null gives null. Without the device object platformid is
// -1.
UStringPtr PlaybackPage::StreamURL(QuellarUString* url)
{
    QuellarPtr<> made;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstanceByName(made, URLInterface::kId, "InetURL");
    const auto parser = QueryAs<InetURLInterface>(made);
    if (!parser || !url || parser->Parse(url) < 0)
        return UStringPtr(url);
    const auto device = Create<TVClassInterface>();
    UStringPtr platform;
    UString::FromInt64(platform, device ? device->GetPlatformClass() : -1);
    parser->AddQueryParam(MakeUString(u"brand").get(), MakeUString(u"QuellarWM").get());
    parser->AddQueryParam(MakeUString(u"platformid").get(), platform.get());
    parser->AddQueryParam(MakeUString(u"comment").get(), DeviceInfoText().get());
    UStringPtr text;
    parser->Format(text);
    return text;
}

// Serves activation, a channel switch and a restart in place alike, so it first clears what
// belonged to the stream before: its start position, a pending replay, the last position and the
// length. If playbackID is not among the playable rows, the old stream is closed and no new one is
// opened.
void PlaybackPage::StartPlayback()
{
    if (const auto properties = QueryAs<PropertyHostInterface>(host_)) {
        // The start position is taken whatever its type, and used once.
        const UStringPtr startSeek = MakeUString(u"startSeek");
        QuellarPtr<> position;
        properties->GetProperty(position, nullptr, startSeek.get());
        // startSeek2 carries the position to OnOpened, since the seek has to wait for the open
        // stream. As startSeek is then cleared, the next start without a request moves null across
        // and wipes the old position too.
        properties->SetProperty(nullptr, MakeUString(u"startSeek2").get(), position.get());
        properties->SetProperty(nullptr, startSeek.get(), nullptr);
    }
    if (host_) {
        // A replay still pending in the application belongs to the stream being replaced.
        QuellarPtr<> dropped;
        host_->NewRequestToken(dropped, 0, 1);
    }
    if (player_)
        player_->CloseNow();
    seekPending_ = true;
    lastPosition_ = NoMediaTime;
    filmLength_ = NoMediaTime;
    ClearProgress();

    const auto device = Create<TVClassInterface>();
    UStringPtr codec;
    if (device)
        device->GetCodecName(codec, device->GetDeviceClass(nullptr));
    SetText(u"coverage.disabled", u"true");
    SetText(u"vformat.text", codec ? codec.get() : MakeUString(u"").get());
    if (host_) {
        host_->SetPropertyInt(MakeUString(u"coverage.duration").get(), 100, 1);
        host_->SetPropertyInt(MakeUString(u"coverage.position").get(), 70, 1);
    }
    SetText(u"coverage-show.state", u"coverage-show-on");

    const UStringPtr id = PropertyText(u"playbackID");
    const QuellarPtr<QuellarSmartArray> rows = PlayableRows();
    const int32_t index = host_ && rows ? host_->FindLocationIndex(rows.get(), id.get()) : -1;
    if (index >= 0)
        OpenRow(*rows, index, id.get());
    if (host_)
        host_->InvalidateAll();
}

// Opens nothing itself: it records the wanted channel and hands the location to the application
// together with this page as the play handler. The opening is done in PlayHandler.
void PlaybackPage::SwitchChannel(ContentLocationInterface* location)
{
    if (!host_ || !location)
        return;
    UStringPtr id;
    SetText(u"playbackID", location->GetId(id).get());
    host_->PlayLocation(location, static_cast<PlayHandlerInterface*>(this), model_.get(), 0);
}

ResultCode PlaybackPage::PlayHandler(ContentLocationInterface* location)
{
    UStringPtr id;
    if (location)
        SetText(u"playbackID", location->GetId(id).get());
    // A start position belongs to the stream it was asked for, not to the channel switched to.
    if (const auto properties = QueryAs<PropertyHostInterface>(host_))
        properties->SetProperty(nullptr, MakeUString(u"startSeek").get(), nullptr);
    StartPlayback();
    return 0;
}

// Opens the stream of one row and starts the watches over it. index must be a valid row, as
// StartPlayback has checked. locationID2 receives the id of the channel being opened, which the
// title, the replay count and PostReplay read later. A row without a play address leads back to
// the main screen.
void PlaybackPage::OpenRow(QuellarSmartArray& rows, int32_t index, QuellarUString* id)
{
    QuellarPtr<> object;
    QuellarPtr<ContentLocationInterface> location;
    if (const auto row = QueryAs<BrowserItemInterface>(rows.GetAt(object, index)))
        row->GetLocation(location);
    SetText(u"locationID2", id);
    if (TVBrowserModel* owner = model()) {
        auto target = Create<QuellarSmartArray>();
        if (target && location)
            target->Add(location.get());
        owner->SetLoaderTarget(target.get());
    }
    bufferingVisible_ = false;
    // Holds until OnOpened; meanwhile VideoRect reports no video.
    waitingFirstOpen_ = true;
    UStringPtr url;
    if (location)
        location->GetPlayUrl(url);
    if (!url) {
        if (host_)
            host_->SwitchScreen(TVScreen::Main, 1, 1);
        return;
    }
    SyncControls();
    auto urls = Create<QuellarSmartArray>();
    if (!urls)
        return;
    urls->Add(StreamURL(url.get()).get());
    // Taken before the open, so that events still coming from the previous stream carry an older
    // token and are dropped in HandleEvent.
    const auto token = NewRequestToken(PlaybackRequestKind::PlaybackOpen);
    if (player_)
        player_->OpenURLs(urls.get(), nullptr, token.get(), nullptr);
    StartDataWatch();
    // Serves only to cancel a settle command of the previous stream, which would otherwise set
    // bufferingVisible_ while this one is still opening.
    NewRequestToken(PlaybackRequestKind::OpenedSettle);
    if (host_)
        SetOpeningState(kOpeningFast);
    SetText(u"opening-text.text", Translated("Opening").get());
    // Turns the opening state to slow after kOpeningSlowMs, unless OnOpened or a failure has taken
    // a newer token of this kind by then.
    PostCommand(kOpeningSlowEvent, NewRequestToken(PlaybackRequestKind::OpeningSlow).get(), kOpeningSlowMs);
}

// state indexes the table without a check, so it must be one of the three kOpening constants,
// whose values follow the table's order.
void PlaybackPage::SetOpeningState(int32_t state)
{
    static constexpr const char16_t* kStates[] = {u"fast", u"slow", u"play"};
    SetText(u"opening.state", kStates[state]);
}

// Tries the known kinds one after another. An opened, failed, closed or status event with a stale
// token is still answered 0, so it is consumed and reaches neither the strip nor the model. The
// end of buffering is different: it is acted on here and then passed on as well.
ResultCode PlaybackPage::HandleEvent(InterfaceView* event)
{
    if (!event)
        return EventSinkInterface::kNotHandled;
    QuellarPtr<> token;
    if (const auto media = QueryAs<MediaEventInterface>(event))
        media->GetParam(token);
    const bool current = IsCurrentToken(token.get(), PlaybackRequestKind::PlaybackOpen);
    if (event->QueryInterface(kOverlayChangedEvent)) {
        if (ownPlayer_)
            ownPlayer_->UpdateOSDRate();
        return 0;
    }
    if (event->QueryInterface(kOpenedEvent)) {
        if (current)
            OnOpened();
        return 0;
    }
    if (InterfaceView* failed = event->QueryInterface(kOpenFailedEvent)) {
        if (current)
            OnOpenFailed(kOpenFailedEvent, static_cast<MediaValueEventInterface*>(failed)->GetValue());
        return 0;
    }
    for (const int32_t closed : {kClosedAtEndEvent, kClosedEvent}) {
        if (event->QueryInterface(closed)) {
            if (current)
                OnOpenFailed(closed, 0);
            return 0;
        }
    }
    if (event->QueryInterface(kStatusEvent)) {
        if (current)
            OnStatus();
        return 0;
    }
    if (event->QueryInterface(kIdleTickEvent)) {
        OnIdleTick();
        return 0;
    }
    if (InterfaceView* buffered = event->QueryInterface(kBufferingEndedEvent); buffered && current) {
        // An event with a flag other than 0 counts only once the settle command has set
        // bufferingVisible_. The new token cancels a settle command still under way.
        if (static_cast<MediaFlagEventInterface*>(buffered)->GetFlag() == 0 || bufferingVisible_) {
            ShowBuffering(100);
            NewRequestToken(PlaybackRequestKind::OpenedSettle);
        }
    }
    if (strip_.HandleEvent(event))
        return 0;
    TVBrowserModel* owner = model();
    return owner ? owner->HandleEvent(event) : EventSinkInterface::kNotHandled;
}

// Turns the opening display into the playing one. The pending slow command is cancelled first,
// since it would otherwise put the opening text back over a running picture.
void PlaybackPage::OnOpened()
{
    NewRequestToken(PlaybackRequestKind::OpeningSlow);
    if (host_) {
        SetOpeningState(kOpeningFast);
        host_->InvalidateAll();
        SetOpeningState(kOpeningPlay);
    }
    UpdatePower();
    UpdateLocalTime();
    SyncControls();
    strip_.ShowChannelInfo();
    UStringPtr name;
    // locationID2 names the channel that was opened, whereas playbackID may already hold the next
    // one, as SwitchChannel sets it before the new stream starts. If no name is found, the status
    // line shows this id.
    const UStringPtr shownId = PropertyText(u"locationID2");
    if (const QuellarPtr<QuellarSmartArray> rows = PlayableRows(); rows && host_) {
        QuellarPtr<> object;
        QuellarPtr<ContentLocationInterface> location;
        const int32_t index = host_->FindLocationIndex(rows.get(), shownId.get());
        const auto row = index >= 0 ? QueryAs<BrowserItemInterface>(rows->GetAt(object, index)) : nullptr;
        if (row && row->GetLocation(location))
            location->GetName(name);
    }
    if (host_) {
        host_->SetTitle(name.get());
        ReportStatus(host_, u"playing " + std::u16string(name ? TextOf(name.get()) : TextOf(shownId.get())));
    }
    InitSliders();
    strip_.UpdatePlayButton();
    NewRequestToken(PlaybackRequestKind::OpeningSlow);
    if (osdWindow_) {
        osdWindow_->Update();
        LinkFocusChain();
    }
    UpdateProgress();
    if (osdFilter_) {
        osdFilter_->HidePanelOf(u"osd-progress", 1);
        osdFilter_->ShowPanelOf(u"osd-down");
    }
    waitingFirstOpen_ = false;
    // TakeSilentReplay measures from here whether the stream played long enough to earn a fresh
    // count.
    openedAt_ = Now();
    PostCommand(kOpenedSettleEvent, NewRequestToken(PlaybackRequestKind::OpenedSettle).get(), kSettleMs);
    strip_.SetUp();
    strip_.LoadStep(true);
    // A live stream has no earlier position to resume at: a seek there would only restart it.
    const int32_t startSeek = PropertyInt(u"startSeek2", -1);
    const auto seekable = QueryAs<SeekCapabilityInterface>(player_);
    // Missing, zero and negative positions mean no seek. The value is widened before the
    // multiplication because the product no longer fits 32 bits from 214,749 on.
    if (startSeek > 0 && playerPosition_ && seekable && seekable->CanSeek() != 0)
        playerPosition_->SetPosition(static_cast<Ticks>(startSeek) * 10'000, 0);
    // UpdateLayout fills sourceRect again, so the full window parameters are sent once more now
    // that the stream is open, not just reapplied.
    UpdateLayout();
    ApplyVideoRect();
}

// Sorts the end of a stream by the first case that fits: a quiet stream, a restart in place, a
// film that ended, a failure that is only told, a silent replay and last the question to the user.
// The order matters, as each earlier case returns before the later ones can replay or ask.
void PlaybackPage::OnOpenFailed(int32_t eventId, int32_t code)
{
    // The streaming manager ends a stream from which no bytes came for as long as the data watch
    // waits (pictures from its buffer may still have played meanwhile) and reports it as ended,
    // as it does a broken connection, while this connection is still open: after a quiet spell,
    // whichever notices first, the user is told that nothing came. A close is the server's own:
    // it reaches the page once the pictures buffered before it have played, however long after
    // the last bytes that is.
    const bool closed = eventId == kClosedEvent || eventId == kClosedAtEndEvent;
    // A film's source falls quiet once it has sent its last bytes, while the pictures it buffered
    // still play: a film that played to its end just goes back.
    const bool ended = closed && PlayedToItsEnd();
    // bytesSeenAt_ is kept by WatchData. Only kClosedAtEndEvent is tested here, because a
    // kClosedEvent is taken for the server's own close however long no bytes have come.
    if (eventId == kClosedAtEndEvent && !ended && Now() - bytesSeenAt_ >= kQuietBeforeCloseTicks) {
        EndQuietStream();
        return;
    }
    NewRequestToken(PlaybackRequestKind::OpeningSlow);
    NewRequestToken(PlaybackRequestKind::DataWatch);
    // A restart opens the stream again without leaving the page and does not count as a silent
    // replay.
    if (eventId == kOpenFailedEvent && code == kRestartCode) {
        StartPlayback();
        return;
    }
    if (host_) {
        SetOpeningState(kOpeningFast);
        host_->GoBack();
    }
    if (ended) {
        ReportStatus(host_, u"the film ended");
        return;
    }
    const OpenFailure failure = eventId == kOpenFailedEvent ? FailureOf(code) : OpenFailure {nullptr, false};
    ReportStatus(host_, PlaybackFault(eventId, code, failure));
    if (failure.told) {
        if (host_)
            host_->ShowMessage(Translated("OpenErr").get(), Translated(failure.messageKey).get(), 0, 0);
        return;
    }
    // A connection closed before the stream's end is a cut stream: the user decides whether to
    // go on. Other failures replay silently, but a channel that keeps failing is not replayed
    // for ever behind the user's back.
    if (eventId != kClosedEvent && TakeSilentReplay())
        PostReplay(eventId == kOpenFailedEvent ? kReplayDelayMs : 0);
    else if (eventId == kOpenFailedEvent)
        AskToPlayAgain(Translated("OpenErr").get(), OpenFailureText(code, failure));
    else
        AskToPlayAgain(Translated("PlaybackStopped").get(), TextOf(Translated("StreamStopped").get()));
}

// Says whether one more silent replay is allowed and counts it. The count starts again when
// another channel fails or when the stream had played for at least kSteadyPlayTicks. If
// kSilentReplays were 2, a channel that keeps failing would be replayed twice, and its third
// failure would return false.
bool PlaybackPage::TakeSilentReplay()
{
    const UStringPtr shown = PropertyText(u"locationID2");
    const std::u16string_view channel = TextOf(shown.get());
    const bool steady = openedAt_ != NoMediaTime && Now() - openedAt_ >= kSteadyPlayTicks;
    if (channel != replayedChannel_ || steady) {
        replayedChannel_ = channel;
        silentReplays_ = 0;
    }
    // Cleared so that one steady spell renews the count only once: if the replay fails before
    // OnOpened runs, it does not pass for steady again.
    openedAt_ = NoMediaTime;
    if (silentReplays_ >= kSilentReplays)
        return false;
    ++silentReplays_;
    return true;
}

// Shows the reason and the question on two lines. The full stop and the question mark are added
// here, so the texts need none of their own. An answer other than yes leaves things as they are.
void PlaybackPage::AskToPlayAgain(QuellarUString* caption, std::u16string_view why)
{
    if (!host_)
        return;
    const std::u16string question
        = std::u16string(why) + u".\r\n" + std::u16string(TextOf(Translated("TryAgain").get())) + u"?";
    const int32_t answer
        = host_->ShowMessage(caption, MakeUString(question).get(), MessageBoxInterface::kYesNo, kMessageIconWarning);
    if (answer != MessageBoxInterface::kAnswerYes)
        return;
    // The user's yes gives the channel its full number of silent replays again.
    silentReplays_ = 0;
    PostReplay(0);
}

// Both clocks start now, so a stream that sends nothing at all is ended as well. The starting
// values stand for nothing seen yet: the first real count or position differs from them and counts
// as data.
void PlaybackPage::StartDataWatch()
{
    receivedSeen_ = -1;
    positionSeen_ = NoMediaTime;
    dataSeenAt_ = bytesSeenAt_ = Now();
    PostCommand(kDataWatchEvent, NewRequestToken(PlaybackRequestKind::DataWatch).get(), kDataWatchMs);
}

// The controller reports nothing when a stream stops sending while its connection stays open,
// or leaves the last picture up when the connection is cut: counted bytes and the position
// tell whether anything still comes.
void PlaybackPage::WatchData()
{
    // Each look compares the byte count and the position with the last ones and keeps two clocks.
    // dataSeenAt_ moves on with either and decides here whether the stream is dead; bytesSeenAt_
    // moves on with the bytes alone and is read by OnOpenFailed. While buffered pictures play and
    // no bytes come, the first stays fresh and the second grows old. A paused or held stream
    // refreshes both.
    const Ticks now = Now();
    std::array<int64_t, 12> record {};
    const int64_t received = ReadSourceRecord(record) ? record[kReceivedRecordIndex] : -1;
    const Ticks position = playerPosition_ ? playerPosition_->GetPosition() : NoMediaTime;
    const int32_t state = player_ ? player_->GetState() : PlayState::Stopped;
    // A film that stands at its end waits for its close, which tells the end.
    const bool held = state == PlayState::Paused || state == PlayState::Holded || PlayedToItsEnd();
    // Values are tested for being different, not greater, so a jump back also counts as a sign of
    // life.
    if (held || received != receivedSeen_ || position != positionSeen_)
        dataSeenAt_ = now;
    // Without the source's count no close can be told to follow a quiet spell.
    if (held || received < 0 || received != receivedSeen_)
        bytesSeenAt_ = now;
    receivedSeen_ = received;
    positionSeen_ = position;
    // The watch lives by posting itself again, each time with a new token. As the limit is tested
    // only at these looks, a quiet stream may last about one kDataWatchMs longer than
    // kNoDataTicks.
    if (now - dataSeenAt_ < kNoDataTicks) {
        PostCommand(kDataWatchEvent, NewRequestToken(PlaybackRequestKind::DataWatch).get(), kDataWatchMs);
        return;
    }
    EndQuietStream();
}

// Takes the later of the last noted position and the controller's present one. Without a length
// above 0 the answer is no. If the slack were 2 s, a film of 600 s would count as played out from
// 598 s on.
bool PlaybackPage::PlayedToItsEnd()
{
    const Ticks position = playerPosition_ ? std::max(lastPosition_, playerPosition_->GetPosition()) : lastPosition_;
    return filmLength_ > 0 && position >= filmLength_ - kEndSlackTicks;
}

// Ends a stream whose connection is open but silent, and asks the user without trying a silent
// replay first. The tokens are renewed before the close, so events from the closed stream are
// stale in HandleEvent and the user is not told twice.
void PlaybackPage::EndQuietStream()
{
    NewRequestToken(PlaybackRequestKind::PlaybackOpen);
    NewRequestToken(PlaybackRequestKind::OpeningSlow);
    NewRequestToken(PlaybackRequestKind::DataWatch);
    if (player_)
        player_->CloseNow();
    if (host_) {
        SetOpeningState(kOpeningFast);
        host_->GoBack();
    }
    ReportStatus(host_, u"the stream stopped: nothing came for 10 s");
    AskToPlayAgain(Translated("PlaybackStopped").get(), TextOf(Translated("StreamNoData").get()));
}

// The application reopens the shown channel from this request, at the last position when one
// was reported.
void PlaybackPage::PostReplay(int32_t delayMs)
{
    // The request is {token, channel id, position}, and the position is left out unless it is
    // above 0. Callers may go back first: Deactivate itself resets neither lastPosition_ nor
    // locationID2. StartPlayback does reset the position, so a replay has to be posted before it.
    auto request = Create<QuellarSmartArray>();
    if (!request || !host_)
        return;
    QuellarPtr<> token;
    // A new host token also replaces that of a replay posted earlier; StartPlayback takes one for
    // the same reason.
    host_->NewRequestToken(token, 0, 1);
    request->Add(token.get());
    request->Add(PropertyText(u"locationID2").get());
    if (lastPosition_ > 0) {
        if (auto position = Create<QuellarInt64>()) {
            position->Set(lastPosition_);
            request->Add(position.get());
        }
    }
    PostCommand(kReplayEvent, request.get(), delayMs);
}

ResultCode PlaybackPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t pressed, int32_t* click,
    int32_t* ask, const char16_t** keyName)
{
    // Commands posted with a page token act only while that token is the newest of its kind, but
    // are answered 0 in either case. What matches no case and lies outside the shared range is
    // handled as a key.
    switch (id) {
    case kPreviewFocusEvent:
        if (IsCurrentToken(parameter, PlaybackRequestKind::PreviewFocus))
            strip_.LoadStep(true);
        return 0;
    case kOpeningSlowEvent:
        if (IsCurrentToken(parameter, PlaybackRequestKind::OpeningSlow))
            SetOpeningState(kOpeningSlow);
        return 0;
    case kOpenedSettleEvent:
        if (IsCurrentToken(parameter, PlaybackRequestKind::OpenedSettle))
            bufferingVisible_ = true;
        return 0;
    case kSpeedChangedEvent:
        // The new speed is met by leaving the page and asking for the shown channel again, at the
        // last position if there is one.
        PostReplay(0);
        if (host_)
            host_->GoBack();
        return 0;
    case kDataWatchEvent:
        if (IsCurrentToken(parameter, PlaybackRequestKind::DataWatch))
            WatchData();
        return 0;
    case kStatisticsHideEvent:
        if (IsCurrentToken(parameter, PlaybackRequestKind::StatisticsHide))
            SetClick(u"tv-statistics.state", u"tv-statistics-off");
        return 0;
    default:
        if (id >= kSharedPlayerFirstEvent && id <= kSharedPlayerLastEvent)
            return ForwardToSharedPlayer(id);
        return OnKey(id, parameter, pressed, click, ask, keyName);
    }
}

// These commands concern a controller shared with another module; the page's own controller has
// nothing to do with them.
ResultCode PlaybackPage::ForwardToSharedPlayer(int32_t id)
{
    // 1 tells the caller that the command was not taken, 0 that it was passed on.
    if (ownPlayer_)
        return 1;
    const auto shared = QueryAs<SharedPlayerInterface>(player_);
    if (!shared)
        return 1;
    shared->OnCommand(id);
    return 0;
}

// Closes the stream and gives back the screen, but keeps the controller, the resizer and the OSD
// filter for the next Activate.
ResultCode PlaybackPage::Deactivate()
{
    userTasks_ = nullptr;
    // Every kind gets a new token before the controller is closed, so neither the events of that
    // close nor delayed commands still under way match when they arrive.
    for (size_t kind = 0; kind < requestCounters_.size(); ++kind)
        NewRequestToken(static_cast<PlaybackRequestKind>(kind));
    NewRequestToken(PlaybackRequestKind::OpeningSlow);
    if (host_)
        SetOpeningState(kOpeningFast);
    strip_.Release();
    if (player_)
        player_->CloseNow();
    windowParams_.colour = 0xFF000000;
    windowParams_.sourceRect = Rect {};
    // With these empty, VideoRect reports no video and ApplyVideoRect does nothing until
    // UpdateLayout fills them again.
    dirtyVideoRect_ = videoArea_ = viewRect_ = Rect {};
    if (TVBrowserModel* owner = model())
        owner->CancelRequests();
    if (host_) {
        host_->ShowChannelHeader(nullptr, model_.get());
        host_->SetFullscreen(0);
    }
    backlight_ = nullptr;
    if (osdControl_) {
        OsdGuard tree;
        QuellarPtr<ControlHostInterface> osdHost;
        osdControl_->SetLayoutFlag(osdControl_->GetHost(osdHost).get(), 1, 0);
    }
    if (osdWindow_)
        osdWindow_->SetWindowParams(nullptr);
    activityTime_ = Now();
    if (host_)
        host_->UpdateCursor();
    return 0;
}

// Cuts the links that lead from the filter, the video panel and the controller back to the page's
// objects, and only then drops the references. Others may hold these objects longer, a shared
// controller above all, and would go on calling through a link left in place. The tests also cover
// a chain that was built only in part.
ResultCode PlaybackPage::Uninit()
{
    strip_.Release();
    if (osdFilter_) {
        osdFilter_->SetHost(nullptr);
        osdFilter_->SetResolutionSource(nullptr);
        if (osdWindow_)
            osdWindow_->SetListener(nullptr);
        osdFilter_->SetControl(nullptr);
        osdFilter_ = nullptr;
        osdWindow_ = nullptr;
    }
    if (videoPanel_) {
        videoPanel_->SetInputDelegate(nullptr);
        videoPanel_ = nullptr;
    }
    videoControl_ = nullptr;
    mainControl_ = nullptr;
    if (player_) {
        player_->SetOSDFilter(nullptr);
        player_->SetListener(nullptr);
        // These pointers concern the same controller and go together. With player_ null, the next
        // Activate builds a new chain, for which Init must first supply the controls again.
        player_ = nullptr;
        ownPlayer_ = nullptr;
        playerPosition_ = nullptr;
    }
    return 0;
}

ResultCode PlaybackPage::Update()
{
    // Sends a new layout, or has the window parameters reapplied for the repainted area that
    // VideoRect has gathered since the last call.
    ApplyVideoRect();
    if (osdWindow_)
        osdWindow_->Update();
    return 0;
}

// Only prepares the new layout; the next Update sends it to the controller.
ResultCode PlaybackPage::OnResize()
{
    UpdateLayout();
    return 0;
}

QuellarPtr<QuellarUString>& PlaybackPage::StatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    // With a shared controller the text stays null.
    if (ownPlayer_)
        ownPlayer_->GetStatusText(out);
    return out;
}

QuellarPtr<InputTargetInterface>& PlaybackPage::FocusControl(QuellarPtr<InputTargetInterface>& out)
{
    // Input focus goes to the OSD filter, which exists only between BuildChain and Uninit.
    return out = QueryAs<InputTargetInterface>(osdFilter_);
}

QuellarPtr<ControlInterface>& PlaybackPage::SecondFocusControl(QuellarPtr<ControlInterface>& out)
{
    out = nullptr;
    if (mainControl_)
        mainControl_->FindByName(out, MakeUString(u"main-focus-playback").get(), 1);
    return out;
}

Rect* PlaybackPage::GetViewRect(Rect* out)
{
    if (out)
        *out = viewRect_;
    return out;
}

} // namespace quellar
