#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "media/codec/CodecInterfaces.h"
#include "media/filter/VideoWindowParams.h"

namespace quellar {

// Interface 464: a video filter's main view. Slots 6 and 7 carry the filter's bypass flag (on a
// transforming filter: its pass-through flag).
class VideoFilterInterface : public MediaFilterInterface {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::VideoFilter;

    virtual ResultCode SetBypass(int32_t flag) = 0; // 6
    virtual int32_t GetBypass() = 0;                // 7

protected:
    using MediaFilterInterface::MediaFilterInterface;
    ~VideoFilterInterface() = default;
};

// Interface 487: 0 while a filter is not ready for the next frame.
class FilterReadyInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::FilterReady;

    virtual int32_t IsReady() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FilterReadyInterface() = default;
};

// Interface 422: 0 while a filter changes the frames that pass it; the two words are the caller's
// and the filters here do not read them.
class FilterUsageInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::FilterUsage;

    virtual int32_t IsUnused(int32_t first, int32_t second) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FilterUsageInterface() = default;
};

// Interface 374: maps a point of the object's output (for an overlay, the screen) into its
// input; 0 when it mapped it.
class PointMappingInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 374;

    virtual ResultCode MapToVideo(Point* out, const Point* in) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PointMappingInterface() = default;
};

// Interface 591: where and how video is shown; negative when the parameters are refused.
class VideoWindowInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 591;

    virtual ResultCode SetWindowValue(int32_t first, int32_t second) = 0;  // 2
    virtual ResultCode SetWindowParams(const VideoWindowParams* params) = 0; // 3

protected:
    using InterfaceView::InterfaceView;
    ~VideoWindowInterface() = default;
};

// Capability flags of an on-screen-display object (OSDFilterInterface slot 20).
namespace OSDCapability {
constexpr uint32_t Usable = 0x1;
// Not usable with option bit 0x4.
constexpr uint32_t NotWithOption4 = 0x2;
// Usable only with option bit 0x4.
constexpr uint32_t OnlyWithOption4 = 0x4;
} // namespace OSDCapability

// Interface 603: an on-screen-display object, drawn into the frames by a software filter or shown
// on a hardware overlay. The video filter bases drive slots 2, 3, 10, 13, 14, 17 and 19-22.
class OSDFilterInterface : public VideoWindowInterface {
public:
    static constexpr InterfaceId kId = 603;
    // The hardware overlay (653) answers its own id with this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 653; }

    virtual ResultCode SetIgnoreAspect(int32_t on) = 0;                                                   // 4
    virtual QuellarPtr<>& CreateLayer(QuellarPtr<>& out, InterfaceView* image, const Rect* rect,
        int32_t load) = 0;                                                                                // 5
    virtual QuellarPtr<>& CreatePlacement(QuellarPtr<>& out, InterfaceView* layer, int32_t x, int32_t y) = 0; // 6
    virtual QuellarPtr<QuellarSmartArray>& GetPlacements(QuellarPtr<QuellarSmartArray>& out) = 0;         // 7
    virtual ResultCode Invalidate() = 0;                                                                  // 8
    virtual Size* GetOSDSize(Size* out) = 0;                                                              // 9
    // The overlay rectangle the object wants.
    virtual Rect* GetOverlayRect(Rect* out) = 0;                                                          // 10
    virtual Point* FrameToOSD(Point* out, int32_t x, int32_t y) = 0;                                      // 11
    virtual Point* OSDToFrame(Point* out, int32_t x, int32_t y) = 0;                                      // 12
    // 0 while the object changes frames.
    virtual int32_t QueryUsage(int32_t first, int32_t second) = 0;                                        // 13
    // Redraws.
    virtual ResultCode Update() = 0;                                                                      // 14
    virtual ResultCode AddPlacement(InterfaceView* placement) = 0;                                        // 15
    virtual ResultCode RemovePlacement(InterfaceView* placement) = 0;                                     // 16
    // Called before the object is dropped.
    virtual ResultCode Shutdown() = 0;                                                                    // 17
    virtual Rect* ClipToImage(Rect* out, InterfaceView* image, const Rect* rect) = 0;                     // 18
    virtual ResultCode SetOverlayFlag(uint8_t flag) = 0;                                                  // 19
    // OSDCapability flags.
    virtual uint32_t GetCapabilities() = 0;                                                               // 20
    virtual int32_t GetOverlayValue() = 0;                                                                // 21
    virtual ResultCode SetOverlayWord(const uint32_t* word) = 0;                                          // 22

protected:
    using VideoWindowInterface::VideoWindowInterface;
    ~OSDFilterInterface() = default;
};

// Interface 663: takes the option word of an overlay filter (bits 0x4 and 0x20 choose the OSD
// object).
class OverlayOptionsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 663;

    virtual ResultCode SetOptions(const uint32_t* word) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~OverlayOptionsInterface() = default;
};

