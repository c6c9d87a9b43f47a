#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/object/ResultCode.h"
#include "media/filter/FilterInterfaces.h"

namespace quellar {

class MediaSampleInterface;

// Interface 489: a receiver that takes a picture as the sample object holding it, so that it may
// keep the buffer instead of copying it.
class MediaSampleReceiverInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 489;

    virtual ResultCode ReceiveSample(MediaSampleInterface* sample, Ticks time, uint32_t flags) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaSampleReceiverInterface() = default;
};

// Interface 365: an object a stage hands upstream on request; its role belongs to the stages
// that answer it.
class StageObjectInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 365;

    virtual QuellarPtr<>& GetStageObject(QuellarPtr<>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StageObjectInterface() = default;
};

} // namespace quellar
