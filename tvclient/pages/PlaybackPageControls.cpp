#include "tvclient/pages/PlaybackPage.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/FixedPoint.h"
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/control/OSDPanelInterfaces.h"
#include "kernel/lock/OsdTreeLock.h"
#include "kernel/log/KernelLog.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "kernel/value/BoxedValues.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "mediaproc/playback/PlaybackControllerInterfaces.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "services/log/SystemReportsInterface.h"
#include "services/platform/BacklightInterface.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/PlaybackPlugins.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/QuellarTVHost.h"

#include <algorithm>
#include <array>
#include <optional>
#include <climits>
#include <cstdlib>
#include <string>

namespace quellar {

namespace {

// The keys and events the page answers; the arrow keys arrive here only when no focus control
// took them.
constexpr int32_t kShowPanelsKey = 138;
constexpr int32_t kBackKey = 146;
constexpr int32_t kLeftKey = 153;
constexpr int32_t kRightKey = 154;
constexpr int32_t kUpKey = 155;
constexpr int32_t kDownKey = 156;
constexpr int32_t kReturnKey = 157;
constexpr int32_t kChannelUpKey = 158;
constexpr int32_t kChannelDownKey = 159;
constexpr int32_t kSpaceKey = 163;
constexpr int32_t kFocusLostEvent = 167;
constexpr int32_t kWindowDeactivatedEvent = 168;
constexpr int32_t kF1Key = 262;
constexpr int32_t kPanelShownEvent = 525;
constexpr int32_t kLeaveEvent = 527;
constexpr int32_t kSoftKeyOpenEvent = 775;
constexpr int32_t kToggleFullscreenEvent = 258;

// The direction keys before the focus controls see them.
constexpr int32_t kDirectionLeft = 147;
constexpr int32_t kDirectionRight = 148;
constexpr int32_t kDirectionUp = 149;
constexpr int32_t kDirectionDown = 150;

// Skin keys the page presses; the application compares them by address.
constexpr char16_t kButtonLeft[] = u"button_left";
constexpr char16_t kButtonRight[] = u"button_right";
constexpr char16_t kButtonPause[] = u"button_pause";
constexpr char16_t kButtonPlay[] = u"button_play";
constexpr char16_t kPlayShownChannel[] = u"button-play";
constexpr char16_t kPreviewUp[] = u"preview-up";
constexpr char16_t kPreviewDown[] = u"preview-down";

constexpr Ticks kButtonSeek = 20 * kTicksPerSecond;
// A held seek key moves with the square of the time held for this long, then linearly.
constexpr Ticks kQuadraticSeekTicks = 15 * kTicksPerSecond;
constexpr Ticks kLinearSeekRate = 600;
// The cursor shows over the video only this soon after input.
constexpr Ticks kCursorTicks = 5 * kTicksPerSecond;
constexpr Ticks kPreviewHoldTicks = 8 * kTicksPerSecond;
constexpr Ticks kKeepLitTicks = 3 * kTicksPerSecond;
constexpr int32_t kStatisticsHideMs = 2000;
constexpr int32_t kStatisticsShort = 12;
constexpr int32_t kStatisticsAll = -1;
constexpr int64_t kVeryGoodCoverage = 90;
constexpr int32_t kNeutral = 50;
// The volume the controller reports is taken over only when it differs this much.
constexpr int32_t kVolumeSlack = 10;

// The sliders snap to the middle from 44 to 56, so that the neutral picture is easy to find.
int32_t Snapped(int32_t value) { return std::abs(value - kNeutral) < 7 ? kNeutral : value; }

UStringPtr TextFrom(const QuellarUStringBuilder& text)
{
    return MakeUString(std::u16string_view(text.GetText(), static_cast<size_t>(text.length())));
}

} // namespace

Ticks PlaybackPage::Now() const
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

bool PlaybackPage::RecentlyActive(Ticks now) const
{
    return activityTime_ != NoMediaTime && std::llabs(now - activityTime_) <= kCursorTicks;
}

bool PlaybackPage::IsMuted() { return TextOf(PropertyText(u"volume-mute.state").get()) == u"volume-mute-on"; }

ResultCode PlaybackPage::OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    const std::u16string_view property = TextOf(name);
    if (const std::optional<ResultCode> result = strip_.OnClick(property))
        return *result;
    const auto intValue = [&] { return host_ ? host_->PropertyToInt(value, 0) : 0; };
    if (property == u"main-video-window.doubleClick")
        return 0;
    if (property == u"button-local-time.click") {
        SetInt(u"timeFormat", 1 - PropertyInt(u"timeFormat", 0));
        UpdateLocalTime();
        return 0;
    }
    if (property == u"power_button.click") {
        SetText(u"local-time.text", PowerText().get());
        return 0;
    }
    if (property == u"button-main.click") {
        if (host_)
            host_->GoBack();
        return 0;
    }
    if (property == u"volume-mute.state") {
        const bool muted = TextOf(QueryAs<QuellarUString>(value).get()) == u"volume-mute-on";
        if (const auto volume = QueryAs<VolumeInterface>(player_))
            volume->SetVolume(muted ? 0 : PropertyInt(u"volume.position", 0));
        return 1;
    }
    if (property == u"button-100.seal" || property == u"button-pan.seal") {
        if (host_)
            host_->SetProperty(sender, name, value, 1);
        if (property == u"button-100.seal") {
            InstallFilters();
        } else {
            UpdateLayout();
            ApplyVideoRect();
        }
        return 0;
    }
    if (property == u"volume.position") {
        SetText(u"volume-mute.state", u"volume-mute-off");
        if (const auto volume = QueryAs<VolumeInterface>(player_))
            volume->SetVolume(intValue());
        return 1;
    }
    if (property == u"brc_sharpness.position") {
        if (sharpness_)
            sharpness_->SetSharpness(Snapped(intValue()));
        return 1;
    }
    if (property == u"brc_brightness.position") {
        ApplyBrightness(intValue());
        return 1;
    }
    if (property == u"osd-power.showed") {
        UpdateLocalTime();
        return 0;
    }
    if (property == u"button-tv-statistics.click" || property == u"button-coverage.click") {
        ToggleStatistics();
        return 0;
    }
    if (property == u"progress_bar.tempPosition") {
        if (host_)
            host_->SetProperty(sender, name, value, 1);
        UpdateProgress();
        return 0;
    }
    if (property == u"progress_bar.deferredPosition") {
        // The slider reports where it was let go, in milliseconds.
        const auto target = QueryAs<QuellarInt>(value);
        if (target && playerPosition_) {
            const Ticks t = Ticks {target->Get()} * kTicksPerMs;
            SeekTo(t, playerPosition_->GetPosition() <= t ? 1 : -1);
            UpdateProgress();
        }
        return 1;
    }
    if (property == u"button_left.click" || property == u"button_right.click") {
        const int32_t direction = property == u"button_left.click" ? -1 : 1;
        if (playerPosition_)
            SeekTo(playerPosition_->GetPosition() + direction * kButtonSeek, direction);
        UpdateProgress();
        return 0;
    }
    if (property == u"button_pause.click" || property == u"button_play.click") {
        if (player_)
            player_->SetState(property == u"button_pause.click" ? PlayState::Paused : PlayState::Playing);
        UpdateProgress();
        return 0;
    }
    return 1;
}

