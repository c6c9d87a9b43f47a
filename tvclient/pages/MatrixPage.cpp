/*
 * Shows one page of the playable channels as a grid of cells, each with a logo, a preview picture
 * and, where possible, a live stream. Activate prepares the page and asks for the channel list;
 * the grid itself is built in HandleEvent when the reply arrives. From then on each reply, page
 * turn or idle tick that finds something new calls LoadStep, which picks the next request or opens
 * previews. The cells in cells_ are the shared state: FirstIndex reads the current page back from
 * the first of them, and ReleaseCells must run while the host and the grid's area are still set.
 */
#include "tvclient/pages/MatrixPage.h"

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/platform/DisplayInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/BrowserPageSteps.h"
#include "tvclient/pages/PreviewAddress.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/QuellarTVHost.h"
#include "ui/interfaces/MobileSkinInterface.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

constexpr InterfaceId kIdleTickEvent = 447;
// The loader's picture modes of this page: logos and preview pictures; also the refresh of a
// live channel's picture. Skipping level 5 passes over the programme guides.
constexpr int32_t kCellPictures = 6;
constexpr int32_t kCellPicturesAndRefresh = 8;
constexpr int32_t kSkipGuides = 5;
// How a picture request went: kStarted means a reply is due and keeps picturesBusy_ set, while
// kNothingToLoad lets LoadStep go on to the live previews. Another result does neither.
constexpr ResultCode kStarted = 0;
constexpr ResultCode kNothingToLoad = 1;
// A location whose guide stage is due again.
constexpr int32_t kGuideState = 2;
constexpr uint32_t kPreviewPicture = 1;
// The preview manager presents at most three pictures a second: nine live cells stay affordable.
constexpr int32_t kPreviewInterval = 333;
// The display's shorter side, in centimetres with 8 fraction bits, above which a 3 x 3 grid fits.
constexpr int64_t kLargeDisplaySide = 1536;
// Placement records are in 256ths of the container.
constexpr int32_t kWhole = 256;
// A skin's grid beyond this many cells a side is taken for a mistake: the page's index sums stay
// far from overflowing.
constexpr int32_t kMaxGridSide = 100;

// Joins base, index and suffix, so u"thumbnail-main", 4 and u".image" give
// "thumbnail-main.4.image". The same base and index name the cell's child control, which is how a
// property finds the right cell.
UStringPtr IndexedName(std::u16string_view base, int32_t index, std::u16string_view suffix = {})
{
    std::u16string name(base);
    name += u'.';
    name += DecimalText(index);
    name += suffix;
    return MakeUString(name);
}

// The child of `copy` named `name` takes its row's name; false when the template has no such child.
bool RenameChild(ControlInterface& copy, const char16_t* name, int32_t index)
{
    QuellarPtr<ControlInterface> child;
    if (!copy.FindByName(child, MakeUString(name).get(), 1))
        return false;
    // Without the index, the copies of one template would share their child names and a property
    // could not tell the cells apart.
    child->SetName(IndexedName(name, index).get());
    return true;
}

} // namespace

// Null when the model view is not a TVBrowserModel, so callers test the result before using it.
TVBrowserModel* MatrixPage::model() const { return TVBrowserModel::FromView(model_.get()); }

// The rows come back null without a model. Indices are valid only for the same playableOnly value:
// the grid counts in the playable rows, while event 796 searches the unfiltered list.
QuellarPtr<QuellarSmartArray> MatrixPage::Rows(bool playableOnly) const
{
    QuellarPtr<QuellarSmartArray> rows;
    if (TVBrowserModel* owner = model())
        owner->GetRows(rows, playableOnly);
    return rows;
}

void MatrixPage::SetText(const char16_t* name, std::u16string_view value)
{
    if (host_)
        host_->SetPropertyString(nullptr, name, MakeUString(value).get(), 1);
}

