#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/geometry/Geometry.h"
#include "media/filter/VideoWindowParams.h"
#include "kernel/string/StringConstructorInterface.h"
#include "tvclient/app/TVPageView.h"
#include "tvclient/pages/ChannelStrip.h"
#include "tvclient/service/QuellarTVHost.h"

#include <array>
#include <cstdint>

namespace quellar {

class BacklightControlInterface;
class BCSHControlInterface;
class MediaPositionInterface;
class MobileOSDFilterInterface;
class OverlayControlInterface;
class QuellarInt;
class QuellarMobilePlayInterface;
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
    static constexpr int32_t kReplayEvent = 794;
    static constexpr int32_t kSpeedChangedEvent = 798;
    static constexpr int32_t kOpeningSlowMs = 10;
    static constexpr int32_t kSettleMs = 3000;
    static constexpr int32_t kReplayDelayMs = 5000;
    static constexpr int32_t kFirstToken = 402'653'181;

    PlaybackPage();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    ResultCode Init(MobileSkinInterface* skin, ControlInterface* mainControl) override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode HandleEvent(InterfaceView* event) override;
    ResultCode Update() override;
    Rect* VideoRect(Rect* out, const Rect* dirty) override;
    ResultCode OnResize() override;
    QuellarPtr<QuellarUString>& StatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode Uninit() override;
    QuellarPtr<ControlInterface>& SecondFocusControl(QuellarPtr<ControlInterface>& out) override;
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
    void SetOpeningState(int32_t state);
    void OnStatus();
    void UpdateCoverage();
    void UpdateProgress();
    void ShowBuffering(int32_t percent);
    bool CanSeek();
    void SeekTo(Ticks target, int32_t direction);
    UStringPtr StreamURL(QuellarUString* url);

    QuellarPtr<QuellarInt> NewRequestToken(PlaybackRequestKind kind);
    bool IsCurrentToken(InterfaceView* token, PlaybackRequestKind kind) const;
    void PostCommand(int32_t code, InterfaceView* payload, int32_t delayMs);

    TVBrowserModel* model() const;
    QuellarPtr<QuellarSmartArray> PlayableRows() const;
    int32_t PropertyInt(const char16_t* name, int32_t defaultValue);
    UStringPtr PropertyText(const char16_t* name);
    void SetText(const char16_t* name, QuellarUString* value);
    void SetText(const char16_t* name, const char16_t* value);

    // The skin's main control, below which the page finds the video window.
    QuellarPtr<ControlInterface> mainControl_;
    QuellarPtr<ControlInterface> videoControl_;
    QuellarPtr<PanelInterface> videoPanel_;
    QuellarPtr<BacklightControlInterface> backlight_;
    QuellarPtr<BCSHControlInterface> bcsh_;
    QuellarPtr<SmartResizerInterface> resizer_;
    QuellarPtr<ControlInterface> osdControl_;
    QuellarPtr<MobileOSDFilterInterface> osdFilter_;
    QuellarPtr<OverlayControlInterface> osdWindow_;
    QuellarPtr<QuellarMobilePlayInterface> player_;
    QuellarPtr<QuellarMobilePlayInterface> ownPlayer_;
    QuellarPtr<MediaPositionInterface> playerPosition_;

    Ticks lastPosition_;
    Rect videoArea_ {};
    Rect dirtyVideoRect_ {};
    Rect viewRect_ {};
    VideoWindowParams windowParams_;

    bool bufferingVisible_ = false;
    // A start or seek was asked and the controller has not reported playing since.
    bool seekPending_ = true;
    bool waitingFirstOpen_ = false;
    std::array<int32_t, 5> requestCounters_;
    ChannelStrip strip_;
};

} // namespace quellar