ResultCode PlaybackPage::OnKey(int32_t id, InterfaceView* parameter, int32_t pressed, int32_t* click, int32_t* ask,
    const char16_t** keyName)
{
    const auto press = [&](const char16_t* name, bool gated) {
        *keyName = name;
        *click = 1;
        *ask = gated ? 1 : 0;
    };
    switch (id) {
    case kShowPanelsKey:
        if (pressed && osdFilter_)
            osdFilter_->AutoShowAll();
        return 1;
    case kBackKey:
        if (!pressed)
            return 1;
        if (osdFilter_) {
            pipShownTime_ = NoMediaTime;
            osdFilter_->HidePanelOf(u"osd_message", 1);
            osdFilter_->HidePanelOf(u"main_statistics", 1);
        }
        // The first Back only clears the display; the next one leaves.
        if (osdFilter_ && osdFilter_->AreAllHidden() == 0)
            osdFilter_->HideAll(0);
        else if (host_)
            host_->GoBack();
        return 1;
    case kLeftKey:
    case kRightKey:
        // A stream that cannot seek, and the preview panel, take these keys for the channels; the
        // strip moves its focus with the keys itself, so they only bring up its panel.
        if (CanSeek() && (!osdFilter_ || osdFilter_->IsPanelHidden(u"osd-pip") != 0))
            press(id == kLeftKey ? kButtonLeft : kButtonRight, true);
        else if (!strip_.HasStrip())
            press(id == kLeftKey ? kPreviewUp : kPreviewDown, true);
        else if (pressed && osdFilter_)
            osdFilter_->ShowPanelOf(u"osd-pip");
        return 0;
    case kUpKey:
    case kDownKey:
        if (pressed) {
            FocusOsdItem(u"volume");
            SetClick(id == kUpKey ? u"volume.sliderPrev" : u"volume.sliderNext", u"");
        }
        return 0;
    case kReturnKey:
        if (!osdFilter_)
            return 1;
        if (osdFilter_->IsPanelHidden(u"osd-pip") == 0) {
            press(kPlayShownChannel, false);
        } else if (CanSeek()) {
            osdFilter_->HidePanelOf(u"osd-main", 0);
            press(TextOf(PropertyText(u"playback.state").get()) == u"playing" ? kButtonPause : kButtonPlay, false);
        } else if (pressed) {
            osdFilter_->AutoShowAll();
            SetClick(u"volume-mute.state", IsMuted() ? u"volume-mute-off" : u"volume-mute-on");
        }
        return 1;
    case kSpaceKey:
        // Space pauses and resumes through the pause and play buttons, live or not.
        if (!osdFilter_)
            return 1;
        press(TextOf(PropertyText(u"playback.state").get()) == u"playing" ? kButtonPause : kButtonPlay, false);
        return 0;
    case kChannelUpKey:
    case kChannelDownKey:
        if (pressed)
            SetClick(id == kChannelUpKey ? u"p-up.click" : u"p-down.click", static_cast<InterfaceView*>(nullptr));
        return 1;
    case kWindowDeactivatedEvent:
        if (host_) {
            // A reopen the application still has pending would bring the page back.
            QuellarPtr<> dropped;
            host_->NewRequestToken(dropped, 0, 1);
        }
        [[fallthrough]];
    case kFocusLostEvent:
    case kLeaveEvent:
        if (host_)
            host_->GoBack();
        return 1;
    case kF1Key:
        if (pressed && host_)
            host_->GoBack();
        return 1;
    case kPanelShownEvent:
        if (const auto panel = QueryAs<OSDPanelInterface>(parameter))
            panel->RestoreHold();
        return 1;
    case kSoftKeyOpenEvent:
        if (pressed && host_)
            host_->OnEvent(kToggleFullscreenEvent, nullptr, 0);
        return 0;
    default:
        return 1;
    }
}

