#pragma once

#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/registry/RegistryStore.h"

#include <optional>
#include <string>
#include <vector>

namespace quellar {

// The driver of "registry://" (90/2): registry keys are folders and values are files whose last
// extension names the value's type. The keys live in a file-backed store of this host (see
// RegistryStore), one per services object, read on first use. Every operation takes the driver's
// lock.
class RegistryFS final
    : public LockableObjectBase
    , public FileSystemDriverInterface
    , public FileOpenInterface
    , public FileCreateInterface
    , public FileManagementInterface
    , public DirectoryEnumInterface
    , public ClassInfoView<"RegistryFS", FileSystemDriverInterface::kId, 1> {
public:
    // Registry value types.
    static constexpr uint32_t kTypeString = 1;

    // "registry:\\" and at least one character more.
    static constexpr size_t kShortestURL = 12;

    RegistryFS();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Accepts(const QuellarUString* url) override;

    // A data buffer holding the value's bytes; a string value without its terminating zero.
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;
    // A writer that stores the value when flushed or destroyed.
    QuellarPtr<WriteStreamInterface>& Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;

    ResultCode CreateDirectory(const QuellarUString* url) override;
    ResultCode RemoveDirectory(const QuellarUString* url) override;
    QuellarPtr<ChangeWatcherInterface>& WatchChanges(QuellarPtr<ChangeWatcherInterface>& out,
        const QuellarUString* url, int32_t flags) override;
    ResultCode DeleteFile(const QuellarUString* url) override;
    ResultCode MoveFile(const QuellarUString*, const QuellarUString*) override { return NotImplementedStub(); }

    // Null for any pattern: patterns are not supported.
    QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url,
        const QuellarUString* pattern) override;

    // The registry type of a value name's extension ("dword" ...), or null for an unknown one.
    static std::optional<uint32_t> TypeOfExtension(std::u16string_view extension);
    // The extension listed for a type, with its dot; empty for a type not in the table.
    static std::u16string_view ExtensionOfType(uint32_t type);

    struct KeyAddress {
        size_t root = 0;
        std::u16string path;
    };
    struct ValueAddress {
        KeyAddress key;
        std::u16string name;
        uint32_t type = 0;
    };

    // For the writers and enumerators of this driver; each takes the driver's lock.
    ResultCode StoreValue(const ValueAddress& value, std::vector<uint8_t> data);
    // Entry `index` of the key: its subkeys first, then its values; false past the end or when
    // the key no longer exists.
    bool EntryAt(const KeyAddress& key, size_t index, std::u16string& name, bool& folder);

private:
    host::RegistryStore& Store();

    std::optional<host::RegistryStore> store_;
};

} // namespace quellar
