#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "mediaproc/preview/PreviewInterfaces.h"
#include "tvclient/app/TVPageView.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <vector>

namespace quellar {

class TVBrowserModel;

// One channel shown in the grid: its copy of the skin's cell template, its live preview and the
// property names its copy answers to. The names carry the channel's row index, not the place in
// the grid, so a cell's properties never collide with another page's.
class MatrixCell final
    : public ObjectBase
    , public InterfaceView {
public:
    MatrixCell()
        : InterfaceView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    QuellarPtr<ControlInterface> control;
    QuellarPtr<MobilePreviewItemInterface> previewItem;
    // The stream address last opened, as the location gave it (without the added query values).
    QuellarPtr<QuellarUString> streamUrl;
    QuellarPtr<ContentLocationInterface> location;
    int32_t index = 0;
    QuellarPtr<QuellarUString> imageProperty;
    QuellarPtr<QuellarUString> logoProperty;
    QuellarPtr<QuellarUString> clickProperty;
};

// The "matrix" page: one page of the playable channels as a grid of live pictures in
// "matrix-area", each cell a copy of the skin's "window-matrix". It fetches the list, then the
// cells' pictures, one request at a time, and then plays every cell's low-quality preview at
// once. Everything runs on the user-interface thread; the model's tokens drop replies that come
// after a newer request, a rebuilt grid or a deactivation.
class MatrixPage final : public TVPageViewBase {
public:
    MatrixPage()
        : TVPageViewBase(u"matrix")
    {
    }

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    ResultCode Init(MobileSkinInterface* skin, ControlInterface* mainControl) override;
    ResultCode Uninit() override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode HandleEvent(InterfaceView* event) override;
    QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) override
    {
        return out = focusControl_;
    }

    int32_t gridColumns() const { return gridColumns_; }
    int32_t gridRows() const { return gridRows_; }

private:
    TVBrowserModel* model() const;
    QuellarPtr<QuellarSmartArray> Rows(bool playableOnly) const;
    void SetText(const char16_t* name, std::u16string_view value);

    void ChooseGridSize();
    // Whether the skin has what a cell is made of; says once in the log why not.
    bool CheckCellParts();

    void LoadStep(bool allowCache);
    void OpenPreview(MatrixCell& cell, QuellarUString* stream);
    void UpdateLoading();
    int32_t FirstIndex();
    void PlayCurrentChannel();
    void BuildGrid(QuellarSmartArray* rows, int32_t first);
    QuellarPtr<MatrixCell> MakeCell(QuellarSmartArray& rows, int32_t index, int32_t column, int32_t row);
    void UpdatePageButtons();
    void Page(bool down);
    void UpdateCellPictures(MatrixCell& cell);
    void RefreshCells();
    void ReleaseCells();
    // Halt then close every cell's preview: a later loading step opens them again.
    void ClosePreviews(const std::vector<QuellarPtr<MatrixCell>>& cells);

    std::vector<QuellarPtr<MatrixCell>> cells_;
    int32_t gridColumns_ = 0;
    int32_t gridRows_ = 0;
    bool loadingShown_ = false;
    bool picturesBusy_ = false;
    bool sublocationsLoading_ = false;
    bool sublocationsWanted_ = false;
    bool firstReply_ = false;
    // Between Activate and Deactivate: the page is the one on screen.
    bool onScreen_ = false;
    // Set at activation: the skin can make cells.
    bool cellsPossible_ = false;
    QuellarPtr<ControlInterface> focusControl_;
    QuellarPtr<PanelInterface> cellTemplate_;
    QuellarPtr<PanelInterface> matrixArea_;
};

} // namespace quellar
