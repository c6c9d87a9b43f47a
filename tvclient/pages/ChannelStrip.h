#pragma once

#include "kernel/arith/Ticks.h"
#include "ui/interfaces/BrowserInterfaces.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace quellar {

class PlaybackPage;

// What the playback page shows of the other channels while one plays: the strip of channel logos
// in the OSD ("osd-browser-logos"), the information panel of the shown channel and the preview
// panel ("osd-pip"). The shown channel is "locationID2", the playing one "playbackID"; the strip,
// the preview keys and buttons move the first, and playing it switches the page's stream. The
// channel list and the shown channel's pictures come from the content model one request of each
// kind at a time, so a quick walk through the channels does not queue a fetch per step.
//
// A view of the page: it shares the page's reference block, so the strip control that holds it as
// its listener holds the page. Everything runs on the user-interface thread.
class ChannelStrip final : public BrowserListener {
public:
    explicit ChannelStrip(PlaybackPage& page);

    void Destroy() override;
    InterfaceView* QueryInterface(InterfaceId id) override;
    ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* row,
        int32_t action) override;
    ResultCode OnListCommand(BrowserInterface*) override { return 0; }

    // Each activation asks once for the list, from the cache, and refills the strip from the first
    // list that arrives.
    void Activate();
    void LoadStep(bool allowCache);
    void UpdateLoadingState();
    // The idle tick asks for the channel list again, past the cache, once the catalogue went stale.
    void OnIdleTick();
    // Without a strip in the skin the arrow keys press the preview buttons instead.
    bool HasStrip() const { return logoStrip_ != nullptr; }
    // The model's list and picture events while their token is current; false leaves the event to
    // the page.
    bool HandleEvent(InterfaceView* event);
    // Finds the strip in the OSD; the page does it once its first stream opened.
    void SetUp();
    // The strip lets go of its rows and of the page.
    void Release();
    void UpdatePlayButton();
    void ShowChannelInfo();
    // The skin properties that concern the strip and the panels, with the page's result; nothing
    // for the others.
    std::optional<ResultCode> OnClick(std::u16string_view name);

private:
    QuellarPtr<QuellarSmartArray> Rows() const;
    int32_t IndexOf(QuellarSmartArray* rows, const char16_t* property) const;
    // The row `step` away from the shown channel, wrapping around.
    int32_t NeighbourIndex(QuellarSmartArray* rows, int32_t step) const;
    bool PreviewShown() const;
    void SyncStripList();
    void SyncStripSelection();
    void Select(int32_t index);
    void ShowChannel(QuellarUString* id);
    void HidePanels(std::initializer_list<const char16_t*> names);
    void ShowPanel(const char16_t* name);

    PlaybackPage& page_;
    QuellarPtr<BrowserInterface> logoStrip_;
    // A model request of that kind is outstanding; its event clears the flag.
    bool previewLoading_ = false;
    bool stripLoading_ = false;
    bool stripListPending_ = false;
    bool stripSyncPending_ = false;
};

} // namespace quellar
