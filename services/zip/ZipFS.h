#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/zip/ZipDirectory.h"

#include <optional>
#include <string>
#include <string_view>

namespace quellar {

// The archives ZipFS has opened, by their exact URL, until cleared. Both operations take the
// manager's lock and release nothing under it.
class ZBankManager final
    : public LockableObjectBase
    , public InterfaceView {
public:
    static constexpr const char* kClassName = "ZBankManager";

    ZBankManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    // The banked directory of the URL; else the archive opened through the FileSystem and loaded,
    // banked when it has entries. Null (nothing banked) when it cannot be opened or loaded.
    QuellarPtr<ZipDirectory> GetArchive(const QuellarUString* url);
    // Empties the bank and hands back its former contents, for the caller to drop after its own
    // lock.
    [[nodiscard]] QuellarPtr<> Clear();

private:
    QuellarPtr<BankInterface> bank_;
};

// A URL naming an archive member, split at its last "::", with each "\" in the member part read as "/".
struct ZipMemberURL {
    std::u16string archive;
    std::u16string member;

    // Nothing unless "::" follows at least two characters.
    static std::optional<ZipMemberURL> Split(std::u16string_view url);
    // The archive part's text from its last "." begins with ".zip" or ".csa" (case-sensitive).
    bool IsZipArchive() const;
};

// The file-system driver for members of ".zip" and ".csa" archives (90/0): "archive::member".
// Every operation holds the driver's lock; members handed out keep their archive alive after the
// bank is emptied.
class ZipFS final
    : public LockableObjectBase
    , public FileSystemDriverInterface
    , public CacheReleaseInterface
    , public FileOpenInterface
    , public DirectoryEnumInterface
    , public ClassInfoView<"ZipFS", FileSystemDriverInterface::kId, 1> {
public:
    static constexpr int32_t kModeReloadArchives = 32;

    ZipFS();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Accepts(const QuellarUString* url) override;
    ResultCode ReleaseCaches(int32_t flags) override;
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;
    // The filter is not used: the member part of the URL is the name prefix.
    QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url,
        const QuellarUString* filter) override;

private:
    const QuellarPtr<ZBankManager> bank_;
};

} // namespace quellar
