#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/stream/DataBufferInterface.h"

namespace quellar {

// Interface 751: reads one translation file format. Implementation 0 reads TTB, 1 reads STB.
class TranslationTableLoaderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 751;

    // `data` holds the whole file; `base` is the table built so far (may be null). On 0, `keys`
    // and `values` enumerate the entries' 8-bit keys and UTF-16 texts in the same order; on -1
    // both are null.
    virtual ResultCode Load(DataBufferInterface* data, BankInterface* base, QuellarPtr<EnumeratorInterface>& keys,
        QuellarPtr<EnumeratorInterface>& values) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TranslationTableLoaderInterface() = default;
};

} // namespace quellar
