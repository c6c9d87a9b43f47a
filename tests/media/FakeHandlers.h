/*
 * One class template plays both the audio and the video stream handler, instantiated once per
 * handler interface. Each new handler lists itself in the static `made`, so that a test can reach
 * objects it did not create. Answers are read from the static `options` at the time of the call,
 * while calls worth checking are noted in the handler's own `record`. The two instantiations have
 * separate `options` and `made`, so setting one leaves the other alone.
 */
#pragma once

// Stream handlers that the playback node creates by id: they record what the node tells them and
// answer the clock questions as the test sets them.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"

#include <vector>

namespace quellar::testing {

// The template does not restore these defaults: a value that one test sets stays for later
// handlers of the same kind until it is assigned again.
struct HandlerOptions {
    int32_t canProvideClock = 1;
    ResultCode openResult = 0;
    int32_t audioFlowing = 1;
};

struct HandlerRecord {
    std::vector<int32_t> states;
    std::vector<int32_t> volumes;
    std::vector<uint8_t> holds;
    // A plain pointer to the last user given, null included; no reference is held, so it is for
    // comparing. `clockUserCalls` tells a null that was passed from no call at all.
    InterfaceView* clockUser = nullptr;
    int clockUserCalls = 0;
    int flowQuestions = 0;
};

// Answers the handler slots of both the audio (480) and the video (479) interface; only those of
// `Interface` are virtual.
template<class Interface, ClassName Name>
class FakeHandler final
    : public ObjectBase
    , public Interface
    , public MediaStateInterface
    , public VolumeInterface
    , public MediaTransConnectInterface
    , public MediaOutputConnectInterface
    , public ClassInfoView<Name, Interface::kId> {
public:
    FakeHandler()
        : Interface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , VolumeInterface(ownRefBlock())
        , MediaTransConnectInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , ClassInfoView<Name, Interface::kId>(ownRefBlock())
    {
        // Plain pointers in order of creation: the list keeps no handler alive, and `made.back()`
        // is the newest one still living.
        made.push_back(this);
    }
    // Without this the list would keep a pointer to a dead handler.
    ~FakeHandler() override { std::erase(made, this); }

    static ClassInfoInterface* Make() { return new FakeHandler; }
    static inline HandlerOptions options;
    static inline std::vector<FakeHandler*> made;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Id 1 gives the same view as the handler id, which lets SameView compare two views of one
        // object. Each cast picks the base that was asked for, as the bases lie at different
        // addresses.
        if (id == 1 || id == Interface::kId || id == MediaStreamHandlerInterface::kId || id == MediaReceiverInterface::kId)
            return static_cast<Interface*>(this);
        if (id == MediaStateInterface::kId)
            return static_cast<MediaStateInterface*>(this);
        if (id == VolumeInterface::kId)
            return static_cast<VolumeInterface*>(this);
        if (id == MediaTransConnectInterface::kId)
            return static_cast<MediaTransConnectInterface*>(this);
        if (id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        return this->AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return 0; }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode Open(MediaOutputConnectInterface* stream) override
    {
        // The stream is kept before the result is returned, so `opened` is set even when
        // `openResult` reports a failure.
        opened.Assign(stream);
        return options.openResult;
    }
    ResultCode SetClock(MediaClockInterface*) override { return 0; }
    QuellarPtr<>& GetClockSource(QuellarPtr<>& out) override
    {
        out.Assign(static_cast<Interface*>(this));
        return out;
    }
    int32_t HasStarted() override { return 1; }
    int32_t CanProvideClock() override { return options.canProvideClock; }
    int32_t IsBehindClock() override { return 0; }
    ResultCode SetClockProvider(InterfaceView*) override { return 0; }
    ResultCode SetClockUser(InterfaceView* user) override
    {
        record.clockUser = user;
        ++record.clockUserCalls;
        return 0;
    }
    ResultCode SetMode(int32_t) override { return 0; }
    QuellarPtr<>& GetNothing(QuellarPtr<>& out) override
    {
        out = nullptr;
        return out;
    }

    // Audio slots.
    ResultCode SetStartTime(Ticks) { return 0; }
    // The audio and video slots carry no `override`: the interface of the other kind lacks them,
    // and the keyword would then fail to compile. Where `Interface` declares the slot as virtual,
    // the matching signature overrides it all the same.
    int32_t IsAudioFlowing()
    {
        ++record.flowQuestions;
        return options.audioFlowing;
    }
    ResultCode SetHold(uint8_t hold)
    {
        record.holds.push_back(hold);
        return 0;
    }
    ResultCode SetStallTimeout(int32_t) { return 0; }
    int32_t IsFed() { return 1; }

    // Video slots.
    ResultCode SetPeerRenderer(InterfaceView*) { return 0; }
    ResultCode SetSecondary(uint8_t) { return 0; }
    ResultCode SetOSD(InterfaceView*) { return 0; }
    ResultCode RequestRefresh(const void*) { return 0; }
    ResultCode RequestRefreshAndDrop() { return 0; }
    ResultCode SetObserver(InterfaceView*) { return 0; }
    int32_t CheckStall(int32_t) { return 1; }
    ResultCode ShowColour(const uint32_t*) { return 0; }
    ResultCode SetStallWindows(int32_t, int32_t) { return 0; }
    ResultCode SetThreadless(uint8_t) { return 0; }

    ResultCode SetState(int32_t state) override
    {
        record.states.push_back(state);
        return 0;
    }
    // The last state set, so after SetState(2) and SetState(1) it is 1; before the first call it
    // is 0.
    int32_t GetState() override { return record.states.empty() ? 0 : record.states.back(); }
    ResultCode SetVolume(int32_t volume) override
    {
        record.volumes.push_back(volume);
        return 0;
    }
    int32_t GetVolume() override { return record.volumes.empty() ? 100 : record.volumes.back(); }
    ResultCode Connect(InterfaceView*) override { return 0; }
    ResultCode ConnectOutput(MediaReceiverInterface*) override { return 0; }

    HandlerRecord record;
    QuellarPtr<MediaOutputConnectInterface> opened;
};

using FakeVideoHandler = FakeHandler<VideoHandlerInterface, "MediaVideoManager">;
using FakeAudioHandler = FakeHandler<AudioHandlerInterface, "MediaAudioManager">;

} // namespace quellar::testing
