#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/arith/Ticks.h"
#include "kernel/geometry/Geometry.h"
#include "media/filter/VideoWindowParams.h"
#include "kernel/string/StringConstructorInterface.h"
#include "tvclient/app/TVPageView.h"
#include "tvclient/pages/ChannelStrip.h"
#include "tvclient/service/QuellarTVHost.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quellar {

class BacklightControlInterface;
class BCSHControlInterface;
class MediaPositionInterface;
class MobileOSDFilterInterface;
class OverlayControlInterface;
class QuellarInt;
class QuellarMobilePlayInterface;
class SharpnessControlInterface;
class SystemInfoInterface;
class SmartResizerInterface;
class TVBrowserModel;

// The kinds of the page's own request tokens; each kind has its counter, and taking a new token
// of a kind outdates whatever is still pending under it.
enum class PlaybackRequestKind : int32_t {
    PlaybackOpen = 0,
    OpeningSlow = 1,
    OpenedSettle = 2,
    StatisticsHide = 3,
    PreviewFocus = 4,
    DataWatch = 5,
};

// The "playback" page: plays the chosen channel full screen through the playback controller,
// with the skin's on-screen display drawn into the video. The video chain is built on the first
// activation and kept; each activation or channel switch only opens the stream again. The
// controller opens on its own threads and answers with media events carrying the open's token,
// so everything here runs on the user-interface thread and never waits on the network.
class PlaybackPage final
    : public TVPageViewBase
    , public PlayHandlerInterface {
public:
    // Command events the page posts to itself.
    static constexpr int32_t kPreviewFocusEvent = 772;
    static constexpr int32_t kOpeningSlowEvent = 773;
    static constexpr int32_t kOpenedSettleEvent = 774;
    static constexpr int32_t kStatisticsHideEvent = 790;
    static constexpr int32_t kReplayEvent = 794;
    static constexpr int32_t kSpeedChangedEvent = 798;
    static constexpr int32_t kDataWatchEvent = 809;
    static constexpr int32_t kDataWatchMs = 1000;
    // A stream from which neither bytes nor pictures came for this long has stopped.
    static constexpr Ticks kNoDataTicks = 10 * kTicksPerSecond;
    // A stream reported ended after this long without new bytes was quiet, not broken.
    static constexpr Ticks kQuietBeforeCloseTicks = kNoDataTicks / 2;
    // A film stands this close to its length, as the last status saw it, once it played to its end.
    static constexpr Ticks kEndSlackTicks = 2 * kTicksPerSecond;
    // Silent replays of a channel that keeps failing before the user is asked.
    static constexpr int32_t kSilentReplays = 3;
    // A stream that played this long before it failed starts the count of replays afresh.
    static constexpr Ticks kSteadyPlayTicks = 30 * kTicksPerSecond;
    static constexpr int32_t kOpeningSlowMs = 10;
    static constexpr int32_t kSettleMs = 3000;
    static constexpr int32_t kReplayDelayMs = 5000;
    static constexpr int32_t kFirstToken = 402'653'181;
    // Where the source statistics hold the stream's bytes and those received.
    static constexpr size_t kTotalRecordIndex = 48 / sizeof(int64_t);
    static constexpr size_t kReceivedRecordIndex = 72 / sizeof(int64_t);

    PlaybackPage();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    ResultCode Init(MobileSkinInterface* skin, ControlInterface* mainControl) override;
    int32_t KeyRepeat(const char16_t* keyName, int32_t repeating) override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode HandleEvent(InterfaceView* event) override;
    int32_t KeyGate(const char16_t* keyName, int32_t pressed) override;
    int32_t MapDirectionKey(int32_t code) override;
    ResultCode Update() override;
    Rect* VideoRect(Rect* out, const Rect* dirty) override;
    ResultCode OnResize() override;
    QuellarPtr<QuellarUString>& StatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode Uninit() override;
    // Keys go to the OSD drawn over the video first, so that its focus groups (the channel strip)
    // move with the arrow keys; the skin's own focus control is the fallback.
    QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) override;
    QuellarPtr<ControlInterface>& SecondFocusControl(QuellarPtr<ControlInterface>& out) override;
    ResultCode AfterInput() override;
    int32_t AllowProbe() override;
    Rect* GetViewRect(Rect* out) override;

    // Another channel is played on this page: the application hands it back here.
    ResultCode PlayHandler(ContentLocationInterface* location) override;

    // True from a start until the stream opened: the host may paint over the video meanwhile.
    bool waitingFirstOpen() const { return waitingFirstOpen_; }