// Takes the cell template and, if it is usable, the grid size from the skin. A missing or unusable
// size leaves the members as they were, and Activate then chooses a size from the display if
// either side is below 1.
ResultCode MatrixPage::Init(MobileSkinInterface* skin, ControlInterface* mainControl)
{
    TVPageViewBase::Init(skin, mainControl);
    if (!skin)
        return 0;
    QuellarPtr<ControlInterface> stored;
    cellTemplate_ = QueryAs<PanelInterface>(skin->GetStoredControl(stored, u"window-matrix"));
    // The skin's pair: columns, then rows.
    Size size{0, 0};
    // Accepts 1 to 100. Zero would make an empty page and a division by zero in MakeCell.
    const auto usable = [](int32_t side) { return side > 0 && side <= kMaxGridSide; };
    if (skin->GetStoredControl(stored, u"matrixSize") && stored->GetPrefSize(&size) && usable(size.width)
        && usable(size.height)) {
        // Both sides are taken together or not at all, so a half-valid pair cannot mix with a size
        // chosen elsewhere.
        gridColumns_ = size.width;
        gridRows_ = size.height;
    }
    return 0;
}

// The application may end without leaving the page: its previews still go back to the manager.
ResultCode MatrixPage::Uninit()
{
    // Must come before matrixArea_ is dropped below, because releasing a cell removes its control
    // from that area.
    if (!cells_.empty())
        ReleaseCells();
    focusControl_ = nullptr;
    cellTemplate_ = nullptr;
    matrixArea_ = nullptr;
    return TVPageViewBase::Uninit();
}

// Three columns only where a 3 x 3 grid stays readable: a shorter display side above 6 cm.
void MatrixPage::ChooseGridSize()
{
    // 2 x 2 is the answer for each early return: no monitor object, or a dpi of zero or less,
    // which could not be divided by.
    gridColumns_ = gridRows_ = 2;
    const auto monitor = Create<SingleMonitorInterface>();
    const int32_t dpi = monitor ? monitor->GetDpi(0) : 0;
    if (dpi <= 0)
        return;
    Rect display{};
    monitor->GetDisplayRect(&display);
    const int64_t side = std::min(display.right - display.left, display.bottom - display.top);
    // Pixels over dpi are inches; 6400 / 10 = 640 is 2.5 cm times 256, giving centimetres with 8
    // fraction bits. A side of 1080 pixels at 480 dpi gives 6912000 / 4800 = 1440, about 5.6 cm,
    // and stays 2 x 2; at 160 dpi it gives 4320, about 16.9 cm, and gets 3 x 3. The product is
    // computed in 64 bits.
    const int64_t size = side * 6400 / (int64_t{dpi} * 10);
    UStringPtr sizeText;
    const int32_t fixed = static_cast<int32_t>(size);
    if (const auto converter = Create<ToStringConverterInterface>())
        converter->Fixed8Text(sizeText, &fixed);
    AppLog(u"Matrix: screen: " + std::u16string(TextOf(sizeText.get())) + u" sm, dpi: " + DecimalText(dpi)
        + u", size: " + DecimalText(side));
    if (size > kLargeDisplaySide)
        gridColumns_ = gridRows_ = 3;
}

// Tests the parts in order and logs the first one missing. The result goes to cellsPossible_,
// without which BuildGrid makes no cells. The logo child is not tested, since a cell can do
// without it.
bool MatrixPage::CheckCellParts()
{
    const char16_t* missing = nullptr;
    const auto cell = QueryAs<ControlInterface>(cellTemplate_);
    QuellarPtr<ControlInterface> child;
    if (!matrixArea_)
        missing = u"no \"matrix-area\"";
    else if (!cell)
        missing = u"no \"window-matrix\"";
    else if (!cell->FindByName(child, MakeUString(u"thumbnail-main").get(), 1))
        missing = u"no \"thumbnail-main\" in \"window-matrix\"";
    else if (!cell->FindByName(child, MakeUString(u"thumbnail-play").get(), 1))
        missing = u"no \"thumbnail-play\" in \"window-matrix\"";
    if (missing)
        AppLog(u"Matrix: the skin has " + std::u16string(missing) + u": no channel is shown");
    return !missing;
}

