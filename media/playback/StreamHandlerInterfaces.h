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

// Interface 569: what a video output shows. Each slot fills its out value, zeroed or null when
// there is nothing to tell.
class VideoInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 569;

    virtual ResultCode GetVideoValue(uint8_t* out8) = 0;                         // 2
    // The picture description, two words.
    virtual ResultCode GetPictureDescription(uint8_t* out8) = 0;                 // 3
    // The picture shown.
    virtual ResultCode GetShownPicture(QuellarPtr<>& out) = 0;                   // 4

protected:
    using InterfaceView::InterfaceView;
    ~VideoInfoInterface() = default;
};

// Interface 479: the video stream handler.
class VideoHandlerInterface : public MediaStreamHandlerInterface {
public:
    static constexpr InterfaceId kId = 479;

    virtual QuellarPtr<>& GetNothing(QuellarPtr<>& out) = 0;                     // 15
    virtual ResultCode SetSecondVideoTarget(InterfaceView* target) = 0;          // 16
    virtual ResultCode SetSecondVideoEnabled(int32_t enabled) = 0;               // 17
    virtual ResultCode SetVideoSource(InterfaceView* source) = 0;                // 18
    virtual ResultCode SetWindowParams(const void* params) = 0;                  // 19
    // Marks the video for audio synchronisation.
    virtual ResultCode SyncAudio() = 0;                                          // 20
    virtual ResultCode SetOption(int32_t flag) = 0;                              // 21
    virtual ResultCode SetVideoTarget(InterfaceView* target) = 0;                // 22
    // 1 while pictures arrive, 0 after the first (0) or second (1) stall time-out, -1 unknown.
    virtual int32_t IsFed(int32_t total) = 0;                                    // 23
    virtual ResultCode SetColor(const uint32_t* argb) = 0;                       // 24
    virtual ResultCode SetStallTimeouts(int32_t first, int32_t second) = 0;     // 25
    virtual ResultCode SetVideoFlag(int32_t flag) = 0;                           // 26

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
