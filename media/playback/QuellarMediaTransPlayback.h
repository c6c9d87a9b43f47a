/*
 * Declares the playback node and the two interfaces introduced with it: the main one that controls
 * streams, video, audio and stall checks, and a small one that allows a second video stream. The
 * node answers further interfaces for state, position, volume and events, all backed by the same
 * handler list and clock. An owner constructs it, checks IsComplete, connects the next node and
 * adds streams; the stored settings may be given before or after that, though some are read only
 * when a handler is created.
 */
#pragma once

#include "kernel/event/EventManager.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// Interface 481 (with 305/317 first): the playback node.
class PlaybackNodeInterface : public MediaTransNodeInterface {
public:
    static constexpr InterfaceId kId = 481;

    // The numbers at the line ends are slot positions continuing those of the base interface, so
    // the order of these declarations is part of the interface.
    virtual QuellarPtr<QuellarSmartArray>& GetStreamHandlers(QuellarPtr<QuellarSmartArray>& out) = 0; // 5
    virtual int32_t SyncAudioToVideo() = 0;                                                          // 6
    virtual int32_t HasVideoStarted() = 0;                                                           // 7
    virtual QuellarPtr<VideoHandlerInterface>& GetVideoHandler(QuellarPtr<VideoHandlerInterface>& out) = 0; // 8
    virtual ResultCode SetHandlerMode(int32_t mode) = 0;                                             // 9
    virtual QuellarPtr<MediaClockInterface>& GetClock(QuellarPtr<MediaClockInterface>& out) = 0;     // 10
    virtual void SetVideoHandlerOption(bool option) = 0;                                             // 11
    virtual int32_t IsBehindClock() = 0;                                                             // 12
    virtual void HoldAudio(bool hold) = 0;                                                           // 13
    virtual ResultCode SetVideoTarget(InterfaceView* target) = 0;                                    // 14
    virtual ResultCode SetStateObject(InterfaceView* stateObject) = 0;                               // 15
    virtual ResultCode SetSecondVideoTarget(InterfaceView* target) = 0;                              // 16
    virtual ResultCode SetVideoSource(InterfaceView* source) = 0;                                    // 17
    // A negative answer means that there was no handler to ask, which is different from 0.
    virtual int32_t IsFed(bool total) = 0;                                                           // 18
    // With first false the colour goes to the second video handler. A missing handler is not an
    // error, a null colour is.
    virtual ResultCode SetVideoColor(const uint32_t* argb, bool first) = 0;                          // 19
    // The first video handler gets both values, the audio handler only the second one.
    virtual ResultCode SetStallTimeouts(int32_t video, int32_t both) = 0;                            // 20
    virtual ResultCode SetVideoFlag(bool flag) = 0;                                                  // 21

protected:
    using MediaTransNodeInterface::MediaTransNodeInterface;
    ~PlaybackNodeInterface() = default;
};

// Interface 1083: whether a second video stream may be played.
class SecondVideoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1083;

    // Any value other than 0 enables it.
    virtual ResultCode EnableSecondVideo(int32_t enable) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SecondVideoInterface() = default;
};