// Sets up controls, flags and grid size before the first LoadStep, which relies on them. No cell
// is made here: that waits for the list reply.
ResultCode MatrixPage::Activate()
{
    onScreen_ = true;
    if (host_) {
        host_->CompressMemory(0);
        host_->SetTitle(nullptr);
        BrowserPage::SealOwnTab(*host_, TVScreen::Matrix);
        host_->SetEnabledProperty(u"button_help.disabled", 1);
        host_->SetRedrawMode(1);
    }
    matrixArea_ = QueryAs<PanelInterface>(FindControl(u"matrix-area"));
    focusControl_ = FindControl(u"matrix-focus");
    // Needs matrixArea_, looked up just above, and the template that Init took from the skin.
    cellsPossible_ = CheckCellParts();
    if (TVBrowserModel* owner = model())
        owner->SetLoaderForeground(false);
    picturesBusy_ = sublocationsLoading_ = false;
    // firstReply_ makes the first list reply build the grid even if the model reports no change,
    // as there are no cells yet to refresh.
    sublocationsWanted_ = firstReply_ = true;
    if (previewManager_) {
        previewManager_->SetInterval(0);
        previewManager_->SetInterval(kPreviewInterval);
    }
    // Once chosen, the size holds for the page's life.
    if (gridColumns_ < 1 || gridRows_ < 1)
        ChooseGridSize();
    if (host_)
        host_->ResetItems(model_.get());
    LoadStep(true);
    return 0;
}

// ReleaseCells runs first, while matrixArea_ is still set. It also cancels the requests, so no
// reply is left to switch the loading sign off through UpdateLoading; that is done directly here.
ResultCode MatrixPage::Deactivate()
{
    onScreen_ = false;
    ReleaseCells();
    if (loadingShown_) {
        loadingShown_ = false;
        SetText(u"loading_matrix.state", u"loading_off");
    }
    matrixArea_ = nullptr;
    return 0;
}

// One request at a time: the list, then the cells' pictures, then the live previews.
void MatrixPage::LoadStep(bool allowCache)
{
    TVBrowserModel* owner = model();
    // While a picture request is out the step does nothing. Its reply clears picturesBusy_ and
    // calls LoadStep again, and that is how the chain moves on.
    if (picturesBusy_ || !host_ || !owner || !host_->IsForeground())
        return;
    if (!sublocationsLoading_ && sublocationsWanted_) {
        // The wish is used up by the attempt, whether or not the request starts. Activate and
        // event 772 raise it again.
        sublocationsWanted_ = false;
        sublocationsLoading_ = owner->RequestSublocations(allowCache) == kStarted;
    }
    ResultCode result = owner->RequestPictures(kCellPictures, kSkipGuides);
    // Previews get their turn only when no cell picture is left to load. The loop ends as soon as
    // a refresh request gives another result, so at most one request starts here, while several
    // previews may open in one pass.
    for (size_t i = 0; result == kNothingToLoad && i < cells_.size(); ++i) {
        MatrixCell& cell = *cells_[i];
        UStringPtr stream;
        if (cell.location)
            cell.location->GetPreviewStreamUrl(stream, 0);
        if (!cell.previewItem)
            continue;
        if (!cell.previewItem->IsOpen()) {
            // A closed preview without a stream address cannot be opened, so the loader is asked
            // to refresh pictures instead.
            if (!stream)
                result = owner->RequestPictures(kCellPicturesAndRefresh, kSkipGuides);
            else
                OpenPreview(cell, stream.get());
        } else if (stream && cell.streamUrl && TextOf(stream.get()) != TextOf(cell.streamUrl.get())) {
            // The location now has another address than the one being played. The item is only
            // closed here; the branch above opens it with the new address on a later pass, once it
            // reports itself closed.
            cell.previewItem->Halt();
            cell.previewItem->Stop();
        }
    }
    // Only a started request blocks the next step. Setting the flag for other results would wait
    // for a reply that never comes.
    picturesBusy_ = result == kStarted;
}

