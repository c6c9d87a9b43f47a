#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// What objects tell the diagnostics about their progress. Each interface has an amount in total
// at operation 2 and the current amount at operation 4.

// Interface 208: the duration and position of what a graph object plays; the media pipeline's
// objects and the per-file stores read it, so it is declared once, here.
class MediaPositionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 208;

    // -1 when unknown.
    virtual Ticks GetDuration() = 0;
    virtual ResultCode SetPosition(Ticks time, int32_t direction) = 0;
    virtual Ticks GetPosition() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaPositionInterface() = default;
};

// Interface 320: sample or frame position of a stream; a negative count means there is none.
class SamplePositionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 320;

    virtual int64_t GetSampleCount() = 0;
    // The media subsystem's own; the kernel never calls it.
    virtual ResultCode SetSamplePosition(int64_t sample) = 0;
    virtual int64_t GetSamplePosition() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SamplePositionInterface() = default;
};

// Interface 323: the progress of a job.
class ProgressCounterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 323;

    virtual int64_t GetTotal() = 0;
    // The owner's own; the kernel never calls it.
    virtual ResultCode SetDone(int64_t done) = 0;
    virtual int64_t GetDone() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ProgressCounterInterface() = default;
};

// Interface 314: an object's status text for the diagnostics page (may be null).
class StatusTextInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 314;

    virtual QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StatusTextInterface() = default;
};

// Interface 297: the play state of an object; stages and the bookmarks of the per-file settings answer it (2 = playing).
class MediaStateInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 297;

    virtual ResultCode SetState(int32_t state) = 0;
    virtual int32_t GetState() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaStateInterface() = default;
};

} // namespace quellar
