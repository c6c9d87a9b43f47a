#pragma once

#include "kernel/container/QuellarSmartCache.h"
#include "kernel/fs/FileSystemInterface.h"
#include "services/filesettings/FileRecordBank.h"

namespace quellar {

// The 64 information and 64 settings banks: computes a file's bank, keeps up to ten banks of each
// kind loaded, hands out record copies and takes records back. A bank dropped by its cache saves
// itself. Used only under the manager's lock.
class FileBankStore {
public:
    static constexpr int32_t kBankCount = 64;
    static constexpr int32_t kLoadedBanks = 10;

    FileBankStore();
    ~FileBankStore();
    FileBankStore(const FileBankStore&) = delete;
    FileBankStore& operator=(const FileBankStore&) = delete;

    bool IsComplete() const { return fileSystem_ && infoBanks_ && settingsBanks_; }

    // Accepted once, with both folders; else -1.
    ResultCode SetFolders(QuellarUString* infoFolder, QuellarUString* settingsFolder);

    FileInfoBank* GetInfoBank(FileIdInterface* id);
    FileSettingsBank* GetSettingsBank(FileIdInterface* id);

    // A copy of the bank's record, or a new empty one, owned by this store.
    QuellarPtr<InternalObjectInterface> LoadInfo(FileIdInterface* id);
    QuellarPtr<InternalObjectInterface> LoadSettings(FileIdInterface* id);
    void StoreInfo(const FileInfoRecord& record);
    void StoreSettings(const FileSettingsRecord& record);

    ResultCode SaveAll();
    ResultCode SaveAllAndRelease();
    // Drops every loaded bank (saving the dirty ones), then deletes information bank pairs 0-63.
    ResultCode DeleteAllInfoBanks();

    // The URL of "bank_N.xml" (document) or "bank_N.bin" in the folder.
    static UStringPtr BankFileUrl(const QuellarUString* folder, int32_t number, bool document);

private:
    template<class Bank>
    Bank* GetBank(QuellarSmartCache& cache, const UStringPtr& folder, FileIdInterface* id);
    template<class Bank>
    static void SaveEach(QuellarSmartCache& cache);

    const QuellarPtr<FileSystemInterface> fileSystem_;
    UStringPtr infoFolder_;
    UStringPtr settingsFolder_;
    const QuellarPtr<QuellarSmartCache> settingsBanks_;
    const QuellarPtr<QuellarSmartCache> infoBanks_;
};

} // namespace quellar