// Starts the cell's preview item, with its frames going to the cell's image property. The caller
// has checked host_, previewItem and the stream.
void MatrixPage::OpenPreview(MatrixCell& cell, QuellarUString* stream)
{
    bool parsed = false;
    const UStringPtr address = PreviewAddress(stream, u"Matrix", &parsed);
    // This is the address LoadStep later compares with the location's current one to notice a
    // change of stream.
    if (parsed)
        cell.streamUrl = UStringPtr(stream);
    QuellarPtr<> manager;
    host_->GetPropertyManager(manager);
    cell.previewItem->Start(address.get(), 1, cell.imageProperty.get(), QueryAs<PropertyHostInterface>(manager).get());
}

// Writes the skin's state only when it changes, so it can be called after every reply at no cost.
void MatrixPage::UpdateLoading()
{
    const bool loading = sublocationsLoading_ || picturesBusy_;
    if (loading == loadingShown_)
        return;
    loadingShown_ = loading;
    SetText(u"loading_matrix.state", loading ? u"loading_on" : u"loading_off");
}

// Finds the start of the page holding the anchor channel: the first cell's, or the one in
// "locationID" when the grid is empty. An unknown channel counts as index 0. With an empty list
// the result is -1, which callers must be able to take.
int32_t MatrixPage::FirstIndex()
{
    const QuellarPtr<QuellarSmartArray> rows = Rows(true);
    const int32_t count = rows ? rows->Count() : 0;
    UStringPtr id;
    if (!cells_.empty() && cells_.front()->location)
        cells_.front()->location->GetId(id);
    else if (host_)
        host_->GetPropertyString(id, MakeUString(u"locationID").get());
    const int32_t found = host_ ? host_->FindLocationIndex(rows.get(), id.get()) : -1;
    const int32_t index = found < 0 ? 0 : found;
    const int32_t page = gridColumns_ * gridRows_;
    // Rounds down to a whole page: in a 2 x 2 grid, index 6 gives 6 / 4 * 4 = 4.
    const int32_t first = page > 0 ? index / page * page : 0;
    return first > count - 1 ? count - 1 : first;
}

// Looks the current channel up among the playable rows and falls back to the start of the shown
// page. The empty list is ruled out first, so FirstIndex cannot give -1 here.
void MatrixPage::PlayCurrentChannel()
{
    const QuellarPtr<QuellarSmartArray> rows = Rows(true);
    if (!host_ || !rows || rows->Count() == 0)
        return;
    UStringPtr id;
    host_->GetPropertyString(id, MakeUString(u"locationID").get());
    const int32_t found = host_->FindLocationIndex(rows.get(), id.get());
    QuellarPtr<> row;
    // Playing leaves the page, which lets go of its rows during the call.
    const QuellarPtr<ContentLocationInterface> location
        = LocationOfRow(rows->GetAt(row, found < 0 ? FirstIndex() : found).get());
    host_->PlayLocation(location.get(), nullptr, model_.get(), 0);
}

// Replaces the grid with the rows from `first` on. ReleaseCells cancels the running requests, so
// callers follow with LoadStep to get loading going again.
void MatrixPage::BuildGrid(QuellarSmartArray* rows, int32_t first)
{
    ReleaseCells();
    auto targets = Create<QuellarSmartArray>();
    const int32_t count = rows ? rows->Count() : 0;
    for (int32_t r = 0; cellsPossible_ && count > 0 && r < gridRows_; ++r) {
        for (int32_t c = 0; c < gridColumns_; ++c) {
            // Row by row: with 3 columns and first = 9, the cell at r = 1, c = 2 shows row 3 + 2 +
            // 9 = 14. Places past the end of the list stay empty.
            const int32_t i = gridColumns_ * r + c + first;
            if (i >= count)
                continue;
            if (QuellarPtr<MatrixCell> cell = MakeCell(*rows, i, c, r)) {
                if (targets)
                    targets->Add(cell->location.get());
                cells_.push_back(std::move(cell));
            }
        }
    }
    if (matrixArea_)
        matrixArea_->PostUpdateSubFocuses();
    // Comes after the cells are in place, because FirstIndex reads the page from the first cell.
    UpdatePageButtons();
    // Points the loader at the locations on show; ReleaseCells takes this target away again.
    if (TVBrowserModel* owner = model())
        owner->SetLoaderTarget(targets.get());
}

