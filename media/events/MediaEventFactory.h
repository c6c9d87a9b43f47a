/*
 * Declares the factory through which senders obtain media events as interface 425. The caller
 * supplies the EventPtr, and each event method returns that same kind of reference, so a call can
 * be used directly as an expression. Methods that take only out are served from shared_; those
 * with a code, value, flag or object carry data of one call and need an event of their own.
 * Because shared instances are read-only, a request token belongs on a copy made with
 * CloneWithParam.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/events/MediaEventInterfaces.h"

#include <array>

namespace quellar {

// Makes every media event (425), a shared instance. The thirteen payload-less events exist once
// for the whole process; they are read-only, so the factory takes no lock.
class MediaEventFactory final
    : public LockableObjectBase
    , public MediaEventFactoryInterface
    , public ClassInfoView<"MediaEventFactory", MediaEventFactoryInterface::kId, 1> {
public:
    MediaEventFactory();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    EventPtr& StreamHandlerEnded(EventPtr& out) override;
    EventPtr& BufferingStarted(EventPtr& out) override;
    EventPtr& Event431(EventPtr& out) override;
    EventPtr& Closed(EventPtr& out) override;
    EventPtr& SourceOpened(EventPtr& out) override;
    EventPtr& Event1150(EventPtr& out) override;
    EventPtr& OverlayRectChanged(EventPtr& out) override;
    EventPtr& Event440(EventPtr& out) override;
    EventPtr& ProgressTick(EventPtr& out) override;
    // The code belongs to this one call, so the event cannot be a shared instance.
    EventPtr& CannotOpen(EventPtr& out, int32_t code) override;
    EventPtr& ClosedAtEnd(EventPtr& out) override;
    EventPtr& Event443(EventPtr& out) override;
    EventPtr& Event447(EventPtr& out) override;
    EventPtr& SublocationsLoaded(EventPtr& out, InterfaceView* object) override;
    EventPtr& SublocationsLoadedFlagged(EventPtr& out, InterfaceView* object) override;
    EventPtr& Event446(EventPtr& out, InterfaceView* object) override;
    EventPtr& FilesListed(EventPtr& out, InterfaceView* object) override;
    EventPtr& Event444(EventPtr& out, InterfaceView* object) override;
    EventPtr& StreamRemoval(EventPtr& out, InterfaceView* object) override;
    EventPtr& Event434(EventPtr& out, InterfaceView* object) override;
    EventPtr& Event436(EventPtr& out, InterfaceView* object) override;
    EventPtr& TransitionEnded(EventPtr& out, int32_t value) override;
    EventPtr& Event450(EventPtr& out, int32_t value) override;
    EventPtr& BufferingEnded(EventPtr& out, uint8_t flag) override;
    EventPtr& DataLack(EventPtr& out, uint8_t flag) override;
    EventPtr& TotalDataLack(EventPtr& out, uint8_t flag) override;
    EventPtr& PlaylistFound(EventPtr& out, InterfaceView* object) override;
    EventPtr& Command(EventPtr& out, int32_t code, InterfaceView* object) override;
    EventPtr& Event448(EventPtr& out, int32_t value) override;
    EventPtr& Event449(EventPtr& out, int32_t code, InterfaceView* object) override;
    EventPtr& RenderingStarted(EventPtr& out) override;

private:
    // Positions in shared_, not event ids: E431 is 2, E1150 is 12 and SharedCount is 13. A new
    // enumerator must go before SharedCount, which sizes the array.
    enum Shared { E426, E427, E431, E432, E435, E438, E439, E440, E442, E443, E447, E545, E1150, SharedCount };
    // Passing SharedCount as which would index one past the end of shared_.
    EventPtr& SharedEvent(EventPtr& out, Shared which);

    // One slot for each enumerator before SharedCount.
    std::array<EventPtr, SharedCount> shared_;
};

} // namespace quellar
