#pragma once

#include "kernel/control/ControlInterfaces.h"
#include "kernel/event/EventSink.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

class PreviewGateInterface;

// Interface 676: one live preview, playing one channel into a picture property of the skin.
class MobilePreviewItemInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 676;

    // Kept for the next Start.
    virtual ResultCode SetGate(PreviewGateInterface* gate) = 0; // 2
    // Plays `url` (retried until it opens) and hands each new picture to `target` as `property`.
    virtual ResultCode Start(const QuellarUString* url, uint8_t bframesOff, QuellarUString* property,
        PropertyHostInterface* target) = 0; // 3
    // Ends the opener thread and releases the playback chain.
    virtual ResultCode Stop() = 0; // 4
    // Stops playing but keeps the chain.
    virtual ResultCode Halt() = 0; // 5
    // 1 between Start and Stop.
    virtual int32_t IsOpen() = 0; // 6

protected:
    using InterfaceView::InterfaceView;
    ~MobilePreviewItemInterface() = default;
};

// Interface 675, on the same view as 257: the owner of every live preview. Event 440 handed to
// HandleEvent presents the new pictures; any other event is not handled.
class MobilePreviewManagerInterface : public EventSinkInterface {
public:
    static constexpr InterfaceId kId = 675;

    // Where event 440 is sent when pictures are waiting; the receiver hands it back to
    // HandleEvent on the thread that may touch the skin.
    virtual ResultCode SetEventTarget(EventSinkInterface* target) = 0; // 3
    // At most one event 440 per interval.
    virtual ResultCode SetInterval(int32_t milliseconds) = 0; // 4
    virtual QuellarPtr<MobilePreviewItemInterface>& CreateItem(QuellarPtr<MobilePreviewItemInterface>& out) = 0; // 5
    // Stops the item and forgets it; null is ignored.
    virtual ResultCode RemoveItem(MobilePreviewItemInterface* item) = 0; // 6

protected:
    using EventSinkInterface::EventSinkInterface;
    ~MobilePreviewManagerInterface() = default;
};

} // namespace quellar