// Builds one cell from a copy of the template, or returns null, and BuildGrid then leaves the
// place empty. The checks that can fail come before the preview item is created and the copy joins
// the area, so a null return has nothing to undo. A returned cell has a location and a control,
// which ReleaseCells relies on.
QuellarPtr<MatrixCell> MatrixPage::MakeCell(QuellarSmartArray& rows, int32_t i, int32_t column, int32_t row)
{
    QuellarPtr<> item;
    QuellarPtr<ContentLocationInterface> location = LocationOfRow(rows.GetAt(item, i).get());
    QuellarPtr<ControlInterface> copy;
    if (const auto cellControl = QueryAs<ControlInterface>(cellTemplate_))
        cellControl->Clone(copy);
    const auto panel = QueryAs<PanelInterface>(copy);
    const auto area = QueryAs<ControlInterface>(matrixArea_);
    if (!location || !panel || !area)
        return nullptr;
    // Edges are shares of 256. With 3 columns, column 1 spans 85 to 170 and column 2 spans 170 to
    // 256: neighbours use the same formula for their common edge, so rounding leaves no gap and
    // the last cell reaches the full width.
    const ControlAnchor topLeft{0, 0, column * kWhole / gridColumns_, row * kWhole / gridRows_};
    const ControlAnchor bottomRight{0, 0, (column + 1) * kWhole / gridColumns_, (row + 1) * kWhole / gridRows_};
    panel->SetPlacement(&topLeft, &bottomRight, 0, 0);
    // The template was checked at activation; a copy without the parts is no cell.
    if (!RenameChild(*copy, u"thumbnail-main", i) || !RenameChild(*copy, u"thumbnail-play", i))
        return nullptr;
    // The logo is optional, so the result is ignored.
    RenameChild(*copy, u"thumbnail-logo", i);

    auto cell = QuellarPtr<MatrixCell>(new (std::nothrow) MatrixCell);
    if (!cell)
        return nullptr;
    // These names must match the renamed children above. OnClick compares clickProperty with the
    // name of the clicked control's property.
    cell->imageProperty = IndexedName(u"thumbnail-main", i, u".image");
    cell->logoProperty = IndexedName(u"thumbnail-logo", i, u".image");
    cell->clickProperty = IndexedName(u"thumbnail-play", i, u".click");
    if (previewManager_)
        previewManager_->CreateItem(cell->previewItem);
    cell->control = copy;
    cell->location = location;
    location->SetState(0);
    cell->index = i;

    Rect areaRect{};
    Rect rect{};
    // CalcRect works from the placement set above, so the placement has to come first. The copy
    // gets its rectangle before it joins the area.
    area->GetRect(&areaRect);
    copy->CalcRect(&rect, &areaRect);
    copy->SetRect(&rect, 0);
    matrixArea_->AddChild(copy.get(), 0, 1, 1, nullptr);
    copy->SetLayoutFlag(QueryAs<ControlHostInterface>(matrixArea_).get(), 0, 1);
    // Shows what the location already holds at once, without waiting for the loader.
    UpdateCellPictures(*cell);
    return cell;
}

// The second argument is true for an enabled button, despite the ".disabled" in the name. With 10
// rows in a 2 x 2 grid and first = 4, Down is enabled as 10 > 8; at first = 8 it is not, as 10 >
// 12 fails.
void MatrixPage::UpdatePageButtons()
{
    if (!host_)
        return;
    const int32_t first = FirstIndex();
    const QuellarPtr<QuellarSmartArray> rows = Rows(true);
    const int32_t count = rows ? rows->Count() : 0;
    host_->SetEnabledProperty(u"button-up-matrix.disabled", first > 0);
    host_->SetEnabledProperty(u"button-down-matrix.disabled", count > gridColumns_ * gridRows_ + first);
}