int32_t PlaybackPage::KeyRepeat(const char16_t* keyName, int32_t repeating)
{
    const std::u16string_view key = keyName ? std::u16string_view(keyName) : std::u16string_view();
    const int32_t direction = key == kButtonLeft ? -1 : key == kButtonRight ? 1 : 0;
    if (direction == 0)
        return 1;
    // A held seek key moves the slider instead of clicking; the release seeks.
    if (repeating)
        SeekStep(direction);
    else
        SeekStop();
    return 0;
}

// A key for a control on a hidden panel first shows the panel and presses nothing.
int32_t PlaybackPage::KeyGate(const char16_t* keyName, int32_t pressed)
{
    if (!osdFilter_ || !keyName)
        return 0;
    const bool shown = osdFilter_->IsPanelHidden(keyName) == 0;
    if (pressed)
        osdFilter_->ShowPanelOf(keyName);
    return shown ? 1 : 0;
}

// The direction keys turn with the picture when the video area stands upright.
int32_t PlaybackPage::MapDirectionKey(int32_t code)
{
    if (windowParams_.rotation != 1)
        return code;
    switch (code) {
    case kDirectionLeft:
        return kDirectionDown;
    case kDirectionRight:
        return kDirectionUp;
    case kDirectionUp:
        return kDirectionLeft;
    case kDirectionDown:
        return kDirectionRight;
    default:
        return code;
    }
}

