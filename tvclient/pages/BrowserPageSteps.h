#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/control/PanelInterfaces.h"
#include "mediaproc/preview/PreviewInterfaces.h"
#include "tvclient/app/TVPageView.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quellar {

class QuellarTVHost;
class TVBrowserModel;

// What the pages that show a content model in a browser control do alike: they attach the browser
// to the model while they are active, fetch the sub-locations and the pictures one request at a
// time, and sort the model's media events by their tokens. The pages of the channel rows share
// more in BrowserPageSteps below; the video-on-demand page takes these pieces one by one.
namespace BrowserPage {

// The idle tick the application passes on about every four seconds.
constexpr InterfaceId kIdleTickEvent = 447;
// The loader's picture requests: started (an event follows), nothing to load.
constexpr ResultCode kStarted = 0;
constexpr ResultCode kNothingToLoad = 1;
// The loader's picture mode for the next picture stage of one location.
constexpr int32_t kRowStages = 8;

int32_t StateCodeOf(ContentLocationInterface& location);

// The location of the row whose identifier is the second element of a "play by identifier"
// parameter, or null.
QuellarPtr<ContentLocationInterface> LocationForPlayRequest(QuellarTVHost& host, QuellarSmartArray* rows,
    InterfaceView* parameter);

// The Back key, when pressed, closes the application (its own close command).
void CloseOnBackKey(QuellarTVHost& host, int32_t pressed);
// The "Open" soft key goes on as the action key, pressed or released.
void SendActionKey(QuellarTVHost& host, int32_t pressed);

// The browser reports to `owner` and shows the model's rows; the loader works for the page, which
// keeps the focus.
void AttachBrowser(BrowserInterface* browser, BrowserListener* owner, TVBrowserModel* model);
// The browser shows nothing and reports to nobody, and the model no longer fills it.
void DetachBrowser(BrowserInterface* browser, PanelInterface* mainPanel, TVBrowserModel* model);

// Whether the page of the screen has a tab of its own in the page bar.
bool HasTab(int32_t screen);
// Of the tab buttons "sbutton-main", "sbutton-matrix" and "sbutton-list" the one of the page's
// screen is sealed and takes the focus, the others are not; for a screen without a tab none is.
void SealOwnTab(QuellarTVHost& host, int32_t screen);
// The key focus goes to the tab of the page's screen; false when the screen has no tab.
bool FocusOwnTab(QuellarTVHost& host, int32_t screen);
// A tab's seal changed (`number` 1 pressed, 0 released): a pressed other tab switches to its page,
// the page's own stays sealed when released. False when `clicked` is no tab's seal.
bool OnTabSeal(QuellarTVHost& host, int32_t screen, std::u16string_view clicked, int32_t number);

// The skin's one-time start click comes with the first catalogue reply of a run and may take the
// application to another page, which then shows the rows itself. True when it did: the reply is
// then not the page's. A page the click leaves on screen (`onScreen`) shows the reply, or the first
// catalogue of the run would never be shown nor its pictures asked for.
bool StartClickTookOver(QuellarTVHost* host, bool onScreen);

// Moves the selection to `index` with scrolling, unless it is there already.
void SelectRow(BrowserInterface* browser, int32_t index);

// Hands the browser its own rows again, so that it takes the new pictures, and answers the index
// of the first row of `location` (-1 when none); that row is redrawn while its state code is
// below `redrawBelow`.
int32_t ShowNewPictures(BrowserInterface& browser, ContentLocationInterface* location, int32_t redrawBelow);

// A media event as a page sees it.
enum class EventKind {
    Sublocations, // the reply to the page's sub-location request
    Pictures,     // a row's pictures of the page's picture request
    Other,
};
struct SortedEvent {
    EventKind kind = EventKind::Other;
    // For Pictures: the event names the location's pictures (445), not a stage's result (1135).
    bool locationEvent = false;
    bool idleTick = false;
};
// Replies of an outdated request are Other.
SortedEvent SortEvent(TVBrowserModel& model, InterfaceView& event);

// The request cycle of a page: one sub-location request and one picture request at a time.
struct Requests {
    bool picturesBusy = false;
    bool sublocationsLoading = false;
    bool sublocationsWanted = false;
    // The next sub-location reply refreshes the list even when the rows did not change.
    bool firstReply = false;

    // A new activation: the list is fetched again and its first reply shown.
    void Restart();
    void Stop() { picturesBusy = sublocationsLoading = false; }
    bool Busy() const { return picturesBusy || sublocationsLoading; }
    void RequestSublocationsIfWanted(TVBrowserModel& model, bool allowCache);
    // A catalogue check that found the catalogue stale asks for it again; true when it answered.
    bool CheckForUpdates(TVBrowserModel& model);
};

} // namespace BrowserPage