// Moves by one page and stays within the list: Up from the first page lands on 0 again.
void MatrixPage::Page(bool down)
{
    const int32_t page = gridColumns_ * gridRows_;
    int32_t first = FirstIndex() + (down ? page : -page);
    if (first < 0)
        first = 0;
    const QuellarPtr<QuellarSmartArray> rows = Rows(true);
    const int32_t count = rows ? rows->Count() : 0;
    // Past the end: the start of the last page.
    if (first > count - 1)
        first = page > 0 && count > 0 ? (count - 1) / page * page : 0;
    BuildGrid(rows.get(), first);
    UpdatePageButtons();
    LoadStep(true);
}

// Copies the location's logo and preview picture to the cell's two properties. It would overwrite
// a live frame, so HandleEvent skips it for a cell whose preview is open.
void MatrixPage::UpdateCellPictures(MatrixCell& cell)
{
    if (!host_ || !cell.location)
        return;
    TVBrowserModel* owner = model();
    LocationHostInterface* pictures = owner ? owner->hostView() : nullptr;
    QuellarPtr<ImageSurfaceInterface> logo;
    QuellarPtr<ImageSurfaceInterface> picture;
    cell.location->GetIcon(logo, pictures);
    cell.location->GetPreviewImage(picture, pictures);
    host_->SetProperty(nullptr, cell.logoProperty.get(), logo.get(), 1);
    host_->SetProperty(nullptr, cell.imageProperty.get(), picture.get(), 1);
}

// A reply that changed no row may still bring new location objects: a cell showing the same
// channel takes the new one and opens its stream afresh.
void MatrixPage::RefreshCells()
{
    const QuellarPtr<QuellarSmartArray> rows = Rows(true);
    const int32_t count = rows ? rows->Count() : 0;
    std::vector<QuellarPtr<MatrixCell>> replaced;
    for (const QuellarPtr<MatrixCell>& cell : cells_) {
        // A cell keeps the list index it was built with, and the list may be shorter by now.
        if (cell->index < 0 || cell->index >= count || !cell->location)
            continue;
        QuellarPtr<> row;
        QuellarPtr<ContentLocationInterface> fresh = LocationOfRow(rows->GetAt(row, cell->index).get());
        if (!fresh || fresh == cell->location)
            continue;
        UStringPtr oldId;
        UStringPtr newId;
        // The index alone does not prove it is the same channel, so both ids must be readable and
        // equal.
        if (!cell->location->GetId(oldId) || !fresh->GetId(newId) || TextOf(oldId.get()) != TextOf(newId.get()))
            continue;
        cell->location = fresh;
        replaced.push_back(cell);
    }
    // Only the replaced cells are closed; the LoadStep that follows in HandleEvent opens them
    // again.
    ClosePreviews(replaced);
}

// Halts all the items before stopping the first, so none is still running freely while another is
// being stopped. ReleaseCells keeps the same order. The cells themselves stay in the grid.
void MatrixPage::ClosePreviews(const std::vector<QuellarPtr<MatrixCell>>& cells)
{
    for (const QuellarPtr<MatrixCell>& cell : cells)
        if (cell->previewItem)
            cell->previewItem->Halt();
    for (const QuellarPtr<MatrixCell>& cell : cells)
        if (cell->previewItem)
            cell->previewItem->Stop();
}