ResultCode PlaybackPage::AfterInput()
{
    const Ticks now = Now();
    const bool wasActive = RecentlyActive(now);
    activityTime_ = now;
    if (!wasActive && host_)
        host_->UpdateCursor();
    return 0;
}

int32_t PlaybackPage::AllowProbe() { return RecentlyActive(Now()) ? 1 : 0; }

void PlaybackPage::UpdateCursorIfIdle()
{
    if (fullscreen_ && !RecentlyActive(Now()) && host_)
        host_->UpdateCursor();
}

void PlaybackPage::OnStatus()
{
    if (player_ && player_->GetState() == PlayState::Buffering) {
        int32_t have = 0;
        int32_t need = 0;
        const ResultCode filled = player_->GetBufferFill(&have, &need);
        if ((filled != 0 || bufferingVisible_) && need > 0)
            ShowBuffering(static_cast<int32_t>(std::min<int64_t>(100, int64_t {have} * 100 / need)));
    } else {
        ClearBuffering();
        if (player_ && host_ && host_->HasProperty(MakeUString(u"main_statistics.text").get())) {
            UStringPtr statistics;
            player_->GetStatisticsLine(statistics, kStatisticsAll);
            SetText(u"main_statistics.text", statistics.get());
            if (osdFilter_)
                osdFilter_->ShowPanelOf(u"main_statistics");
        }
    }
    const bool veryGood = UpdateCoverage();
    if (pipShownTime_ != NoMediaTime) {
        if (Now() - pipShownTime_ < kPreviewHoldTicks) {
            if (osdFilter_)
                osdFilter_->ShowPanelOf(u"osd-pip");
        } else {
            pipShownTime_ = NoMediaTime;
        }
    }
    if (keepLitTimer_.Expired(kKeepLitTicks, true) && systemInfo_)
        systemInfo_->KeepBacklightOn(1, 1);
    strip_.UpdateLoadingState();
    SyncControls();
    UpdateProgress();
    UpdateCursorIfIdle();
    if (!userTasks_ && veryGood)
        StartUserTasks();
}

void PlaybackPage::OnIdleTick()
{
    strip_.OnIdleTick();
    UpdateCursorIfIdle();
    strip_.UpdateLoadingState();
}

// The skin may name tasks that a plug-in module runs once per activation, the first time the
// reception is very good.
void PlaybackPage::StartUserTasks()
{
    userTasks_ = Create<QuellarSmartArray>();
    TVBrowserModel* owner = model();
    if (!userTasks_ || !owner)
        return;
    QuellarPtr<> value;
    owner->GetValue(value, MakeUString(u"user-task").get());
    const auto entries = QueryAs<QuellarSmartArray>(value);
    for (int32_t i = 0; entries && i < entries->Count(); ++i) {
        QuellarPtr<> entry;
        entries->GetAt(entry, i);
        const auto task = Create<UserTaskInterface>();
        if (task && task->Configure(entry.get()) >= 0) {
            task->Start();
            userTasks_->Add(task.get());
        }
    }
}

