#pragma once

#include "media/clock/MediaTransPlaybackSync.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

// Interface 478: a stream handler, which the playback node creates per stream to play it out in
// time against the graph's media clock. Slots 2 to 5 are the receiver's.
class MediaStreamHandlerInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::MediaStreamHandler;

    virtual ResultCode Open(MediaOutputConnectInterface* stream) = 0;            // 6
    virtual ResultCode SetClock(MediaClockInterface* clock) = 0;                // 7
    // The object whose position the clock may follow (null when none).
    virtual QuellarPtr<>& GetClockSource(QuellarPtr<>& out) = 0;                 // 8
    virtual int32_t HasStarted() = 0;                                            // 9
    virtual int32_t CanProvideClock() = 0;                                       // 10
    virtual int32_t IsBehindClock() = 0;                                         // 11
    virtual ResultCode SetClockProvider(InterfaceView* handler) = 0;             // 12
    // The playback's state object (362) while this handler provides the clock, else null.
    virtual ResultCode SetClockUser(InterfaceView* stateObject) = 0;             // 13
    virtual ResultCode SetMode(int32_t mode) = 0;                                // 14

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~MediaStreamHandlerInterface() = default;
};

// Interface 480: the audio stream handler.
class AudioHandlerInterface : public MediaStreamHandlerInterface {
public:
    static constexpr InterfaceId kId = 480;

    // Has no role here: always null.
    virtual QuellarPtr<>& GetNothing(QuellarPtr<>& out) = 0;                     // 15
    // Audio before this time is dropped; negative: none is.
    virtual ResultCode SetStartTime(Ticks time) = 0;                             // 16
    // 0 while the delivered audio has run out behind the clock and the device runs dry.
    virtual int32_t IsAudioFlowing() = 0;                                        // 17
    virtual ResultCode SetHold(uint8_t hold) = 0;                                // 18
    virtual ResultCode SetStallTimeout(int32_t ms) = 0;                          // 19
    // In the playing state 0 once no sample came for longer than the stall time-out, else 1.
    virtual int32_t IsFed() = 0;                                                 // 20

protected:
    using MediaStreamHandlerInterface::MediaStreamHandlerInterface;
    ~AudioHandlerInterface() = default;
};

// Interface 569: the picture a video output shows. Each slot fills its out value, zeroed or null when
// there is nothing to tell.
class VideoSnapshotInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 569;

    // Width and signed height, two 32-bit words.
    virtual ResultCode GetPictureSize(uint8_t* out8) = 0;                        // 2
    // Aspect X and aspect Y, two 32-bit words.
    virtual ResultCode GetPictureAspect(uint8_t* out8) = 0;                      // 3
    // A 32-bit top-down image of the picture shown.
    virtual ResultCode GetSnapshot(QuellarPtr<>& out) = 0;                       // 4

protected:
    using InterfaceView::InterfaceView;
    ~VideoSnapshotInterface() = default;
};

// Interface 479: the video stream handler.
class VideoHandlerInterface : public MediaStreamHandlerInterface {
public:
    static constexpr InterfaceId kId = 479;

    virtual QuellarPtr<>& GetNothing(QuellarPtr<>& out) = 0;                     // 15
    // The renderer a second video stream connects to straight away; makes the stream secondary.
    virtual ResultCode SetPeerRenderer(InterfaceView* renderer) = 0;             // 16
    virtual ResultCode SetSecondary(uint8_t secondary) = 0;                      // 17
    // The controller's on-screen display filter.
    virtual ResultCode SetOSD(InterfaceView* osd) = 0;                           // 18
    // Asks for a repaint; the window parameters are not used.
    virtual ResultCode RequestRefresh(const void* params) = 0;                   // 19
    virtual ResultCode RequestRefreshAndDrop() = 0;                              // 20
    virtual ResultCode SetHold(uint8_t hold) = 0;                                // 21
    // Told of every frame weighed for presentation; gets the position view at each flush.
    virtual ResultCode SetObserver(InterfaceView* observer) = 0;                 // 22
    // 1 while pictures arrive, 0 after the short (0) or long (1) stall window, -1 unknown.
    virtual int32_t CheckStall(int32_t longWindow) = 0;                          // 23
    virtual ResultCode ShowColour(const uint32_t* argb) = 0;                     // 24
    virtual ResultCode SetStallWindows(int32_t shortMs, int32_t longMs) = 0;     // 25
    // Set: no worker thread, the handler works from Receive alone.
    virtual ResultCode SetThreadless(uint8_t threadless) = 0;                    // 26

protected:
    using MediaStreamHandlerInterface::MediaStreamHandlerInterface;
    ~VideoHandlerInterface() = default;
};

// Bits of a renderer's stream flags (602).
namespace RendererFlags {
constexpr int32_t WantsFades = 0x1;
constexpr int32_t CanSoftFlush = 0x2;
constexpr int32_t QueueLow = 0x4;
constexpr int32_t QueueShort = 0x8;
} // namespace RendererFlags

} // namespace quellar
