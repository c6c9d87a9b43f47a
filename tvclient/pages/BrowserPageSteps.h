#pragma once

#include "mediaproc/preview/PreviewInterfaces.h"
#include "tvclient/app/TVPageView.h"
#include "ui/interfaces/BrowserInterfaces.h"

#include <optional>
#include <string_view>

namespace quellar {

class TVBrowserModel;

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
    QuellarPtr<ControlInterface>& FocusControl(QuellarPtr<ControlInterface>& out) override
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
    virtual void AfterRowsShownAgain(QuellarSmartArray*) {}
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
    // The model loads for the row browser, and every row's pictures are looked at again.
    void ConnectModel(BrowserInterface* rows);
    // The model and the skin let the page go: nothing is under way, no preview, no header.
    void DisconnectModel(bool forceLoading);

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

    static QuellarPtr<ContentLocationInterface> LocationOf(InterfaceView* row);

    QuellarPtr<ControlInterface> focusControl_;
    QuellarPtr<MobilePreviewItemInterface> previewItem_;
    bool picturesBusy_ = false;
    bool sublocationsLoading_ = false;
    bool sublocationsWanted_ = false;
    bool firstReply_ = false;

private:
    int32_t RequestCurrentRowPictures(BrowserItemInterface& row);
    void StartPreview(QuellarUString* stream);
    void OnRowPictures(InterfaceView* event, bool logoEvent);

    const bool playableOnly_;
    const char16_t* const loadingNames_[2];
    bool loading_[2] = {};
    QuellarPtr<QuellarUString> previewUrl_;
};

} // namespace quellar