// The main view of VideoFilterBase: the video filter interface followed by the hooks a derived
// filter overrides.
class VideoFilterMainInterface : public VideoFilterInterface {
public:
    // 1 passes the frame on, 0 drops it. Called with no data, size 0 and flags 0x11 before every
    // readiness answer.
    virtual int32_t ProcessFrame(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0; // 8
    virtual ResultCode OnFlush() = 0;                                                                // 9
    virtual ResultCode OnSetInputType(MediaFormatInterface* type) = 0;                               // 10
    virtual void OnDisconnect() = 0;                                                                 // 11
    // A copy of the word goes to the inner OSD object.
    virtual void SetOverlayWord(const uint32_t* word) = 0;                                           // 12

protected:
    using VideoFilterInterface::VideoFilterInterface;
    ~VideoFilterMainInterface() = default;
};

// Interface 467: the main view of a filter that turns input pictures into output pictures. Slots 6
// and 7 carry its pass-through flag.
class TransformFilterInterface : public VideoFilterInterface {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::TransformFilter;

    virtual ResultCode OnFormatsChanged() = 0;                                                        // 8
    virtual QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) = 0;          // 9
    // Lends the producer a buffer to transform from; -2: the producer uses its own.
    virtual ResultCode ProvideInputBuffer(QuellarPtr<>& outBuffer, int32_t size, Ticks* start,
        uint32_t* flags) = 0;                                                                        // 10
    virtual ResultCode Reserved11() = 0;                                                             // 11
    virtual ResultCode Transform(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0; // 12
    virtual ResultCode FlushOutput() = 0;                                                            // 13
    virtual ResultCode OnDisconnect() = 0;                                                           // 14
    virtual ResultCode CommitOutputType() = 0;                                                       // 15
    virtual int32_t IsReady() = 0;                                                                   // 16
    // Non-zero when the filter would hand every picture on unchanged.
    virtual int32_t IsIdentity() = 0;                                                                // 17
    virtual ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) = 0; // 18

protected:
    using VideoFilterInterface::VideoFilterInterface;
    ~TransformFilterInterface() = default;
};

// The main view of OverlayFilterBase: the video filter's slots followed by the overlay hooks.
class OverlayFilterMainInterface : public VideoFilterMainInterface {
public:
    // Pointer input mapped into overlay coordinates.
    virtual int32_t OnInput(int32_t x, int32_t y, int32_t type, int32_t flags) = 0; // 13
    // Lays the overlay out for the rectangle just applied.
    virtual void OnLayout() = 0;                                                   // 14
    virtual void OnUpdate() = 0;                                                   // 15
    virtual int32_t OnWindowParamsCleared(int32_t value) = 0;                      // 16

protected:
    using VideoFilterMainInterface::VideoFilterMainInterface;
    ~OverlayFilterMainInterface() = default;
};

// Interface 1155, with VideoWindowInterface (591) as its first slots: how the user interface
// drives an overlay filter.
class OverlayControlInterface : public VideoWindowInterface {
public:
    static constexpr InterfaceId kId = 1155;

    virtual ResultCode SetOverlayFlag(uint8_t flag) = 0;                               // 4
    virtual int32_t IsHardwareOverlay() = 0;                                           // 5
    virtual ResultCode SetOptions(const uint32_t* word) = 0;                           // 6
    // Hands the word to the inner OSD object and takes the rectangle it then wants.
    virtual void UpdateOverlayWord(const uint32_t* word) = 0;                          // 7
    virtual ResultCode Update() = 0;                                                   // 8
    virtual int32_t QueryOverlayUsage(int32_t first, int32_t second) = 0;              // 9
    virtual ResultCode SetListener(EventSinkInterface* listener) = 0;                  // 10
    virtual ResultCode EnableInputMapping() = 0;                                       // 11
    virtual int32_t GetOverlayValue() = 0;                                             // 12
    // 1 when not handled.
    virtual int32_t MapInput(int32_t x, int32_t y, int32_t type, int32_t flags) = 0;   // 13

protected:
    using VideoWindowInterface::VideoWindowInterface;
    ~OverlayControlInterface() = default;
};

// The main view of OSDFilterBase: the video filter's slots followed by its drawing hooks.
class OSDFilterMainInterface : public VideoFilterInterface {
public:
    virtual QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) = 0; // 8
    virtual ResultCode OnSetInputType() = 0;                                                 // 9
    virtual ResultCode OnFlush() = 0;                                                        // 10
    // Draws into a frame that may be written; negative drops the frame with that result.
    virtual ResultCode DrawOSD(uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0; // 11
    virtual ResultCode OnDisconnect() = 0;                                                   // 12
    virtual ResultCode OnExtraCall(int32_t first, int32_t second) = 0;                       // 13
    virtual int32_t IsBypassed() = 0;                                                        // 14
    virtual int32_t IsUnchanged() = 0;                                                       // 15

protected:
    using VideoFilterInterface::VideoFilterInterface;
    ~OSDFilterMainInterface() = default;
};

// Interface 902: a two-word call into a drawing filter.
class ExtraCallInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 902;

    virtual ResultCode ExtraCall(int32_t first, int32_t second) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ExtraCallInterface() = default;
};

} // namespace quellar