// What the pages that show the channel rows of the content model in a browser have in common:
// the current row named by "locationID", the loading step that fetches one thing at a time (the
// rows, the current channel's pictures, the logos, then its live preview), the two loading
// indicators, the replies of the model's loader and the selection moves of the row browser.
// Everything runs on the user-interface thread; the model's tokens drop replies that come after
// a newer request or a deactivation.
class BrowserPageSteps
    : public TVPageViewBase
    , public BrowserListener {
public:
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleEvent(InterfaceView* event) override;
    QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) override
    {
        return out = focusControl_;
    }
    ResultCode OnListCommand(BrowserInterface*) override { return 0; }

protected:
    // The page shows the playable rows only, or all of them; it shows its loading state in the two
    // named text properties.
    BrowserPageSteps(const char16_t* viewName, bool playableOnly, const char16_t* loadingName,
        const char16_t* loading2Name);
    ~BrowserPageSteps() override = default;

    // The browser of the rows, whose selection is the current channel.
    virtual BrowserInterface* RowBrowser() const = 0;
    // Hands the rows to the row browser.
    virtual void RefreshList() = 0;
    // A reply of the loader brought other rows (or the first ones of this activation).
    virtual void ShowNewRows() = 0;
    // The selection moved to another channel: after its title, before the next loading step.
    virtual void AfterSelectionMoved() {}
    // A reply of the loader was taken in: before the next loading step.
    virtual void AfterRowsReply() {}
    // Whether the loading step may fetch the current row's pictures and start its preview.
    virtual bool WantsCurrentRowPictures() { return true; }
    // A media event of nobody's above.
    virtual ResultCode PassOnEvent(InterfaceView* event);
    // The row browser shows its rows again after a row's pictures came in.
    virtual void AfterRowsShownAgain() {}
    // The current row's pictures came in while no preview plays; `stateCode` tells how far they are.
    virtual void AfterCurrentRowPictures(int32_t) {}
    virtual void ShowCurrentTitle();

    TVBrowserModel* model() const;
    QuellarPtr<QuellarSmartArray> Rows() const;
    // The index of the row "locationID" names, -1 when none.
    int32_t CurrentIndex(QuellarSmartArray* rows) const;
    QuellarPtr<BrowserItemInterface> CurrentRow() const;

    void SetText(const char16_t* name, std::u16string_view value);
    void SetInt(const char16_t* name, int32_t value);

    void SetLoading(bool loading, bool loading2, bool force);
    void UpdateLoading(bool force);
    void LoadStep(bool allowCache);
    // Starts the activation's requests afresh: the row list is wanted, nothing is under way.
    void ResetRequests();
    // The model loads for the row browser, which reports to the page, and every row's pictures are
    // looked at again.
    void ConnectModel(BrowserInterface* rows);
    void ShowConnectionError(bool shown);
    // The row browser and the model let the page go: nothing is under way, no preview, no header.
    void DisconnectModel(BrowserInterface* rows, bool forceLoading);

    // The preview of this activation, with the manager's interval (none when 0).
    void MakePreviewItem(int32_t intervalMs);
    void ClosePreview();
    void DropPreviewItem();

    void PlayRowOf(ContentLocationInterface* location);
    // What the row browser's listener does for the row at `index`: an activation plays it, a move
    // onto another channel makes it current.
    void OnRowAction(BrowserInterface* browser, int32_t index, int32_t action);
    // The events both pages answer alike; none for the others. 1 leaves the event to whoever
    // follows the page.
    std::optional<ResultCode> OnSharedEvent(int32_t id, int32_t pressed);
    // Plays the row of the identifier in the parameter array's element 1; false when none matches.
    bool PlayIdentifiedRow(QuellarSmartArray* rows, InterfaceView* parameter);

    QuellarPtr<ControlInterface> focusControl_;
    QuellarPtr<MobilePreviewItemInterface> previewItem_;
    BrowserPage::Requests requests_;

private:
    int32_t RequestCurrentRowPictures(BrowserItemInterface& row);
    void StartPreview(QuellarUString* stream);
    void OnRowPictures(InterfaceView* event, bool logoEvent);

    const bool playableOnly_;
    const char16_t* const loadingNames_[2];
    bool loading_[2] = {};
    // Between ConnectModel and DisconnectModel: the page is the one on screen.
    bool connected_ = false;
    QuellarPtr<QuellarUString> previewUrl_;
};

} // namespace quellar