// Reception on a logarithmic scale, so that the first losses show: all data received gives
// 100, half of it 77, a tenth 23, and below about a twentieth 0.
bool PlaybackPage::ReadSourceRecord(std::array<int64_t, 12>& record)
{
    const auto statistics = QueryAs<SourceRecordInterface>(player_);
    return statistics && statistics->GetSourceRecord(record.data()) >= 0;
}

bool PlaybackPage::UpdateCoverage()
{
    constexpr int64_t kOne = 0x10000;
    bool show = false;
    bool veryGood = false;
    std::array<int64_t, 12> record {};
    if (ReadSourceRecord(record)) {
        show = true;
        const int64_t total = record[kTotalRecordIndex];
        const int64_t received = record[kReceivedRecordIndex];
        if (total > 0) {
            const int64_t percent = (received * 100 + total / 2) / total;
            const int64_t x = std::max(kOne, int64_t {FixedExp(3 * kOne)} * percent / 100);
            const int64_t log = FixedLog(static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)));
            const int64_t scaled = log * 100;
            const int64_t coverage = (scaled >= 0 ? scaled + 3 * kOne / 2 : scaled - 3 * kOne / 2) / (3 * kOne);
            SetInt(u"coverage.duration", 100);
            SetInt(u"coverage.position", static_cast<int32_t>(coverage));
            veryGood = coverage >= kVeryGoodCoverage;
        }
    }
    SetText(u"coverage-show.state", show ? u"coverage-show-on" : u"coverage-show-off");
    return veryGood;
}

void PlaybackPage::ShowBuffering(int32_t percent)
{
    const UStringPtr buffering = Translated("Buffering");
    if (!buffering)
        return;
    QuellarUStringBuilder text;
    text.AppendUString(buffering.get());
    text.AppendPadded(u": ", 2, 0, 0);
    text.AppendInt(percent);
    text.AppendChar(u'%');
    if (osdFilter_)
        osdFilter_->ShowPanelOf(u"osd_message");
    SetText(u"osd_message.text", TextFrom(text).get());
    bufferingShown_ = true;
}

// The message shares its line with the play state's mark, which it would otherwise cover for as
// long as the stream plays on.
void PlaybackPage::ClearBuffering()
{
    if (!bufferingShown_)
        return;
    bufferingShown_ = false;
    SetText(u"osd_message.text", u"");
}

bool PlaybackPage::CanSeek() { return playerPosition_ && playerPosition_->GetDuration() > 0; }

// The position as the progress bar and its text show it; while a held key slides, the text
// shows where the release will seek to.
void PlaybackPage::UpdateProgress()
{
    // A live channel has nowhere to seek to: its slider and its 20 s steps are greyed, not
    // offered and then ignored.
    const auto seekable = QueryAs<SeekCapabilityInterface>(player_);
    const int32_t canSeek = CanSeek() && seekable && seekable->CanSeek() != 0 ? 1 : 0;
    if (CanSeek()) {
        const Ticks duration = playerPosition_->GetDuration();
        const Ticks position = playerPosition_->GetPosition();
        if (position >= 0)
            lastPosition_ = position;
        filmLength_ = canSeek ? duration : NoMediaTime;
        const Ticks shown = PropertyInt(u"progress_bar.sliding", 0) != 0
            ? Ticks {PropertyInt(u"progress_bar.tempPosition", 0)} * kTicksPerMs
            : position;
        const auto converter = Create<ToStringConverterInterface>();
        QuellarUStringBuilder text;
        if (converter) {
            converter->AppendTimeText(&text, shown, 0, 1);
            // A live channel has no length: what its source reports is that of the recording it
            // is sent from, not of anything the viewer can reach.
            if (canSeek) {
                text.AppendPadded(u" / ", 3, 0, 0);
                converter->AppendTimeText(&text, duration, 0, 1);
            }
        }
        SetInt(u"progress_bar.weight", 30000);
        SetInt(u"progress_bar.step", 5000);
        SetInt(u"progress_bar.duration", TicksToMsClamped(duration));
        SetInt(u"progress_bar.position", TicksToMsClamped(position));
        SetText(u"playback_position.text", TextFrom(text).get());
    }
    if (host_) {
        for (const char16_t* name : {u"progress_bar.disabled", u"button_left.disabled", u"button_right.disabled"})
            host_->SetEnabledProperty(name, canSeek);
    }
    const int32_t state = player_ ? player_->GetState() : PlayState::Stopped;
    bool playing = false;
    if (state == PlayState::Playing || state == 9 || state == 10) {
        playing = true;
        seekPending_ = false;
    } else if (state == PlayState::Buffering) {
        playing = seekPending_;
    }
    SetClick(u"playback.state", playing ? u"playing" : u"paused");
    UpdateStatistics();
}