// Takes the grid apart and hands its previews back to the manager. It can run with no cells, and
// then still cancels the requests and clears the loader's target.
void MatrixPage::ReleaseCells()
{
    if (TVBrowserModel* owner = model())
        owner->CancelRequests();
    // The cancelled requests bring no reply to clear these flags, and a picturesBusy_ left set
    // would stop LoadStep for good.
    picturesBusy_ = sublocationsLoading_ = false;
    // Taken out first: nothing called below can reach a half-released grid.
    std::vector<QuellarPtr<MatrixCell>> cells;
    cells.swap(cells_);
    // The guide stage, which this page passes over, is due again for the other pages.
    for (const QuellarPtr<MatrixCell>& cell : cells) {
        cell->location->ResetPictures(kPreviewPicture);
        QuellarPtr<> guide;
        // A location that already has its guide keeps its state.
        if (!cell->location->GetGuide(guide))
            cell->location->SetState(kGuideState);
    }
    for (const QuellarPtr<MatrixCell>& cell : cells)
        if (cell->previewItem)
            cell->previewItem->Halt();
    const auto properties = QueryAs<PropertyHostInterface>(host_);
    const auto areaHost = QueryAs<ControlHostInterface>(matrixArea_);
    for (const QuellarPtr<MatrixCell>& cell : cells) {
        // The last live frame stays as the channel's picture.
        QuellarPtr<> shown;
        // The frame has to be read before the image property is cleared below.
        if (properties)
            properties->GetProperty(shown, nullptr, cell->imageProperty.get());
        if (const auto picture = QueryAs<ImageSurfaceInterface>(shown))
            cell->location->SetPreviewImage(picture.get(), 0);
        if (host_) {
            host_->SetProperty(nullptr, cell->logoProperty.get(), nullptr, 1);
            host_->SetProperty(nullptr, cell->imageProperty.get(), nullptr, 1);
        }
        if (cell->previewItem) {
            cell->previewItem->Stop();
            if (previewManager_)
                previewManager_->RemoveItem(cell->previewItem.get());
        }
        cell->control->SetLayoutFlag(areaHost.get(), 1, 1);
        if (matrixArea_)
            matrixArea_->RemoveChild(cell->control.get(), 1);
    }
    // The loader must not go on working for cells that are gone; BuildGrid sets a new target
    // afterwards.
    if (TVBrowserModel* owner = model())
        owner->SetLoaderTarget(nullptr);
}

// Handles list replies, picture replies and the idle tick, and passes other events to the model.
// Replies must carry the current token: one from an earlier request fails the test, changes no
// flag or cell here, and ends in the model's own handler.
ResultCode MatrixPage::HandleEvent(InterfaceView* event)
{
    TVBrowserModel* owner = model();
    if (!owner || !event)
        return 1;
    QuellarPtr<> param;
    if (const auto media = QueryAs<MediaEventInterface>(event))
        media->GetParam(param);
    if (event->QueryInterface(TVBrowserModel::kSublocationsEvent)
        && owner->IsCurrentToken(param.get(), TVBrowserModel::kListToken)) {
        sublocationsLoading_ = false;
        // A non-zero result means that the model's rows did not change, so the cells can stay and
        // just take new location objects.
        const bool unchanged = owner->HandleEvent(event) != 0;
        if (!BrowserPage::StartClickTookOver(host_, onScreen_)) {
            if (unchanged && !firstReply_) {
                RefreshCells();
            } else {
                firstReply_ = false;
                // Taken before BuildGrid releases the old cells; afterwards the first cell could
                // no longer tell which page was shown.
                const int32_t first = FirstIndex();
                BuildGrid(Rows(true).get(), first);
            }
        }
        LoadStep(true);
        UpdateLoading();
        return 0;
    }
    const bool locationEvent = event->QueryInterface(TVBrowserModel::kLocationEvent) != nullptr;
    if ((locationEvent || event->QueryInterface(TVBrowserModel::kLocationResultEvent))
        && owner->IsCurrentToken(param.get(), TVBrowserModel::kRowToken)) {
        // Cleared before LoadStep below, which would otherwise return at once. Both kinds of event
        // end the request, but only kLocationEvent has its payload matched with a cell.
        picturesBusy_ = false;
        owner->HandleEvent(event);
        if (locationEvent) {
            QuellarPtr<> payload;
            if (const auto withPayload = QueryAs<MediaObjectEventInterface>(event))
                withPayload->GetPayload(payload);
            const auto location = QueryAs<ContentLocationInterface>(payload);
            // A cell whose preview plays keeps its live picture.
            for (const QuellarPtr<MatrixCell>& cell : cells_) {
                if (!location || cell->location != location)
                    continue;
                if (!cell->previewItem || !cell->previewItem->IsOpen())
                    UpdateCellPictures(*cell);
                break;
            }
        }
        LoadStep(true);
        UpdateLoading();
        return 0;
    }
    if (event->QueryInterface(kIdleTickEvent)) {
        // The model gets the address of sublocationsWanted_, so its check can ask for a new list,
        // which LoadStep then requests without the cache.
        if (owner->CheckForUpdates(&sublocationsWanted_))
            LoadStep(false);
        return 0;
    }
    return owner->HandleEvent(event);
}