private:
    friend class ChannelStrip;

    ~PlaybackPage() override;

    void BuildChain();
    void InstallFilters();
    void UpdateLayout();
    void ApplyVideoRect();
    void StartPlayback();
    void SwitchChannel(ContentLocationInterface* location);
    void OpenRow(QuellarSmartArray& rows, int32_t index, QuellarUString* id);
    void OnOpened();
    void OnOpenFailed(int32_t eventId, int32_t code);
    void PostReplay(int32_t delayMs);
    // Counts a silent replay of the shown channel; false once the channel used up its replays.
    bool TakeSilentReplay();
    // Asks whether to play the channel again after it failed; yes replays it at once.
    void AskToPlayAgain(QuellarUString* caption, std::u16string_view why);
    // Ends playback when the stream stopped delivering (see kNoDataTicks).
    void StartDataWatch();
    void WatchData();
    // Closes the player and asks whether to play again because nothing came from the stream.
    void EndQuietStream();
    // A film whose position reached its length: its source has nothing left to send.
    bool PlayedToItsEnd();
    ResultCode ForwardToSharedPlayer(int32_t id);
    void SetOpeningState(int32_t state);
    void LinkFocusChain();
    UStringPtr StreamURL(QuellarUString* url);

    // The on-screen controls and status displays (PlaybackPageControls.cpp).
    ResultCode OnKey(int32_t id, InterfaceView* parameter, int32_t pressed, int32_t* click, int32_t* ask,
        const char16_t** keyName);
    void OnStatus();
    void OnIdleTick();
    // True when the reception is very good.
    bool UpdateCoverage();
    // The controller's source statistics; false when it has none.
    bool ReadSourceRecord(std::array<int64_t, 12>& record);
    void UpdateProgress();
    // The position row of a stream that opens shows nothing until that stream tells its own.
    void ClearProgress();
    void UpdateStatistics();
    void ToggleStatistics();
    void ShowBuffering(int32_t percent);
    // Takes the buffering message away once the stream no longer buffers.
    void ClearBuffering();
    bool CanSeek();
    bool IsMuted();
    void SeekTo(Ticks target, int32_t direction);
    void SeekStep(int32_t direction);
    void SeekStop();
    void ApplyBrightness(int32_t value);
    void SyncControls();
    void InitSliders();
    void FocusOsdItem(const char16_t* name);
    void ReadPower(int32_t* percent, bool* low, int32_t* secondsLeft);
    void UpdatePower();
    UStringPtr PowerText();
    void UpdateLocalTime();
    void UpdateCursorIfIdle();
    bool RecentlyActive(Ticks now) const;
    void StartUserTasks();
    Ticks Now() const;

    QuellarPtr<QuellarInt> NewRequestToken(PlaybackRequestKind kind);
    bool IsCurrentToken(InterfaceView* token, PlaybackRequestKind kind) const;
    void PostCommand(int32_t code, InterfaceView* payload, int32_t delayMs);

    TVBrowserModel* model() const;
    QuellarPtr<QuellarSmartArray> PlayableRows() const;
    int32_t PropertyInt(const char16_t* name, int32_t defaultValue);
    UStringPtr PropertyText(const char16_t* name);
    void SetText(const char16_t* name, QuellarUString* value);
    void SetText(const char16_t* name, const char16_t* value);
    void SetInt(const char16_t* name, int32_t value);
    // Through the click handling, so that the page's own OnClick sees it first.
    void SetClick(const char16_t* name, InterfaceView* value);
    void SetClick(const char16_t* name, const char16_t* value);

    // The skin's main control, below which the page finds the video window.
    QuellarPtr<ControlInterface> mainControl_;
    QuellarPtr<ControlInterface> videoControl_;
    QuellarPtr<PanelInterface> videoPanel_;
    QuellarPtr<BacklightControlInterface> backlight_;
    QuellarPtr<BCSHControlInterface> bcsh_;
    QuellarPtr<SharpnessControlInterface> sharpness_;
    QuellarPtr<SystemInfoInterface> systemInfo_;
    // The user tasks started once per activation, when the reception first was very good.
    QuellarPtr<QuellarSmartArray> userTasks_;
    QuellarPtr<SmartResizerInterface> resizer_;
    QuellarPtr<ControlInterface> osdControl_;
    QuellarPtr<MobileOSDFilterInterface> osdFilter_;
    QuellarPtr<OverlayControlInterface> osdWindow_;
    QuellarPtr<QuellarMobilePlayInterface> player_;
    QuellarPtr<QuellarMobilePlayInterface> ownPlayer_;
    QuellarPtr<MediaPositionInterface> playerPosition_;

    Ticks lastPosition_;
    // The length of the film that plays; none for a live channel, which has no end.
    Ticks filmLength_ = NoMediaTime;
    // Kernel-clock time of the last input or activation: the cursor shows shortly after input.
    Ticks activityTime_ = NoMediaTime;
    // When the preview panel was last brought up; it stays up for a while after.
    Ticks pipShownTime_ = NoMediaTime;
    // Where and when a held seek key started.
    Ticks seekStartTime_ = NoMediaTime;
    Ticks seekStartPosition_ = 0;
    // Paces the requests that keep the display lit while the video plays.
    Stopwatch keepLitTimer_;
    Rect videoArea_ {};
    Rect dirtyVideoRect_ {};
    Rect viewRect_ {};
    VideoWindowParams windowParams_;

    bool bufferingVisible_ = false;
    bool bufferingShown_ = false;
    // A start or seek was asked and the controller has not reported playing since.
    bool seekPending_ = true;
    bool waitingFirstOpen_ = false;
    // What the data watch saw last, and when something last came.
    int64_t receivedSeen_ = -1;
    Ticks positionSeen_ = NoMediaTime;
    Ticks dataSeenAt_ = 0;
    // When the source's byte count last moved (or could not be read).
    Ticks bytesSeenAt_ = 0;
    // The channel whose failures are counted, its silent replays since, and when it last opened.
    std::u16string replayedChannel_;
    int32_t silentReplays_ = 0;
    Ticks openedAt_ = NoMediaTime;
    std::array<int32_t, 6> requestCounters_;
    ChannelStrip strip_;
};

} // namespace quellar
