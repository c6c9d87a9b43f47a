/*
 * Defines the interfaces by which other modules use the per-file stores, without seeing records,
 * caches or banks. A caller gets a FileIdInterface from the manager, passes it to GetFileInfo or
 * GetFileSettings, and works through the handle it receives. Object getters fill the caller's
 * `out` and return that same reference, so a call can be used directly in an expression. Setters
 * answer a ResultCode, and changes reach the bank files only with a flush or a release of the
 * caches.
 */
#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/PictureCodecInterfaces.h"
#include "services/xml/XMLInterfaces.h"

#include <cstdint>

namespace quellar {

// Interface 568: the identity of a media file for the per-file stores. Immutable.
class FileIdInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 568;

    // The name as the caller gave it; null when none was.
    virtual UStringPtr& GetName(UStringPtr& out) = 0;
    virtual int64_t GetSize() = 0;

protected:
    using InterfaceView::InterfaceView;
    // Protected and not virtual, so code outside cannot delete an object through this interface;
    // its lifetime is left to its references.
    ~FileIdInterface() = default;
};

// Interface 566: one elementary stream of one file. Filled by its creator before it is shared.
class UserStreamInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 566;

    virtual QuellarPtr<>& GetContext(QuellarPtr<>& out) = 0;
    virtual UStringPtr& GetFileName(UStringPtr& out) = 0;
    virtual int32_t GetStreamNumber() = 0;
    // Has to be called before the object is handed to others, since they may read it with no lock
    // around the three values.
    virtual void Set(InterfaceView* context, QuellarUString* fileName, int32_t number) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~UserStreamInfoInterface() = default;
};

// Interface 563: a remembered place in a file. Operation 2 is also CloneableInterface's Clone.
class FileBookmarkInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 563;

    // Stays the first method here: operation numbers follow the order of declaration, and number 2
    // is shared with CloneableInterface. Copying a settings record calls it with `deep` 0 and
    // skips the bookmark when `out` stays null.
    virtual QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) = 0;
    virtual QuellarPtr<PictureJob>& GetIcon(QuellarPtr<PictureJob>& out) = 0;
    virtual UStringPtr& GetComments(UStringPtr& out) = 0;
    virtual int64_t GetStart() = 0;
    virtual int64_t GetTotal() = 0;
    virtual QuellarPtr<XMLTagInterface>& GetExtraTag(QuellarPtr<XMLTagInterface>& out) = 0;
    virtual ResultCode SetIcon(PictureJob* picture) = 0;
    virtual ResultCode SetComments(QuellarUString* text) = 0;
    virtual ResultCode SetStart(int64_t value) = 0;
    virtual ResultCode SetTotal(int64_t value) = 0;
    virtual ResultCode SetExtraTag(XMLTagInterface* element) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileBookmarkInterface() = default;
};

// Interface 564: a handle on the information record of one file.
class FileInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 564;

    virtual QuellarPtr<FileIdInterface>& GetFileId(QuellarPtr<FileIdInterface>& out) = 0;
    // 0 stands both for a count never set and for a record that could not be loaded.
    virtual int64_t GetNumFrames() = 0;
    // Either pointer may be null when only one of the numbers is wanted.
    virtual void GetResolution(int32_t* x, int32_t* y) = 0;
    virtual int64_t GetDuration() = 0;
    virtual int64_t GetSize() = 0;
    virtual QuellarPtr<PictureJob>& GetThumb(QuellarPtr<PictureJob>& out) = 0;
    // `time` may be null; otherwise it receives the time stored with the program.
    virtual QuellarPtr<DataBufferInterface>& GetProgram(QuellarPtr<DataBufferInterface>& out, int64_t* time) = 0;
    virtual int32_t GetPreloaded() = 0;
    // Like the other setters here, answers Failed when the file's record cannot be had, and then
    // changes nothing.
    virtual ResultCode SetNumFrames(int64_t value) = 0;
    virtual ResultCode SetResolution(int32_t x, int32_t y) = 0;
    virtual ResultCode SetDuration(int64_t value) = 0;
    virtual ResultCode SetSize(int64_t value) = 0;
    // The record keeps a reference to the picture; null removes the stored one.
    virtual ResultCode SetThumb(PictureJob* picture) = 0;
    // A negative time is stored as 0.
    virtual ResultCode SetProgram(DataBufferInterface* data, int64_t time) = 0;
    virtual ResultCode SetPreloaded(int32_t value) = 0;
    virtual int64_t GetTime() = 0;
    // Stamps the record with the current time and lets it expire after `seconds`; 0 or less means
    // it does not expire.
    virtual ResultCode Touch(int32_t seconds) = 0;
    // 1 when the record holds data and its window, if it has one, is still open. Call it before
    // relying on the getters, which return stored values whether expired or not.
    virtual int32_t IsValid() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileInfoInterface() = default;
};

