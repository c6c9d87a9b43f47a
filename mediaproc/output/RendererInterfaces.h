#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "media/filter/VideoWindowParams.h"
#include "media/stage/MediaStageInterfaces.h"

#include <cstdint>

namespace quellar {

// Ids of the renderers. A video renderer (324) is found by implementation index (0 the platform's
// video renderer, 1 the screen renderer) and answers 332 on its receiver view; callers rely only
// on the receiver slots there. The video classes do not answer 274: on this system that id is the
// audio renderer's view, whose slot 6 is an operation of its own.
namespace RendererIds {
constexpr InterfaceId VideoRenderer = 324;
constexpr InterfaceId WindowRenderer = 332;
} // namespace RendererIds

// Interface 510: a renderer that shows video in a window.
class WindowVideoOutputInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 510;
    // The rotation word while no picture has been fitted.
    static constexpr int32_t kNoScale = -65536;

    // The destination rectangle in force. Returns out.
    virtual Rect* GetVideoRect(Rect* out) = 0;                 // 6
    // The 16.16 horizontal display factor of the last fit (kNoScale: none). Returns out.
    virtual int32_t* GetRotation(int32_t* out) = 0;            // 7

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~WindowVideoOutputInterface() = default;
};

// Interface 1116: the rate at which pictures reach the screen.
class RateTextInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1116;

    // The rate in 1/256 frames per second; the text form too when `out` is given.
    virtual int32_t GetRateText(QuellarPtr<QuellarUString>* out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RateTextInterface() = default;
};

// Interface 20 of the screen renderer: one constant nobody reads.
class RendererConstantInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 20;

    virtual int32_t GetValue() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RendererConstantInterface() = default;
};

// Interface 331: owns the one real renderer of a stream and forwards to it.
class RendererManagerInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 331;

    virtual QuellarPtr<>& GetInnerRenderer(QuellarPtr<>& out) = 0;   // 6
    // The renderer to try before any implementation is searched; may be null.
    virtual ResultCode SetPresetRenderer(InterfaceView* renderer) = 0; // 7

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~RendererManagerInterface() = default;
};

// Interface 322 (with 305 first): the last node of the playback graph.
class RenderingManagerInterface : public MediaTransNodeInterface {
public:
    static constexpr InterfaceId kId = 322;
    // Result of AddStream for a video stream no window can take.
    static constexpr ResultCode kNoRoom = -30;

    virtual ResultCode SetPresetRenderer(InterfaceView* renderer) = 0;                                  // 5
    virtual QuellarPtr<QuellarSmartArray>& GetRendererManagers(QuellarPtr<QuellarSmartArray>& out) = 0; // 6
    // 1 when another video stream (the second one with `allowSecond`) can be shown, else 0.
    virtual int32_t CanAcceptVideo(int32_t allowSecond) = 0;                                            // 7

protected:
    using MediaTransNodeInterface::MediaTransNodeInterface;
    ~RenderingManagerInterface() = default;
};

// Interface 1083 of the rendering manager: the window of a second video stream; null: none.
class SecondVideoWindowInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1083;

    virtual ResultCode SetSecondWindowParams(const VideoWindowParams* params) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SecondVideoWindowInterface() = default;
};

} // namespace quellar
