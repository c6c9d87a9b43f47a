#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/filesettings/FileSettingsInterfaces.h"

#include <string_view>

namespace quellar {

// A file's name and size, the key of every per-file record. It has no class-information view and
// is made directly.
class FileId final
    : public ObjectBase
    , public FileIdInterface {
public:
    FileId(UStringPtr name, int64_t size)
        : FileIdInterface(ownRefBlock())
        , name_(std::move(name))
        , size_(size)
    {
    }

    static QuellarPtr<FileIdInterface> Make(std::u16string_view name, int64_t size);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == FileIdInterface::kId || id == kAnyInterfaceId ? static_cast<FileIdInterface*>(this) : nullptr;
    }

    UStringPtr& GetName(UStringPtr& out) override { return out = name_; }
    int64_t GetSize() override { return size_; }

private:
    const UStringPtr name_;
    const int64_t size_;
};

// Orders FileIds by name (case matters, then length), then by size. Its arguments are FileId
// views; null orders first.
class FileIdComparator final
    : public ObjectBase
    , public ComparatorInterface {
public:
    FileIdComparator()
        : ComparatorInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ComparatorInterface::kId || id == kAnyInterfaceId ? static_cast<ComparatorInterface*>(this)
                                                                       : nullptr;
    }

    int32_t Compare(InterfaceView* a, InterfaceView* b) override;
};

// The name of a FileId as text; empty for a null name.
std::u16string_view NameText(FileIdInterface& id, UStringPtr& holder);

// 0-63: which bank of each kind keeps the records of `id` (0 for none).
int32_t BankNumberOf(FileIdInterface* id);

} // namespace quellar
