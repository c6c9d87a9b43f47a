#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 750: the process-wide translation table, keyed by 8-bit texts.
class InternationalizerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 750;

    // Loads the table from `source`, over the table of `baseSource` when given: 0 or -1.
    virtual ResultCode Load(int32_t reserved, InterfaceView* source, InterfaceView* baseSource) = 0;
    virtual ResultCode Clear() = 0;
    // The key's text; the key itself when the table has no entry; null for a null key.
    virtual QuellarPtr<QuellarUString>& Translate(QuellarPtr<QuellarUString>& out, int32_t reserved,
        const char* key) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~InternationalizerInterface() = default;
};

} // namespace quellar
