#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

class MediaFormatInterface;

// Interface 346: the media types that device decoders expect instead of a pipeline type.
class DShowDecoderTypeCorrectorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 346;

    // Adds the corrected types of `type` to `out` (made when empty), in table order: 0, or -1 when
    // a row's format block is broken (that row adds nothing).
    virtual ResultCode GetCorrections(QuellarPtr<QuellarSmartArray>& out, MediaFormatInterface* type) = 0;
    // The application's window name, registered with each correction.
    virtual ResultCode SetWindowName(QuellarUString* name) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DShowDecoderTypeCorrectorInterface() = default;
};

} // namespace quellar
