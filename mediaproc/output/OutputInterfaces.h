#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/object/ResultCode.h"
#include "media/filter/FilterInterfaces.h"

namespace quellar {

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
