/*
 * Finds the bank a file id belongs to, loads it when it is not in memory, and passes records in
 * and out of it. Information and settings take the same path with their own folder and cache: the
 * id gives a bank number, the number is the cache key, and on a miss the bank is loaded from its
 * two files. SetFolders has to come first, since without a folder no bank is found and stores do
 * nothing. The caches are dereferenced unchecked, so IsComplete must hold before a bank is asked
 * for.
 */
#include "services/filesettings/FileBankStore.h"

#include "kernel/container/Comparators.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "services/filesettings/FileId.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"

#include <string>

namespace quellar {

namespace {

QuellarPtr<QuellarSmartCache> NewBankCache()
{
    auto cache = Create<QuellarSmartCache>();
    const auto byNumber = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    // If one step fails there is no cache at all, rather than one with the wrong order or limit,
    // and IsComplete reports it.
    if (!cache || !byNumber || cache->SetKeyComparator(byNumber.get()) < 0
        || cache->SetPolicy(QuellarSmartCache::kPolicyOldest) < 0 || cache->SetLimit(FileBankStore::kLoadedBanks) < 0)
        return nullptr;
    return cache;
}

// Each lookup makes a new key object, so the cache has to match keys by their number and not by
// identity; NewBankCache sets the comparator for that.
QuellarPtr<QuellarInt> NumberKey(int32_t number)
{
    auto key = Create<QuellarInt>();
    if (key)
        key->Set(number);
    return key;
}

} // namespace

FileBankStore::FileBankStore()
    : fileSystem_(Create<FileSystemInterface>())
    , settingsBanks_(NewBankCache())
    , infoBanks_(NewBankCache())
{
}

FileBankStore::~FileBankStore()
{
    // SaveAllAndRelease dereferences both caches, so it must not run when one of them could not be
    // created.
    if (IsComplete())
        SaveAllAndRelease();
}

ResultCode FileBankStore::SetFolders(QuellarUString* infoFolder, QuellarUString* settingsFolder)
{
    if (infoFolder_ || settingsFolder_ || !infoFolder || !settingsFolder)
        return Result::Failed;
    infoFolder_ = UStringPtr(infoFolder);
    settingsFolder_ = UStringPtr(settingsFolder);
    return Result::Ok;
}

UStringPtr FileBankStore::BankFileUrl(const QuellarUString* folder, int32_t number, bool document)
{
    const auto url = Create<URLManagerInterface>();
    if (!url || !folder || url->Parse(folder) < 0)
        return nullptr;
    std::u16string name = u"bank_";
    for (char c : std::to_string(number))
        name.push_back(static_cast<char16_t>(c));
    name += document ? u".xml" : u".bin";
    UStringPtr text;
    if (url->AppendFile(MakeUString(name).get()) < 0)
        return nullptr;
    return url->Format(text);
}

// The returned pointer is borrowed from the cache. Asking for another bank can drop this one: with
// ten loaded, an eleventh pushes out the oldest. Use the pointer at once, as the load and store
// methods do, and do not keep it.
template<class Bank>
Bank* FileBankStore::GetBank(QuellarSmartCache& cache, const UStringPtr& folder, FileIdInterface* id)
{
    if (!folder)
        return nullptr;
    const int32_t number = BankNumberOf(id);
    const auto key = NumberKey(number);
    if (!key)
        return nullptr;
    QuellarPtr<> found;
    if (cache.Get(found, key.get()))
        return Bank::From(found.get());
    if (const auto management = QueryAs<FileManagementInterface>(fileSystem_))
        management->CreateDirectory(folder.get());
    const auto bank = Bank::Make(fileSystem_);
    if (!bank)
        return nullptr;
    // These two URLs are all the store tells a bank about its files; Save is later called without
    // any.
    Bank::From(bank.get())->Load(BankFileUrl(folder.get(), number, true).get(),
        BankFileUrl(folder.get(), number, false).get());
    // If the cache did not take the bank, `bank` is its only owner here, and a raw pointer would
    // outlive it.
    if (cache.Set(key.get(), bank.get()) < 0)
        return nullptr;
    // The cache holds the bank now; the one just stored is the newest and is never the one dropped.
    return Bank::From(bank.get());
}

FileInfoBank* FileBankStore::GetInfoBank(FileIdInterface* id)
{
    return GetBank<FileInfoBank>(*infoBanks_, infoFolder_, id);
}

FileSettingsBank* FileBankStore::GetSettingsBank(FileIdInterface* id)
{
    return GetBank<FileSettingsBank>(*settingsBanks_, settingsFolder_, id);
}

QuellarPtr<InternalObjectInterface> FileBankStore::LoadInfo(FileIdInterface* id)
{
    FileInfoBank* bank = GetInfoBank(id);
    // Without a bank, for example before SetFolders, the caller still gets a record to work with.
    return bank ? bank->LoadRecord(id, this) : FileInfoRecord::Make(this, QuellarPtr<FileIdInterface>(id));
}

QuellarPtr<InternalObjectInterface> FileBankStore::LoadSettings(FileIdInterface* id)
{
    FileSettingsBank* bank = GetSettingsBank(id);
    return bank ? bank->LoadRecord(id, this) : FileSettingsRecord::Make(this, QuellarPtr<FileIdInterface>(id));
}

void FileBankStore::StoreInfo(const FileInfoRecord& record)
{
    if (FileInfoBank* bank = GetInfoBank(record.fileId()))
        bank->StoreRecord(record);
}

void FileBankStore::StoreSettings(const FileSettingsRecord& record)
{
    if (FileSettingsBank* bank = GetSettingsBank(record.fileId()))
        bank->StoreRecord(record);
}

template<class Bank>
void FileBankStore::SaveEach(QuellarSmartCache& cache)
{
    // `Bank` has to be the type kept in `cache`: the values come back as plain views, and
    // Bank::From turns them into banks.
    QuellarPtr<EnumeratorInterface> values;
    if (!cache.EnumerateValues(values, 1))
        return;
    while (values->MoveNext()) {
        InterfaceView* value = nullptr;
        if (values->Current(value))
            Bank::From(value)->Save();
    }
}

ResultCode FileBankStore::SaveAll()
{
    SaveEach<FileSettingsBank>(*settingsBanks_);
    SaveEach<FileInfoBank>(*infoBanks_);
    return Result::Ok;
}

ResultCode FileBankStore::SaveAllAndRelease()
{
    SaveAll();
    settingsBanks_->Clear();
    infoBanks_->Clear();
    return Result::Ok;
}

ResultCode FileBankStore::DeleteAllInfoBanks()
{
    // The caches are emptied before the files are deleted, because a dropped bank with changes
    // saves itself and would otherwise write its files back. Settings banks are dropped as well,
    // but their files stay.
    settingsBanks_->Clear();
    infoBanks_->Clear();
    const auto management = QueryAs<FileManagementInterface>(fileSystem_);
    if (!management || !infoFolder_)
        return Result::Ok;
    for (int32_t number = 0; number < kBankCount; ++number) {
        management->DeleteFile(BankFileUrl(infoFolder_.get(), number, true).get());
        management->DeleteFile(BankFileUrl(infoFolder_.get(), number, false).get());
    }
    return Result::Ok;
}

} // namespace quellar
