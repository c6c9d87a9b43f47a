#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 103: one element of a folder enumeration.
class DirectoryEntryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 103;

    // The entry's full URL: the folder's path, a separator and the name.
    virtual UStringPtr& GetURL(UStringPtr& out) = 0;
    virtual int32_t IsFolder() = 0;
    // Bit 0 archive, bit 1 hidden, bit 2 compressed.
    virtual int32_t GetAttributes() = 0;
    // -1 when the size cannot be read.
    virtual int64_t GetSize() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DirectoryEntryInterface() = default;
};

} // namespace quellar