// A live channel reports no length, so its updates never touch the row: what it held would be the
// time, length and thumb of the film played before.
void PlaybackPage::ClearProgress()
{
    SetText(u"playback_position.text", u"");
    SetInt(u"progress_bar.duration", 0);
    SetInt(u"progress_bar.position", 0);
}

void PlaybackPage::SeekTo(Ticks target, int32_t direction)
{
    seekPending_ = true;
    playerPosition_->SetPosition(target, direction);
    // Where the seek was asked for, and the position the position row shows after it.
    const std::u16string line = u"Playback: Seek to " + DecimalText(target / kTicksPerMs) + u" ms, at "
        + DecimalText(playerPosition_->GetPosition() / kTicksPerMs) + u" ms";
    LogLine(line.c_str());
}

void PlaybackPage::SeekStep(int32_t direction)
{
    if (!playerPosition_)
        return;
    const Ticks now = Now();
    if (PropertyInt(u"progress_bar.sliding", 0) == 0) {
        seekStartTime_ = now;
        seekStartPosition_ = playerPosition_->GetPosition();
    }
    // Slow at first for fine steps, then fast enough to cross a long recording: 20 s after one
    // second held, 500 s after five, and from 15 s on 600 times the time held beyond 7.5 s.
    const Ticks elapsed = std::max<Ticks>(0, now - seekStartTime_);
    Ticks step = 0;
    if (elapsed < kQuadraticSeekTicks) {
        const auto ms = static_cast<int32_t>(elapsed / kTicksPerMs);
        step = MulDiv(5120, ms * ms, 256000) * kTicksPerMs;
    } else {
        step = (elapsed - kQuadraticSeekTicks / 2) * kLinearSeekRate;
    }
    Ticks target = seekStartPosition_ + direction * step;
    SetInt(u"progress_bar.sliding", 1);
    const Ticks duration = playerPosition_->GetDuration();
    target = std::max<Ticks>(0, target);
    if (duration > 0)
        target = std::min(target, duration);
    SetInt(u"progress_bar.tempPosition", TicksToMsClamped(target));
    UpdateProgress();
    if (osdFilter_)
        osdFilter_->ShowPanelOf(u"progress_bar");
}

void PlaybackPage::SeekStop()
{
    if (PropertyInt(u"progress_bar.sliding", 0) != 0) {
        const Ticks target = Ticks {PropertyInt(u"progress_bar.tempPosition", -1)} * kTicksPerMs;
        if (target >= 0 && playerPosition_)
            SeekTo(target, playerPosition_->GetPosition() <= target ? 1 : -1);
    }
    SetInt(u"progress_bar.sliding", 0);
    UpdateProgress();
}

void PlaybackPage::ApplyBrightness(int32_t value)
{
    const int32_t v = Snapped(value);
    if (backlight_) {
        backlight_->SetBrightness(v);
    } else if (bcsh_) {
        // Without a backlight the picture itself gets brighter, with its contrast following at
        // twice the rate.
        const int32_t d = v - kNeutral;
        bcsh_->SetAll(d / 4 + kNeutral, d / 2 + kNeutral, kNeutral, kNeutral);
    }
}

