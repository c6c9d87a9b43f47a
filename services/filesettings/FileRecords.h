#pragma once

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/filesettings/FileSettingsInterfaces.h"

namespace quellar {

class FileBankStore;

// What was found out about a file.
struct FileInfoValues {
    WallClockMs time = -1;
    int32_t timeout = 0;
    int64_t numFrames = 0;
    int32_t resolutionX = 0;
    int32_t resolutionY = 0;
    int64_t duration = 0;
    int64_t size = 0;
    QuellarPtr<PictureJob> thumb;
    QuellarPtr<DataBufferInterface> program;
    int64_t programTime = 0;
    int32_t preloaded = 0;
};

// What the user chose for a file.
struct FileSettingsValues {
    int64_t audioSkew = 0;
    int64_t textSkew = 0;
    int32_t zoom = 0;
    int32_t deltaX = 0;
    int32_t deltaY = 0;
    int32_t aspectRateX = 0;
    int32_t aspectRateY = 0;
    WallClockMs time = -1;
    int64_t timeout = 0;
    UStringPtr attachedAudioFile;
    QuellarPtr<> userObject;
    UStringPtr comments;
    QuellarPtr<UserStreamInfoInterface> activeVideoStream;
    QuellarPtr<QuellarSmartArray> activeAudioStreams;
    QuellarPtr<QuellarSmartArray> activeTextStreams;
    QuellarPtr<QuellarSmartArray> bookmarks;
    QuellarPtr<PictureJob> picture;
};

// True when now lies in [start, start + seconds x 1000] or, for `open`, in [start, start + seconds x 1000).
// The end saturates: both values come from bank files.
bool InsideWindow(WallClockMs now, WallClockMs start, int64_t seconds, bool openEnd);

// One per-file record: its key, its values and a dirty flag. A record with an owner (a bank
// store) stores itself into its bank when it is released while dirty; records kept inside banks
// have none. Records take no lock: the manager's lock covers every use.
template<class Values>
class FileRecord final
    : public ObjectBase
    , public InternalObjectInterface {
public:
    FileRecord(FileBankStore* owner, QuellarPtr<FileIdInterface> id);
    ~FileRecord() { WriteBack(); }

    // Null when it cannot be made.
    static QuellarPtr<InternalObjectInterface> Make(FileBankStore* owner, QuellarPtr<FileIdInterface> id);
    static FileRecord* From(InterfaceView* view) { return static_cast<FileRecord*>(static_cast<InternalObjectInterface*>(view)); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == InternalObjectInterface::kId || id == kAnyInterfaceId ? static_cast<InternalObjectInterface*>(this)
                                                                           : nullptr;
    }

    FileIdInterface* fileId() const { return id_.get(); }
    const Values& values() const { return values_; }
    // Every change goes through here and marks the record dirty.
    Values& Edit()
    {
        dirty_ = true;
        return values_;
    }
    bool IsDirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }

    // A record of the same kind with the same values (Dirty too) and another owner. Object
    // fields are shared, but settings bookmarks are cloned.
    QuellarPtr<InternalObjectInterface> Copy(FileBankStore* owner) const;
    bool HasData() const;
    bool IsValid(WallClockMs now) const;
    void WriteBack();

private:
    FileBankStore* const owner_;
    const QuellarPtr<FileIdInterface> id_;
    bool dirty_ = false;
    Values values_;
};

using FileInfoRecord = FileRecord<FileInfoValues>;
using FileSettingsRecord = FileRecord<FileSettingsValues>;

extern template class FileRecord<FileInfoValues>;
extern template class FileRecord<FileSettingsValues>;

} // namespace quellar
