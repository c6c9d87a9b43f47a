#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/object/ResultCode.h"

namespace quellar {

// Interface 487: whether the stage's next picture would equal the last one; a filter stage also
// answers it as its tag (1).
class FrameChangeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 487;

    virtual int32_t IsUnchanged() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FrameChangeInterface() = default;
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
