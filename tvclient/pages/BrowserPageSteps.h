#pragma once

// What the pages that show a content model in a browser control do alike: they attach the browser
// to the model while they are active, fetch the sub-locations and the pictures one request at a
// time, and sort the model's media events by their tokens.

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/control/PanelInterfaces.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>

namespace quellar {

class QuellarTVHost;
class TVBrowserModel;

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

} // namespace quellar
