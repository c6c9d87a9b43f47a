#pragma once

#include "media/filter/FilterInterfaces.h"

namespace quellar {

// The filter node's and the filter stage's interfaces, and the views of their neighbours that they
// call or pass on.

// Interface 463: the main view of a filter stage, which chains a stream's filters between the
// stream and the rendering manager. It also answers 457 with this view.
class FilterStageInterface : public MediaFilterInterface {
public:
    static constexpr InterfaceId kId = 463;

    // Builds the chain for the stream's output type and connects the stream through it.
    virtual ResultCode Open(MediaOutputConnectInterface* stream) = 0;                           // 6
    virtual ResultCode SetFilters(QuellarSmartArray* filters) = 0;                              // 7
    // The connected filters in chain order.
    virtual QuellarPtr<QuellarSmartArray>& GetChain(QuellarPtr<QuellarSmartArray>& out) = 0;    // 8
    virtual ResultCode SetSmartResizer(InterfaceView* resizer) = 0;                             // 9
    virtual ResultCode SetQualityManager(InterfaceView* manager) = 0;                           // 10
    virtual ResultCode RecheckBypass() = 0;                                                     // 11

protected:
    using MediaFilterInterface::MediaFilterInterface;
    ~FilterStageInterface() = default;
};

// Interface 462 (with 305/317 first): the filter node between the playback node and the rendering
// manager.
class FilterNodeInterface : public MediaTransNodeInterface {
public:
    static constexpr InterfaceId kId = 462;

    virtual QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) = 0; // 5
    // Filters put ahead of the video filters at the next rebuild; null removes them.
    virtual ResultCode SetExtraFilters(QuellarSmartArray* filters) = 0;                        // 6
    // Video filters (464) and audio filters (468), in chain order.
    virtual ResultCode SetFilters(QuellarSmartArray* filters) = 0;                             // 7
    virtual ResultCode SetQualityManager(InterfaceView* manager) = 0;                          // 8
    virtual ResultCode SetSmartResizer(InterfaceView* resizer) = 0;                            // 9
    virtual ResultCode RecheckBypass() = 0;                                                    // 10
    virtual ResultCode AllowSecondVideo(int32_t allow) = 0;                                    // 11

protected:
    using MediaTransNodeInterface::MediaTransNodeInterface;
    ~FilterNodeInterface() = default;
};

// Interface 365: a side stream's filter for the video chain, with a flag that puts it ahead of the
// regular video filters (non-zero) or after them.
class FilterSourceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 365;

    virtual ResultCode GetFilter(QuellarPtr<>& out, uint8_t* front) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FilterSourceInterface() = default;
};

// Interface 537, with VideoWindowInterface (591) first: the smart resizer that owns three
// resizing filters.
class SmartResizerInterface : public VideoWindowInterface {
public:
    static constexpr InterfaceId kId = 537;

    virtual ResultCode SetMode(int32_t mode) = 0;                            // 4
    virtual QuellarPtr<>& GetStage0(QuellarPtr<>& out) = 0;                  // 5
    virtual QuellarPtr<>& GetStage1(QuellarPtr<>& out) = 0;                  // 6
    virtual QuellarPtr<>& GetStage2(QuellarPtr<>& out) = 0;                  // 7
    virtual ResultCode SetHost(InterfaceView* host) = 0;                     // 8
    virtual ResultCode SetWindowTarget(InterfaceView* target) = 0;           // 9
    // Sends the window parameters on again; a filter stage in bypass asks for it.
    virtual ResultCode ResendWindowParams() = 0;                             // 10

protected:
    using VideoWindowInterface::VideoWindowInterface;
    ~SmartResizerInterface() = default;
};

// Interface 294: a volume from 0 to 100.
class VolumeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 294;

    virtual ResultCode SetVolume(int32_t volume) = 0;
    virtual int32_t GetVolume() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~VolumeInterface() = default;
};

// Interface 602: a renderer's stream flags.
class StreamFlagsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 602;

    virtual int32_t GetStreamFlags() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamFlagsInterface() = default;
};

// Interface 328: the media time being rendered; negative when none.
class RendererPositionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::RendererPosition;

    virtual Ticks GetRenderedTime() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RendererPositionInterface() = default;
};

// Interface 499: a renderer's soft flush, read and set.
class SoftFlushInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::SoftFlush;

    virtual int32_t GetSoftFlush() = 0;
    virtual ResultCode SetSoftFlush(int32_t value) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SoftFlushInterface() = default;
};

// Interface 662: eight bytes of renderer information.
class RendererInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 662;

    virtual ResultCode GetRendererInfo(uint8_t* out8) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RendererInfoInterface() = default;
};

} // namespace quellar
