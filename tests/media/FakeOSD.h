/*
 * One template plays both display objects, and its `Hardware` argument decides which interface ids
 * are answered, although both kinds derive from the same interfaces. In the software kind,
 * ConnectOutput stores the next stage and the receiver calls are handed on to it; the hardware
 * kind hides those views. Scripted answers are read from the static `script` at the time of the
 * call, and calls worth checking are noted in the object's `log`. The statics exist once per kind,
 * so a test that uses both has to script and Reset both.
 */
#pragma once

// Stand-ins for the two inner on-screen-display objects of the video filter bases: the software
// OSD filter (603; an in-band filter answering 464, 270 and 487, passing frames to its output) and
// the hardware overlay (653; no filter, with a point mapping 374). What they answer comes from
// `script`; `lastMade` is the newest of each.

#include "media/filter/FilterInterfaces.h"
#include "tests/media/FakeStages.h"

#include <vector>

namespace quellar::testing {

struct OSDScript {
    // Reported by the hardware kind; the software kind answers a fixed 2 whatever is set here.
    uint32_t capabilities = OSDCapability::Usable;
    Rect overlayRect {};
    ResultCode paramsResult = 0;
    int32_t usage = 0;
    int32_t ready = 1;
    int32_t overlayValue = 0;
    // The hardware overlay's point mapping adds this to a point; a negative x refuses.
    Point mapOffset {1000, 2000};
    // The OSD mapping (FrameToOSD) adds this to a point.
    Point osdOffset {0, 0};
};

// Goes away with its object, so it has to be read while the object lives; `optionsGiven` outlasts
// it.
struct OSDLog {
    int shutdowns = 0;
    int updates = 0;
    // The pointers as given, not copies of the parameters: they show which block was passed or
    // that it was null, and may be followed only while the caller's block still exists.
    std::vector<const VideoWindowParams*> params;
    std::vector<uint32_t> options;
    std::vector<uint8_t> overlayFlags;
    std::vector<uint32_t> overlayWords;
};

template<bool Hardware>
class FakeOSD final
    : public ObjectBase
    , public OSDFilterInterface
    , public VideoFilterInterface
    , public MediaReceiverExInterface
    , public FilterReadyInterface
    , public MediaOutputConnectInterface
    , public OverlayOptionsInterface
    , public PointMappingInterface
    , public ClassInfoInterface {
public:
    FakeOSD()
        : OSDFilterInterface(ownRefBlock())
        , VideoFilterInterface(ownRefBlock())
        , MediaReceiverExInterface(ownRefBlock())
        , FilterReadyInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , OverlayOptionsInterface(ownRefBlock())
        , PointMappingInterface(ownRefBlock())
        , ClassInfoInterface(ownRefBlock())
    {
        lastMade = this;
        ++made;
    }
    ~FakeOSD() override
    {
        // Guards a newer object: with A made before B, A's end leaves `lastMade` at B. When B ends
        // first it becomes null and does not fall back to A.
        if (lastMade == this)
            lastMade = nullptr;
    }

    static ClassInfoInterface* Make() { return new FakeOSD; }
    // Clears the statics of this kind and destroys no object. One still alive from before keeps
    // its `log` but is no longer reachable through `lastMade`.
    static void Reset()
    {
        script = {};
        lastMade = nullptr;
        made = 0;
        optionsGiven.clear();
    }
    static inline OSDScript script;
    static inline FakeOSD* lastMade = nullptr;
    static inline int made = 0;
    // Every option word any instance was given, also those dropped since.
    static inline std::vector<uint32_t> optionsGiven;

    OSDLog log;
    QuellarPtr<MediaReceiverInterface> output;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case 1:
        case OSDFilterInterface::kId:
        case VideoWindowInterface::kId:
            return static_cast<OSDFilterInterface*>(this);
        case 653:
            return Hardware ? static_cast<OSDFilterInterface*>(this) : nullptr;
        case PointMappingInterface::kId:
            return Hardware ? static_cast<PointMappingInterface*>(this) : nullptr;
        case OverlayOptionsInterface::kId:
            return static_cast<OverlayOptionsInterface*>(this);
        case ClassInfoInterface::kId:
            return static_cast<ClassInfoInterface*>(this);
        // The filter views below are null for the hardware kind, so a caller cannot place it in
        // the path of the frames. The plain receiver id is served by the VideoFilterInterface
        // view; the Ex view leads to the same overrides.
        case VideoFilterInterface::kId:
        case MediaReceiverInterface::kId:
            return Hardware ? nullptr : static_cast<VideoFilterInterface*>(this);
        case MediaReceiverExInterface::kId:
            return Hardware ? nullptr : static_cast<MediaReceiverExInterface*>(this);
        case FilterReadyInterface::kId:
            return Hardware ? nullptr : static_cast<FilterReadyInterface*>(this);
        case MediaOutputConnectInterface::kId:
            return Hardware ? nullptr : static_cast<MediaOutputConnectInterface*>(this);
        default:
            return nullptr;
        }
    }

    const char* GetClassName() override { return Hardware ? "MediaOSDFilterHW" : "QuellarOSDFilter"; }
    InterfaceId GetPrimaryInterfaceId() override { return Hardware ? 653 : 603; }
    int32_t GetSharingKind() override { return 0; }

    // OSD view.
    ResultCode SetWindowValue(int32_t, int32_t) override { return 0; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override
    {
        log.params.push_back(params);
        return script.paramsResult;
    }
    ResultCode SetIgnoreAspect(int32_t) override { return 0; }
    QuellarPtr<>& CreateLayer(QuellarPtr<>& out, InterfaceView*, const Rect*, int32_t) override { return out = nullptr; }
    QuellarPtr<>& CreatePlacement(QuellarPtr<>& out, InterfaceView*, int32_t, int32_t) override { return out = nullptr; }
    QuellarPtr<QuellarSmartArray>& GetPlacements(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    ResultCode Invalidate() override { return 0; }
    // Leaves `*out` as the caller filled it, as OSDToFrame and ClipToImage do.
    Size* GetOSDSize(Size* out) override { return out; }
    Rect* GetOverlayRect(Rect* out) override
    {
        *out = script.overlayRect;
        return out;
    }
    // With `osdOffset` {5, -3} the point (10, 20) becomes (15, 17).
    Point* FrameToOSD(Point* out, int32_t x, int32_t y) override
    {
        *out = {x + script.osdOffset.x, y + script.osdOffset.y};
        return out;
    }
    Point* OSDToFrame(Point* out, int32_t, int32_t) override { return out; }
    int32_t QueryUsage(int32_t, int32_t) override { return script.usage; }
    ResultCode Update() override
    {
        ++log.updates;
        return 0;
    }
    ResultCode AddPlacement(InterfaceView*) override { return 0; }
    ResultCode RemovePlacement(InterfaceView*) override { return 0; }
    ResultCode Shutdown() override
    {
        ++log.shutdowns;
        return 0;
    }
    Rect* ClipToImage(Rect* out, InterfaceView*, const Rect*) override { return out; }
    ResultCode SetOverlayFlag(uint8_t flag) override
    {
        log.overlayFlags.push_back(flag);
        return 0;
    }
    uint32_t GetCapabilities() override { return Hardware ? script.capabilities : 2; }
    int32_t GetOverlayValue() override { return script.overlayValue; }
    ResultCode SetOverlayWord(const uint32_t* word) override
    {
        // A null word is noted as 0 and looks the same as a word of 0.
        log.overlayWords.push_back(word ? *word : 0);
        return 0;
    }

    // In-band filter views: frames pass to the output.
    ResultCode SetInputType(MediaFormatInterface* type) override { return output ? output->SetInputType(type) : 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        // Counted before the hand-over, so a frame counts also when there is no output, where the
        // call returns 0.
        ++framesPassed;
        return output ? output->Receive(data, size, start, flags) : 0;
    }
    ResultCode Flush() override { return output ? output->Flush() : 0; }
    ResultCode Disconnect() override { return output ? output->Disconnect() : 0; }
    ResultCode SetBypass(int32_t) override { return 0; }
    int32_t GetBypass() override { return 0; }
    ResultCode Request4(QuellarPtr<>& out, int32_t size, Ticks* start, uint32_t* flags) override
    {
        // The output is held as a plain receiver, so its lending view has to be asked for. The
        // buffer then comes straight from the output, and an output without that view gives -2.
        auto lender = QueryAs<MediaReceiverExInterface>(output);
        return lender ? lender->Request4(out, size, start, flags) : -2;
    }
    ResultCode Request2(int32_t*, int32_t*) override { return -2; }
    int32_t IsReady() override { return script.ready; }
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        output.Assign(receiver);
        return 0;
    }
    ResultCode SetOptions(const uint32_t* word) override
    {
        log.options.push_back(word ? *word : 0);
        optionsGiven.push_back(word ? *word : 0);
        return 0;
    }
    ResultCode MapToVideo(Point* out, const Point* in) override
    {
        // The sign of the scripted offset is tested, not that of the point; on refusal `*out` is
        // untouched. With the default offset, (10, 20) becomes (1010, 2020).
        if (script.mapOffset.x < 0)
            return -1;
        out->x = in->x + script.mapOffset.x;
        out->y = in->y + script.mapOffset.y;
        return 0;
    }

    int framesPassed = 0;
};

using FakeSoftwareOSD = FakeOSD<false>;
using FakeHardwareOSD = FakeOSD<true>;

} // namespace quellar::testing