// Interface 562: a handle on the settings record of one file.
class FileSettingsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 562;

    virtual QuellarPtr<FileIdInterface>& GetFileId(QuellarPtr<FileIdInterface>& out) = 0;
    // Judged like FileInfoInterface's IsValid, except that the exact end of the window is already
    // outside.
    virtual int32_t IsValid() = 0;
    virtual int64_t GetAudioSkew() = 0;
    virtual int64_t GetTextSkew() = 0;
    virtual int32_t GetZoom() = 0;
    virtual void GetDelta(int32_t* x, int32_t* y) = 0;
    virtual void GetAspectRate(int32_t* x, int32_t* y) = 0;
    virtual UStringPtr& GetAttachedAudioFile(UStringPtr& out) = 0;
    virtual QuellarPtr<>& GetUserObject(QuellarPtr<>& out) = 0;
    virtual UStringPtr& GetComments(UStringPtr& out) = 0;
    virtual QuellarPtr<UserStreamInfoInterface>& GetActiveVideoStream(QuellarPtr<UserStreamInfoInterface>& out) = 0;
    // The array is the record's own; after changing it, pass it to SetActiveAudioStreams so that
    // the change is written.
    virtual QuellarPtr<QuellarSmartArray>& GetActiveAudioStreams(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual QuellarPtr<QuellarSmartArray>& GetActiveTextStreams(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual QuellarPtr<QuellarSmartArray>& GetBookmarks(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual QuellarPtr<PictureJob>& GetPicture(QuellarPtr<PictureJob>& out) = 0;
    virtual ResultCode SetAudioSkew(int64_t value) = 0;
    virtual ResultCode SetTextSkew(int64_t value) = 0;
    virtual ResultCode SetZoom(int32_t value) = 0;
    virtual ResultCode SetDelta(int32_t x, int32_t y) = 0;
    virtual ResultCode SetAspectRate(int32_t x, int32_t y) = 0;
    virtual ResultCode SetAttachedAudioFile(QuellarUString* name) = 0;
    // The object is shared, not copied, and a copy of the record shares it too.
    virtual ResultCode SetUserObject(InterfaceView* object) = 0;
    virtual ResultCode SetComments(QuellarUString* text) = 0;
    virtual ResultCode SetActiveVideoStream(UserStreamInfoInterface* stream) = 0;
    virtual ResultCode SetActiveAudioStreams(QuellarSmartArray* streams) = 0;
    virtual ResultCode SetActiveTextStreams(QuellarSmartArray* streams) = 0;
    // Unlike the other object fields, bookmarks are cloned one by one when the record is copied.
    virtual ResultCode SetBookmarks(QuellarSmartArray* bookmarks) = 0;
    virtual ResultCode SetPicture(PictureJob* picture) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileSettingsInterface() = default;
};

// Interface 565: the one place through which per-file records are read and written. Its main
// view also answers CacheReleaseInterface (27), whose ReleaseCaches is operation 2, FlushSettings:
// flush, then empty the record caches and release the banks.
class FileSettingsManagerInterface : public CacheReleaseInterface {
public:
    static constexpr InterfaceId kId = 565;
    // Holds because CacheReleaseInterface is a base of this interface, so one pointer serves both
    // ids.
    static constexpr bool IsAliasId(InterfaceId id) { return id == CacheReleaseInterface::kId; }

    // The argument carries no meaning for this manager, whose ReleaseCaches ignores it.
    ResultCode FlushSettings() { return ReleaseCaches(0); }
    // `out` becomes null for a null id or when no handle can be made. Getting a handle does not
    // load the record, so a valid pointer says nothing about stored data.
    virtual QuellarPtr<FileInfoInterface>& GetFileInfo(QuellarPtr<FileInfoInterface>& out, FileIdInterface* id) = 0;
    virtual QuellarPtr<FileSettingsInterface>& GetFileSettings(QuellarPtr<FileSettingsInterface>& out,
        FileIdInterface* id) = 0;
    // Makes records already cached for `id` reachable under `name` as well. It loads nothing and
    // answers Ok even when there was nothing to alias.
    virtual ResultCode AliasCachedRecords(FileIdInterface* id, QuellarUString* name) = 0;
    // `name` is kept as the id's name; `out` is null when the id cannot be made.
    virtual QuellarPtr<FileIdInterface>& CreateFileId(QuellarPtr<FileIdInterface>& out, QuellarUString* name) = 0;
    // Answers -1 even when it filled the record.
    virtual ResultCode FillInfoFromSource(FileInfoInterface* info, InterfaceView* source) = 0;
    // Writes changes out but keeps the caches and banks loaded, unlike FlushSettings.
    virtual ResultCode Flush() = 0;
    // Answers -2 even when it deleted the banks.
    virtual ResultCode ClearFileInfo() = 0;

protected:
    using CacheReleaseInterface::CacheReleaseInterface;
    ~FileSettingsManagerInterface() = default;
};

} // namespace quellar
