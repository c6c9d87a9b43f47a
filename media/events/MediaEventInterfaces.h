#pragma once

#include "kernel/event/EventSink.h"

namespace quellar {

// Interface 256: the main view of every media event. An event also answers its own id (the event
// id is an interface id) with this view. Slots 2 and 3 are the kernel's EventParameterAccess, so
// the kernel's event checker reads the request token through it.
class MediaEventInterface : public EventParameterAccess {
public:
    static constexpr InterfaceId kId = 256;

    // A new event of the same id and payload carrying `param` as its request token; null when
    // it cannot be made.
    virtual QuellarPtr<MediaEventInterface>& CloneWithParam(QuellarPtr<MediaEventInterface>& out,
        InterfaceView* param) = 0;

protected:
    using EventParameterAccess::EventParameterAccess;
    ~MediaEventInterface() = default;
};

// The payload slots, by payload kind.
class MediaValueEventInterface : public MediaEventInterface {
public:
    virtual int32_t GetValue() = 0;

protected:
    using MediaEventInterface::MediaEventInterface;
    ~MediaValueEventInterface() = default;
};

class MediaFlagEventInterface : public MediaEventInterface {
public:
    virtual uint8_t GetFlag() = 0;

protected:
    using MediaEventInterface::MediaEventInterface;
    ~MediaFlagEventInterface() = default;
};

class MediaObjectEventInterface : public MediaEventInterface {
public:
    virtual QuellarPtr<>& GetPayload(QuellarPtr<>& out) = 0;

protected:
    using MediaEventInterface::MediaEventInterface;
    ~MediaObjectEventInterface() = default;
};

class MediaObjectCodeEventInterface : public MediaObjectEventInterface {
public:
    virtual int32_t GetCode() = 0;

protected:
    using MediaObjectEventInterface::MediaObjectEventInterface;
    ~MediaObjectCodeEventInterface() = default;
};

// Interface 425: makes every media event. Slots marked shared return the factory's one instance
// of a payload-less event with one more reference; the others make a new event, null when memory
// runs out. An operation named EventN makes the event of id N, which has no name of its own: its
// meaning is whatever its sender and its handlers agree on.
class MediaEventFactoryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 425;
    using EventPtr = QuellarPtr<MediaEventInterface>;

    virtual EventPtr& StreamHandlerEnded(EventPtr& out) = 0;                               // 2: 426, shared
    virtual EventPtr& BufferingStarted(EventPtr& out) = 0;                                 // 3: 427, shared
    virtual EventPtr& Event431(EventPtr& out) = 0;                                         // 4: 431, shared
    virtual EventPtr& Closed(EventPtr& out) = 0;                                           // 5: 432, shared
    virtual EventPtr& SourceOpened(EventPtr& out) = 0;                                     // 6: 435, shared
    virtual EventPtr& Event1150(EventPtr& out) = 0;                                        // 7: 1150, shared
    virtual EventPtr& OverlayRectChanged(EventPtr& out) = 0;                               // 8: 438, shared
    virtual EventPtr& Event440(EventPtr& out) = 0;                                         // 9: 440, shared
    virtual EventPtr& ProgressTick(EventPtr& out) = 0;                                     // 10: 439, shared
    virtual EventPtr& CannotOpen(EventPtr& out, int32_t code) = 0;                         // 11: 441
    virtual EventPtr& ClosedAtEnd(EventPtr& out) = 0;                                      // 12: 442, shared
    virtual EventPtr& Event443(EventPtr& out) = 0;                                         // 13: 443, shared
    virtual EventPtr& Event447(EventPtr& out) = 0;                                         // 14: 447, shared
    virtual EventPtr& SublocationsLoaded(EventPtr& out, InterfaceView* object) = 0;        // 15: 445
    virtual EventPtr& SublocationsLoadedFlagged(EventPtr& out, InterfaceView* object) = 0; // 16: 1135
    virtual EventPtr& Event446(EventPtr& out, InterfaceView* object) = 0;                  // 17: 446
    virtual EventPtr& FilesListed(EventPtr& out, InterfaceView* object) = 0;               // 18: 492
    virtual EventPtr& Event444(EventPtr& out, InterfaceView* object) = 0;                  // 19: 444
    virtual EventPtr& StreamRemoval(EventPtr& out, InterfaceView* object) = 0;             // 20: 433
    virtual EventPtr& Event434(EventPtr& out, InterfaceView* object) = 0;                  // 21: 434
    virtual EventPtr& Event436(EventPtr& out, InterfaceView* object) = 0;                  // 22: 436
    virtual EventPtr& TransitionEnded(EventPtr& out, int32_t value) = 0;                   // 23: 437
    virtual EventPtr& Event450(EventPtr& out, int32_t value) = 0;                          // 24: 450
    virtual EventPtr& BufferingEnded(EventPtr& out, uint8_t flag) = 0;                     // 25: 428
    virtual EventPtr& DataLack(EventPtr& out, uint8_t flag) = 0;                           // 26: 494
    virtual EventPtr& TotalDataLack(EventPtr& out, uint8_t flag) = 0;                      // 27: 495
    virtual EventPtr& PlaylistFound(EventPtr& out, InterfaceView* object) = 0;             // 28: 429
    virtual EventPtr& Command(EventPtr& out, int32_t code, InterfaceView* object) = 0;     // 29: 430
    virtual EventPtr& Event448(EventPtr& out, int32_t value) = 0;                          // 30: 448
    virtual EventPtr& Event449(EventPtr& out, int32_t code, InterfaceView* object) = 0;    // 31: 449
    virtual EventPtr& RenderingStarted(EventPtr& out) = 0;                                 // 32: 545, shared

protected:
    using InterfaceView::InterfaceView;
    ~MediaEventFactoryInterface() = default;
};

} // namespace quellar
