/*
 * Declares the two handle classes through which the rest of the program reaches one file's
 * records. Each handle carries only the manager and a file id, so it is cheap to make and stays
 * usable after the caches are emptied: the next call has the record loaded again. Read, Edit and
 * Replace are templates whose bodies sit in the source file, so the public methods that use them
 * must be defined there too.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "services/filesettings/FileSettingsManager.h"

namespace quellar {

// A handle on the information record of one file: it holds no data, every operation works on
// the manager's cached record under the manager's lock.
class FileInfoHandle final
    : public ObjectBase
    , public FileInfoInterface {
public:
    // Loads nothing; the record is looked up when a method first needs it. The caller passes an id
    // that is not null, as GetFileInfo checks.
    FileInfoHandle(FileSettingsManager& manager, QuellarPtr<FileIdInterface> id);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast picks the FileInfoInterface part of the object, whose address can differ from
        // that of the ObjectBase part.
        return id == FileInfoInterface::kId || id == kAnyInterfaceId ? static_cast<FileInfoInterface*>(this) : nullptr;
    }

    // Needs no record, because id_ is fixed at construction; it answers even when the record
    // cannot be loaded.
    QuellarPtr<FileIdInterface>& GetFileId(QuellarPtr<FileIdInterface>& out) override { return out = id_; }
    int64_t GetNumFrames() override;
    void GetResolution(int32_t* x, int32_t* y) override;
    int64_t GetDuration() override;
    int64_t GetSize() override;
    QuellarPtr<PictureJob>& GetThumb(QuellarPtr<PictureJob>& out) override;
    QuellarPtr<DataBufferInterface>& GetProgram(QuellarPtr<DataBufferInterface>& out, int64_t* time) override;
    int32_t GetPreloaded() override;
    ResultCode SetNumFrames(int64_t value) override;
    ResultCode SetResolution(int32_t x, int32_t y) override;
    ResultCode SetDuration(int64_t value) override;
    ResultCode SetSize(int64_t value) override;
    ResultCode SetThumb(PictureJob* picture) override;
    ResultCode SetProgram(DataBufferInterface* data, int64_t time) override;
    ResultCode SetPreloaded(int32_t value) override;
    int64_t GetTime() override;
    ResultCode Touch(int32_t seconds) override;
    int32_t IsValid() override;

private:
    // Runs `get` on the record's values and returns a copy of its result.
    template<class Get>
    auto Read(Get get);
    // Runs `change` on the record's values after marking the record dirty.
    template<class Change>
    ResultCode Edit(Change change);

    // Declared before the other members, so it is destroyed last and the manager outlives them.
    const QuellarPtr<FileSettingsManagerInterface> owner_;
    // A plain reference, valid only because owner_ holds the same manager.
    FileSettingsManager& manager_;
    const QuellarPtr<FileIdInterface> id_;
};

// A handle on the settings record of one file, as FileInfoHandle.
class FileSettingsHandle final
    : public ObjectBase
    , public FileSettingsInterface {
public:
    // Same contract as the FileInfoHandle constructor: the id must not be null, and no record is
    // loaded yet.
    FileSettingsHandle(FileSettingsManager& manager, QuellarPtr<FileIdInterface> id);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // An id other than these two gets null, FileInfoInterface's included: information and
        // settings handles are separate objects.
        return id == FileSettingsInterface::kId || id == kAnyInterfaceId ? static_cast<FileSettingsInterface*>(this)
                                                                         : nullptr;
    }

    QuellarPtr<FileIdInterface>& GetFileId(QuellarPtr<FileIdInterface>& out) override { return out = id_; }
    // Answers 1 or 0; a file whose record cannot be had counts as not valid.
    int32_t IsValid() override;
    int64_t GetAudioSkew() override;
    int64_t GetTextSkew() override;
    int32_t GetZoom() override;
    void GetDelta(int32_t* x, int32_t* y) override;
    void GetAspectRate(int32_t* x, int32_t* y) override;
    UStringPtr& GetAttachedAudioFile(UStringPtr& out) override;
    QuellarPtr<>& GetUserObject(QuellarPtr<>& out) override;
    UStringPtr& GetComments(UStringPtr& out) override;
    QuellarPtr<UserStreamInfoInterface>& GetActiveVideoStream(QuellarPtr<UserStreamInfoInterface>& out) override;
    QuellarPtr<QuellarSmartArray>& GetActiveAudioStreams(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarSmartArray>& GetActiveTextStreams(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarSmartArray>& GetBookmarks(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<PictureJob>& GetPicture(QuellarPtr<PictureJob>& out) override;
    ResultCode SetAudioSkew(int64_t value) override;
    ResultCode SetTextSkew(int64_t value) override;
    ResultCode SetZoom(int32_t value) override;
    ResultCode SetDelta(int32_t x, int32_t y) override;
    ResultCode SetAspectRate(int32_t x, int32_t y) override;
    ResultCode SetAttachedAudioFile(QuellarUString* name) override;
    ResultCode SetUserObject(InterfaceView* object) override;
    ResultCode SetComments(QuellarUString* text) override;
    ResultCode SetActiveVideoStream(UserStreamInfoInterface* stream) override;
    ResultCode SetActiveAudioStreams(QuellarSmartArray* streams) override;
    ResultCode SetActiveTextStreams(QuellarSmartArray* streams) override;
    ResultCode SetBookmarks(QuellarSmartArray* bookmarks) override;
    ResultCode SetPicture(PictureJob* picture) override;

private:
    // The lambda given here should only read: it sees the values as const, and a change made
    // through a shared object would leave the dirty flag unset.
    template<class Get>
    auto Read(Get get);
    template<class Change>
    ResultCode Edit(Change change);
    // Swaps `value` into a field; the old object leaves with `value` after the lock is dropped.
    template<class T>
    ResultCode Replace(QuellarPtr<T> FileSettingsValues::*field, T* object);

    // Keeps the manager alive, so a handle may be held longer than the reference it was obtained
    // from.
    const QuellarPtr<FileSettingsManagerInterface> owner_;
    FileSettingsManager& manager_;
    const QuellarPtr<FileIdInterface> id_;
};

} // namespace quellar
