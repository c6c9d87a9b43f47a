#pragma once

#include "kernel/fs/FileSystemInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/filesettings/FileRecords.h"

#include <map>
#include <string>
#include <vector>

namespace quellar {

// The in-memory form of one bank file pair: the records of every file that hashes to the bank
// (copies without owner), each with a recency number. Only the 32 most recently touched records
// are written. Banks take no lock: the manager's lock covers every use. A bank saves itself when
// it is released while dirty.
template<class Values>
class FileRecordBank final
    : public ObjectBase
    , public InternalObjectInterface {
public:
    using Record = FileRecord<Values>;
    static constexpr int32_t kSavedRecords = 32;

    explicit FileRecordBank(QuellarPtr<FileSystemInterface> fileSystem);
    ~FileRecordBank() { Save(); }

    static QuellarPtr<InternalObjectInterface> Make(QuellarPtr<FileSystemInterface> fileSystem);
    static FileRecordBank* From(InterfaceView* view)
    {
        return static_cast<FileRecordBank*>(static_cast<InternalObjectInterface*>(view));
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == InternalObjectInterface::kId || id == kAnyInterfaceId ? static_cast<InternalObjectInterface*>(this)
                                                                           : nullptr;
    }

    // Opens both files and reads them (LoadFrom); -1 when either does not open. The paths are kept
    // for Save in every case.
    ResultCode Load(const QuellarUString* documentUrl, const QuellarUString* blobUrl);
    // Reads a bank document and its blob file: 0, the parser's failure (nothing read), or the first
    // negative record result (the records read before it stay).
    ResultCode LoadFrom(InterfaceView* document, ReadStreamInterface* blobs, WallClockMs now);
    // Writes "<file>.tmp" for both files and moves them over the pair, blob file first. Any
    // failure deletes the temporary files, keeps the old pair and leaves the bank dirty.
    ResultCode Save();
    // Writes the records due for saving; the document's result, or a blob write's failure.
    ResultCode SaveTo(InterfaceView* document, WriteStreamInterface* blobs, WallClockMs now);

    // A copy of the record for `id` with `owner` (touching it), else a new empty record.
    QuellarPtr<InternalObjectInterface> LoadRecord(FileIdInterface* id, FileBankStore* owner);
    // Puts a copy without owner into the bank, touches it and makes the bank dirty.
    void StoreRecord(const Record& record);
    void Clear();

    bool IsDirty() const { return dirty_; }
    int32_t RecordCount() const { return static_cast<int32_t>(records_.size()); }
    // Reads one "file" element: 0 stored, 1 dropped as not valid, -1 a blob or picture failed.
    ResultCode ReadRecord(XMLTagInterface& element, ReadStreamInterface* blobs, WallClockMs now);

private:
    struct Key {
        std::u16string name;
        int64_t size = 0;
        auto operator<=>(const Key&) const = default;
    };
    static Key KeyOf(FileIdInterface& id);

    void Touch(const Key& key);
    // The keys of at most `limit` most recently touched records, oldest first.
    std::vector<Key> MostRecent(int32_t limit) const;
    WallClockMs Now() const;

    const QuellarPtr<FileSystemInterface> fileSystem_;
    UStringPtr xmlPath_;
    UStringPtr binPath_;
    std::map<Key, int32_t> recency_;
    int32_t nextNumber_ = 0;
    bool dirty_ = false;
    std::map<Key, QuellarPtr<InternalObjectInterface>> records_;
};

using FileInfoBank = FileRecordBank<FileInfoValues>;
using FileSettingsBank = FileRecordBank<FileSettingsValues>;

extern template class FileRecordBank<FileInfoValues>;
extern template class FileRecordBank<FileSettingsValues>;

// Writes one record into a "file" element and its blobs; negative when a blob write failed.
ResultCode WriteRecord(const FileInfoRecord& record, XMLTagInterface& element, WriteStreamInterface* blobs,
    WallClockMs now);
ResultCode WriteRecord(const FileSettingsRecord& record, XMLTagInterface& element, WriteStreamInterface* blobs,
    WallClockMs now);

} // namespace quellar