// After switching the statistics off they stay muted for a while, then go.
void PlaybackPage::ToggleStatistics()
{
    const int32_t shown = 1 - PropertyInt(u"systemInfo", 0);
    if (host_)
        host_->SetPropertyInt(MakeUString(u"systemInfo").get(), shown, 0);
    const auto token = NewRequestToken(PlaybackRequestKind::StatisticsHide);
    if (shown == 0)
        PostCommand(kStatisticsHideEvent, token.get(), kStatisticsHideMs);
    UpdateStatistics();
}

void PlaybackPage::UpdateStatistics()
{
    if (!player_)
        return;
    UStringPtr statistics;
    player_->GetStatisticsLine(statistics, kStatisticsShort);
    SetClick(u"tv-statistics.text", statistics.get());
    const char16_t* state = u"tv-statistics-on";
    if (PropertyInt(u"systemInfo", 0) == 0) {
        const UStringPtr current = PropertyText(u"tv-statistics.state");
        state = !current || TextOf(current.get()) == u"tv-statistics-off" ? u"tv-statistics-off"
                                                                          : u"tv-statistics-muted";
    }
    SetClick(u"tv-statistics.state", state);
}

void PlaybackPage::SyncControls()
{
    const bool adjustable = backlight_ || bcsh_;
    SetClick(u"brightness-change.state", adjustable ? u"brightness-change-on" : u"brightness-change-off");
    if (!adjustable)
        SetInt(u"brc_brightness.position", kNeutral);
    if (!player_ || IsMuted())
        return;
    // The controller's own volume wins over the slider when they drifted apart.
    if (const auto volume = QueryAs<VolumeInterface>(player_)) {
        const int32_t v = volume->GetVolume();
        if (v >= 0 && std::abs(PropertyInt(u"volume.position", 0) - v) > kVolumeSlack)
            SetInt(u"volume.position", v);
    }
}

// The sliders are set up again as the stream opens; brightness and sharpness go through the
// click handling so that they are applied to the new stream.
void PlaybackPage::InitSliders()
{
    SetText(u"locationID2", PropertyText(u"playbackID").get());
    SetInt(u"volume.duration", 100);
    SetInt(u"volume.position", PropertyInt(u"volume.position", 0));
    for (const char16_t* slider : {u"brc_brightness", u"brc_sharpness"}) {
        const std::u16string base(slider);
        SetInt((base + u".duration").c_str(), 100);
        const UStringPtr position = MakeUString(base + u".position");
        if (host_)
            host_->SetPropertyInt(position.get(), host_->GetPropertyInt(position.get(), 0), 0);
    }
}

void PlaybackPage::FocusOsdItem(const char16_t* name)
{
    if (osdFilter_)
        osdFilter_->ShowPanelOf(name);
    if (!osdControl_)
        return;
    // The video thread lays the same tree out while it flushes the chain.
    OsdGuard tree;
    QuellarPtr<ControlInterface> group;
    QuellarPtr<ControlInterface> item;
    osdControl_->FindByName(group, MakeUString(u"focus-osd").get(), 1);
    osdControl_->FindByName(item, MakeUString(name).get(), 1);
    // A panel tells the focus control of its items once it has been drawn; the one just shown
    // joins at once, so that the first key already finds its item.
    if (const auto refill = QueryAs<PropertyHostInterface>(group))
        refill->SetProperty(nullptr, MakeUString(u"updateSubFocuses").get(), nullptr);
    const auto focusGroup = QueryAs<FocusGroupInterface>(group);
    const auto focusItem = QueryAs<FocusItemInterface>(item);
    if (focusGroup && focusItem)
        focusGroup->SetFocusItem(focusItem.get(), 1);
}

