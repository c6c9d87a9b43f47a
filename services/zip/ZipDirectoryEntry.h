#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/fs/DirectoryEntryInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/zip/ZipDirectory.h"

#include <string_view>

namespace quellar {

// One archive entry in an enumeration (103).
class ZipDirectoryEntry final
    : public ObjectBase
    , public DirectoryEntryInterface {
public:
    static constexpr int32_t kAttributes = 365;

    ZipDirectoryEntry(UStringPtr url, bool folder, int64_t size)
        : DirectoryEntryInterface(ownRefBlock())
        , url_(std::move(url))
        , folder_(folder ? 1 : 0)
        , size_(size)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DirectoryEntryInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    UStringPtr& GetURL(UStringPtr& out) override
    {
        out = url_;
        return out;
    }
    int32_t IsFolder() override { return folder_; }
    int32_t GetAttributes() override { return kAttributes; }
    int64_t GetSize() override { return size_; }

private:
    const UStringPtr url_;
    const int32_t folder_;
    const int64_t size_;
};

// The directory's entries whose names (code page 0) begin with `namePrefix` (all for an empty
// one), in directory order, each with the URL `urlPrefix` + name. Null when no list can be made.
QuellarPtr<EnumeratorInterface> EnumerateZipEntries(const ZipDirectory& directory, std::u16string_view urlPrefix,
    std::u16string_view namePrefix);

} // namespace quellar