// Acts on the application's numbered events. Event 167 closes the previews but keeps the cells, so
// that the LoadStep of event 166 can open them again.
ResultCode MatrixPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t pressed, int32_t*,
    int32_t*, const char16_t**)
{
    switch (id) {
    case 146:
    case 262:
        if (pressed && host_)
            host_->SwitchScreen(TVScreen::Main, 0, 1);
        return 1;
    case 166:
        LoadStep(true);
        return 1;
    case 167:
        ClosePreviews(cells_);
        return 1;
    case 772:
        if (TVBrowserModel* owner = model())
            owner->Reset(true);
        // Set after the model's reset, so that the LoadStep below asks for a fresh list, bypassing
        // the cache.
        sublocationsWanted_ = true;
        LoadStep(false);
        return 1;
    case 775:
        if (host_) {
            const auto key = Create<QuellarInt>();
            // Event 775 is passed to the host as 151, with the pressed state boxed as 1 or 0.
            if (key)
                key->Set(pressed ? 1 : 0);
            host_->OnEvent(151, key.get(), 0);
        }
        return 0;
    case 796: {
        const QuellarPtr<QuellarSmartArray> rows = Rows(false);
        if (!rows || rows->Count() == 0)
            return 1;
        QuellarPtr<> idObject;
        // The channel id is the second element of the parameter array. Without it the search gets
        // a null id, and nothing is played if no index is found.
        if (const auto values = QueryAs<QuellarSmartArray>(parameter); values && values->Count() > 1)
            values->GetAt(idObject, 1);
        const int32_t index = host_ ? host_->FindLocationIndex(rows.get(), QueryAs<QuellarUString>(idObject).get()) : -1;
        if (index >= 0) {
            QuellarPtr<> row;
            host_->PlayLocation(LocationOfRow(rows->GetAt(row, index).get()).get(), nullptr, model_.get(), 0);
        }
        return 0;
    }
    default:
        return 1;
    }
}

// The tab's own click is tried first, then the page buttons, Play and finally the cells, matched
// by click property name.
ResultCode MatrixPage::OnClick(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    if (!host_ || !name)
        return 1;
    const std::u16string_view clicked = TextOf(name);
    if (BrowserPage::OnTabSeal(*host_, TVScreen::Matrix, clicked, host_->PropertyToInt(value, 0)))
        return 0;
    if (clicked == u"button-up-matrix.click" || clicked == u"button-down-matrix.click") {
        Page(clicked == u"button-down-matrix.click");
        return 0;
    }
    // The page bar's Play is the grid's too: it plays the current channel, as on the other pages,
    // or the first shown without one.
    if (clicked == u"button-play.click") {
        PlayCurrentChannel();
        return 0;
    }
    for (const QuellarPtr<MatrixCell>& cell : cells_) {
        if (clicked == TextOf(cell->clickProperty.get())) {
            // Playing leaves the page, which releases its cells during the call.
            const QuellarPtr<ContentLocationInterface> location = cell->location;
            host_->PlayLocation(location.get(), nullptr, model_.get(), 0);
            // Returns straight after playing: cells_ may have been emptied during the call, so the
            // loop must not go on.
            return 1;
        }
    }
    return 1;
}

} // namespace quellar