// The down panel comes first in the main panel's focus chain; the progress panel second, or
// first when the stream cannot seek and its slider is of no use.
void PlaybackPage::LinkFocusChain()
{
    const bool canSeek = CanSeek();
    QuellarPtr<OSDPanelInterface> main;
    QuellarPtr<OSDPanelInterface> down;
    QuellarPtr<OSDPanelInterface> progress;
    if (osdFilter_) {
        osdFilter_->FindPanelOf(main, u"osd-main");
        osdFilter_->FindPanelOf(down, u"osd-down");
        osdFilter_->FindPanelOf(progress, u"osd-progress");
    }
    if (main && down && progress) {
        OSDPanelInterface* first = canSeek ? down.get() : progress.get();
        OSDPanelInterface* second = canSeek ? progress.get() : down.get();
        QuellarPtr<QuellarSmartArray> chain;
        main->GetDependents(chain);
        if (auto linked = Create<QuellarSmartArray>()) {
            linked->Add(first);
            linked->Add(second);
            for (int32_t i = 0; chain && i < chain->Count(); ++i) {
                QuellarPtr<> panel;
                chain->GetAt(panel, i);
                const auto view = QueryAs<OSDPanelInterface>(panel);
                if (view && view.get() != first && view.get() != second)
                    linked->Add(view.get());
            }
            main->SetDependents(linked.get());
        }
    }
    if (canSeek)
        SetText(u"volume-mute.state", u"volume-mute-off");
}

void PlaybackPage::ReadPower(int32_t* percent, bool* low, int32_t* secondsLeft)
{
    *percent = 100;
    *low = false;
    *secondsLeft = -1;
    int32_t speed = PropertyInt(u"batteryDischargeSpeed", 0);
    if (const auto reports = Create<SystemReportsInterface>()) {
        uint8_t lowFlag = 0;
        uint8_t tooShort = 0;
        reports->EstimateBattery(&speed, percent, &lowFlag, &tooShort, secondsLeft, 0);
        *low = lowFlag != 0;
    }
    SetInt(u"batteryDischargeSpeed", speed);
}

void PlaybackPage::UpdatePower()
{
    int32_t percent = 0;
    bool low = false;
    int32_t secondsLeft = 0;
    ReadPower(&percent, &low, &secondsLeft);
    SetInt(u"power.duration", 100);
    SetInt(u"power.position", percent);
    SetText(u"power.state", low ? u"empty" : u"normal");
}

UStringPtr PlaybackPage::PowerText()
{
    UpdatePower();
    int32_t percent = 0;
    bool low = false;
    int32_t secondsLeft = 0;
    ReadPower(&percent, &low, &secondsLeft);
    QuellarUStringBuilder text;
    if (secondsLeft < 0) {
        if (const UStringPtr battery = Translated("Battery"))
            text.AppendUString(battery.get());
        text.AppendPadded(u": ", 2, 0, 0);
    }
    text.AppendInt(percent);
    text.AppendChar(u'%');
    if (low) {
        text.AppendPadded(u", ", 2, 0, 0);
        if (const UStringPtr replace = Translated("BatteryWantReplace"))
            text.AppendUString(replace.get());
    } else if (secondsLeft >= 60) {
        text.AppendPadded(u", ", 2, 0, 0);
        if (const auto converter = Create<ToStringConverterInterface>())
            converter->AppendTimeText(&text, Ticks {secondsLeft} * kTicksPerSecond, 1, 0);
    }
    return TextFrom(text);
}

void PlaybackPage::UpdateLocalTime()
{
    const auto clock = Create<SystemDateTimeInterface>();
    const auto converter = Create<ToStringConverterInterface>();
    DateTimeParts parts {};
    if (!clock || !converter || clock->Now(&parts, 1) < 0)
        return;
    UStringPtr text;
    converter->TimeOfDayText(text, &parts, 0, PropertyInt(u"timeFormat", 0) != 0 ? 1 : 0);
    SetText(u"local-time.text", text.get());
}

} // namespace quellar