// The playback node: one stream handler per audio or video stream, the graph's media clock and the
// choice of the handler that provides it, and the 250 ms pause and resume transitions that a
// renderer asking for faded pause gets. Every operation holds the node's lock while it calls the
// handlers and the clock; the transition's end arrives as an event on the node's own manager.
class QuellarMediaTransPlayback final
    : public LockableObjectBase
    , public PlaybackNodeInterface
    , public MediaTransConnectInterface
    , public MediaStateInterface
    , public FrameDropAdvisorInterface
    , public SecondVideoInterface
    , public StreamFlagsInterface
    , public VolumeInterface
    , public VideoSnapshotInterface
    , public EventSinkInterface
    , public ClassInfoView<"QuellarMediaTransPlayback", PlaybackNodeInterface::kId> {
public:
    QuellarMediaTransPlayback();
    ~QuellarMediaTransPlayback() override;

    // Must be true before the node is used: methods such as AddStream and SetState use the clock
    // and the type constructor without testing them for null.
    bool IsComplete() const { return handlers_ && clock_ && events_ && dsTypes_; }
    // The manager that delivers the transition events, for owners that pump it themselves.
    EventManager* events() const { return events_.get(); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface* stream) override;
    ResultCode Flush() override;
    QuellarPtr<QuellarSmartArray>& GetStreamHandlers(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t SyncAudioToVideo() override;
    int32_t HasVideoStarted() override;
    QuellarPtr<VideoHandlerInterface>& GetVideoHandler(QuellarPtr<VideoHandlerInterface>& out) override;
    ResultCode SetHandlerMode(int32_t mode) override;
    QuellarPtr<MediaClockInterface>& GetClock(QuellarPtr<MediaClockInterface>& out) override;
    void SetVideoHandlerOption(bool option) override;
    int32_t IsBehindClock() override;
    void HoldAudio(bool hold) override;
    ResultCode SetVideoTarget(InterfaceView* target) override;
    ResultCode SetStateObject(InterfaceView* stateObject) override;
    ResultCode SetSecondVideoTarget(InterfaceView* target) override;
    ResultCode SetVideoSource(InterfaceView* source) override;
    int32_t IsFed(bool total) override;
    ResultCode SetVideoColor(const uint32_t* argb, bool first) override;
    ResultCode SetStallTimeouts(int32_t video, int32_t both) override;
    ResultCode SetVideoFlag(bool flag) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    // The clock supplies a position but no length, so the answer is the same in every state.
    Ticks GetDuration() override { return -1; }
    ResultCode SetPosition(Ticks time, int32_t direction) override;
    Ticks GetPosition() override;
    ResultCode OnDropped() override;
    int32_t TakeDropAlarm() override;
    ResultCode ShouldDrop(DropAdvice* out) override;
    int32_t GetAdvisorWord() override;

    ResultCode EnableSecondVideo(int32_t enable) override;
    int32_t GetStreamFlags() override;
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    ResultCode GetPictureSize(uint8_t* out8) override;
    ResultCode GetPictureAspect(uint8_t* out8) override;
    ResultCode GetSnapshot(QuellarPtr<>& out) override;
    ResultCode HandleEvent(InterfaceView* event) override;

    // Kernel milliseconds of a media time: the upper half of (time clamped to 31 bits) x 429,496.
    static int32_t TransitionDelayMs(Ticks time);

private:
    // Under the lock.
    QuellarPtr<MediaStreamHandlerInterface> MakeHandler(InterfaceId id);
    // Has to run after the handler list changes, because it also updates the clock's source and
    // tells the handlers who provides the clock.
    void ChooseClockProvider();
    int32_t FlagsOfHandlers();
    QuellarPtr<MediaStreamHandlerInterface> HandlerAt(int32_t index);
    int32_t HandlerCount();
    // This helper and VideoInfo take the lock themselves, so their callers do not need to hold it.
    QuellarPtr<FrameDropAdvisorInterface> VideoAdvisor();
    QuellarPtr<VideoSnapshotInterface> VideoInfo();

    // First the video value, then the one shared by video and audio. Values that are not positive
    // are not passed on to new handlers.
    int32_t stallTimeouts_[2] = {-1, -1};
    QuellarPtr<> videoTarget_;
    QuellarPtr<MediaClockInterface> clock_;
    QuellarPtr<QuellarSmartArray> handlers_;
    // Next node in the graph: new handlers are connected to it, side streams are handed to it and
    // flushes go on to it.
    QuellarPtr<> nextNode_;
    QuellarPtr<EventManager> events_;
    // Kept so that the previous provider can be told to give up its user when the choice changes.
    QuellarPtr<MediaStreamHandlerInterface> clockProvider_;
    // The clock keeps its source as a plain pointer: the node holds the reference.
    QuellarPtr<> clockSource_;
    // Allows a second video stream even when secondVideoTarget_ is null.
    bool secondVideoEnabled_ = false;
    bool videoFlag_ = false;
    // The three slots point to handlers that are also in handlers_, and are filled only after a
    // successful Open. Removing a stream must clear both places.
    QuellarPtr<VideoHandlerInterface> videoHandler2_;
    QuellarPtr<VideoHandlerInterface> videoHandler1_;
    QuellarPtr<AudioHandlerInterface> audioHandler_;
    // Passed to each new handler before it is opened.
    int32_t handlerMode_ = 1;
    // Handed to the chosen clock provider as its user; a null here leaves the provider without
    // one.
    QuellarPtr<> stateObject_;
    QuellarPtr<> secondVideoTarget_;
    // Given to the first video handler only.
    QuellarPtr<> videoSource_;
    // Range 0 to 100; new handlers receive it after a successful Open.
    int32_t volume_ = 100;
    // Audio is held while this is above 0.
    int32_t audioHoldCount_ = 0;
    QuellarPtr<DSTypeConstructorInterface> dsTypes_;
};

} // namespace quellar
