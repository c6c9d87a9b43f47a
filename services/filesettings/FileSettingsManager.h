#pragma once

#include "kernel/container/QuellarSmartCache.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/filesettings/FileBankStore.h"
#include "services/filesettings/FileSettingsInterfaces.h"

#include <memory>

namespace quellar {

// The one shared store of per-file records. Handles name a file and fetch its record through a
// cache of 30 records per kind, backed by the bank store; all record and bank work runs under the
// manager's lock.
class FileSettingsManager final
    : public LockableObjectBase
    , public FileSettingsManagerInterface
    , public ClassInfoView<"FileSettingsManager", FileSettingsManagerInterface::kId, 1> {
public:
    static constexpr int32_t kCachedRecords = 30;

    FileSettingsManager();
    ~FileSettingsManager();

    bool IsComplete() const { return banks_ && banks_->IsComplete() && infoRecords_ && settingsRecords_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode ReleaseCaches(int32_t flags) override;
    QuellarPtr<FileInfoInterface>& GetFileInfo(QuellarPtr<FileInfoInterface>& out, FileIdInterface* id) override;
    QuellarPtr<FileSettingsInterface>& GetFileSettings(QuellarPtr<FileSettingsInterface>& out,
        FileIdInterface* id) override;
    ResultCode AliasCachedRecords(FileIdInterface* id, QuellarUString* name) override;
    QuellarPtr<FileIdInterface>& CreateFileId(QuellarPtr<FileIdInterface>& out, QuellarUString* name) override;
    ResultCode FillInfoFromSource(FileInfoInterface* info, InterfaceView* source) override;
    ResultCode Flush() override;
    ResultCode ClearFileInfo() override;

    const UStringPtr& infoFolder() const { return infoFolder_; }
    const UStringPtr& settingsFolder() const { return settingsFolder_; }

    // Runs `use` on the cached record of `id` under the lock (the handles' operations).
    template<class Use>
    auto WithInfo(FileIdInterface* id, Use use)
    {
        ObjectLock guard(lock());
        const auto record = CachedRecord<FileInfoRecord>(*infoRecords_, id);
        return use(FileInfoRecord::From(record.get()));
    }
    template<class Use>
    auto WithSettings(FileIdInterface* id, Use use)
    {
        ObjectLock guard(lock());
        const auto record = CachedRecord<FileSettingsRecord>(*settingsRecords_, id);
        return use(FileSettingsRecord::From(record.get()));
    }

private:
    template<class Record>
    QuellarPtr<InternalObjectInterface> CachedRecord(QuellarSmartCache& cache, FileIdInterface* id);
    template<class Record>
    static void WriteBackEach(QuellarSmartCache& cache);
    void FlushLocked();

    UStringPtr infoFolder_;
    UStringPtr settingsFolder_;
    std::unique_ptr<FileBankStore> banks_;
    QuellarPtr<QuellarSmartCache> infoRecords_;
    QuellarPtr<QuellarSmartCache> settingsRecords_;
};

} // namespace quellar
