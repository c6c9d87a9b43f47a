/*
 * Gives callers typed access to the cached information and settings records of one file. A getter
 * goes through Read and a setter through Edit; both pass a lambda to the manager's WithInfo or
 * WithSettings, which looks the record up by the handle's id. Nothing is remembered between calls,
 * so two handles with the same key meet in the same cached record. Edits mark the record dirty and
 * reach its bank later, when the manager flushes or the record is released.
 */
#include "services/filesettings/FileRecordHandles.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"

#include <algorithm>
#include <utility>

namespace quellar {

namespace {

// Answers -1 when no clock can be made. Record validity checks read a negative now as "time
// unknown" and then accept a record that has data.
WallClockMs Now()
{
    const auto clock = Create<SystemDateTimeInterface>();
    return clock ? clock->ToWallClock(nullptr) : -1;
}

} // namespace

// owner_ and manager_ name the same object: owner_ holds it for the handle's lifetime, and
// manager_ gives access to the concrete class's WithInfo, which the interface lacks.
FileInfoHandle::FileInfoHandle(FileSettingsManager& manager, QuellarPtr<FileIdInterface> id)
    : FileInfoInterface(ownRefBlock())
    , owner_(static_cast<FileSettingsManagerInterface*>(&manager))
    , manager_(manager)
    , id_(std::move(id))
{
}

// The result is returned by value, so an object field comes out as its own QuellarPtr that stays
// usable after the record changes or leaves the cache.
template<class Get>
auto FileInfoHandle::Read(Get get)
{
    return manager_.WithInfo(id_.get(), [&](FileInfoRecord* record) {
        using Value = decltype(get(record->values()));
        // Without a record the getter answers a value-initialized result: 0, a null pointer or a
        // pair of zeros, not the defaults of a fresh record.
        return record ? get(record->values()) : Value {};
    });
}

// The dirty flag is set even when the new value equals the old one. Failed means that no record
// could be had and nothing was changed.
template<class Change>
ResultCode FileInfoHandle::Edit(Change change)
{
    return manager_.WithInfo(id_.get(), [&](FileInfoRecord* record) {
        if (!record)
            return Result::Failed;
        change(record->Edit());
        return Result::Ok;
    });
}

int64_t FileInfoHandle::GetNumFrames()
{
    return Read([](const FileInfoValues& v) { return v.numFrames; });
}

void FileInfoHandle::GetResolution(int32_t* x, int32_t* y)
{
    // Both numbers come from one Read, so they belong to the same state; two separate reads could
    // straddle a SetResolution.
    const auto [rx, ry] = Read([](const FileInfoValues& v) { return std::pair(v.resolutionX, v.resolutionY); });
    if (x)
        *x = rx;
    if (y)
        *y = ry;
}

int64_t FileInfoHandle::GetDuration()
{
    return Read([](const FileInfoValues& v) { return v.duration; });
}

int64_t FileInfoHandle::GetSize()
{
    return Read([](const FileInfoValues& v) { return v.size; });
}

QuellarPtr<PictureJob>& FileInfoHandle::GetThumb(QuellarPtr<PictureJob>& out)
{
    // The assignment runs after Read has returned, so whatever out held before is let go outside
    // the callback.
    out = Read([](const FileInfoValues& v) { return v.thumb; });
    return out;
}

QuellarPtr<DataBufferInterface>& FileInfoHandle::GetProgram(QuellarPtr<DataBufferInterface>& out, int64_t* time)
{
    // The program and its time are fetched together, so the time returned is the one stored with
    // that program.
    auto [program, programTime] = Read([](const FileInfoValues& v) { return std::pair(v.program, v.programTime); });
    out = std::move(program);
    if (time)
        *time = programTime;
    return out;
}

int32_t FileInfoHandle::GetPreloaded()
{
    return Read([](const FileInfoValues& v) { return v.preloaded; });
}

ResultCode FileInfoHandle::SetNumFrames(int64_t value)
{
    return Edit([&](FileInfoValues& v) { v.numFrames = value; });
}

ResultCode FileInfoHandle::SetResolution(int32_t x, int32_t y)
{
    return Edit([&](FileInfoValues& v) {
        v.resolutionX = x;
        v.resolutionY = y;
    });
}

ResultCode FileInfoHandle::SetDuration(int64_t value)
{
    return Edit([&](FileInfoValues& v) { v.duration = value; });
}

ResultCode FileInfoHandle::SetSize(int64_t value)
{
    return Edit([&](FileInfoValues& v) { v.size = value; });
}

ResultCode FileInfoHandle::SetThumb(PictureJob* picture)
{
    // Declared outside the lambda on purpose: after the swap it holds the old picture, which is
    // released only when this method ends and not while the record is being worked on.
    QuellarPtr<PictureJob> value(picture);
    return Edit([&](FileInfoValues& v) { std::swap(v.thumb, value); });
}

ResultCode FileInfoHandle::SetProgram(DataBufferInterface* data, int64_t time)
{
    QuellarPtr<DataBufferInterface> value(data);
    return Edit([&](FileInfoValues& v) {
        std::swap(v.program, value);
        // The explicit int64_t is needed because the literal 0 is an int and std::max wants both
        // arguments of one type.
        v.programTime = std::max<int64_t>(0, time);
    });
}

ResultCode FileInfoHandle::SetPreloaded(int32_t value)
{
    return Edit([&](FileInfoValues& v) { v.preloaded = value; });
}

// A record that was never touched answers -1, while 0 comes back when there is no record at all.
int64_t FileInfoHandle::GetTime()
{
    return Read([](const FileInfoValues& v) { return v.time; });
}

// Starts a new validity window. Touch(60) at 1000000 keeps a record with data valid up to and
// including 1060000; zero or negative seconds give it no end. Time and timeout do not count as
// data, so touching an empty record does not make it valid.
ResultCode FileInfoHandle::Touch(int32_t seconds)
{
    const WallClockMs now = Now();
    return Edit([&](FileInfoValues& v) {
        v.timeout = seconds;
        v.time = now;
    });
}

int32_t FileInfoHandle::IsValid()
{
    // Read before WithInfo is entered, so making the clock object stays out of the callback.
    const WallClockMs now = Now();
    return manager_.WithInfo(id_.get(), [&](FileInfoRecord* record) { return record && record->IsValid(now) ? 1 : 0; });
}

FileSettingsHandle::FileSettingsHandle(FileSettingsManager& manager, QuellarPtr<FileIdInterface> id)
    : FileSettingsInterface(ownRefBlock())
    , owner_(static_cast<FileSettingsManagerInterface*>(&manager))
    , manager_(manager)
    , id_(std::move(id))
{
}

// Twin of FileInfoHandle::Read on the settings cache, with the same value-initialized answer when
// there is no record.
template<class Get>
auto FileSettingsHandle::Read(Get get)
{
    return manager_.WithSettings(id_.get(), [&](FileSettingsRecord* record) {
        using Value = decltype(get(record->values()));
        return record ? get(record->values()) : Value {};
    });
}

template<class Change>
ResultCode FileSettingsHandle::Edit(Change change)
{
    return manager_.WithSettings(id_.get(), [&](FileSettingsRecord* record) {
        if (!record)
            return Result::Failed;
        change(record->Edit());
        return Result::Ok;
    });
}

template<class T>
ResultCode FileSettingsHandle::Replace(QuellarPtr<T> FileSettingsValues::*field, T* object)
{
    // Takes a reference to the new object before the edit. If Edit fails, the swap never happens
    // and this reference is simply dropped.
    QuellarPtr<T> value(object);
    return Edit([&](FileSettingsValues& v) { std::swap(v.*field, value); });
}

// This handle has no Touch, and its setters leave time and timeout alone, so editing a setting
// does not renew the window. A fresh record has time -1 and timeout 0 and is valid as soon as it
// holds data.
int32_t FileSettingsHandle::IsValid()
{
    const WallClockMs now = Now();
    return manager_.WithSettings(id_.get(),
        [&](FileSettingsRecord* record) { return record && record->IsValid(now) ? 1 : 0; });
}

int64_t FileSettingsHandle::GetAudioSkew()
{
    return Read([](const FileSettingsValues& v) { return v.audioSkew; });
}

int64_t FileSettingsHandle::GetTextSkew()
{
    return Read([](const FileSettingsValues& v) { return v.textSkew; });
}

int32_t FileSettingsHandle::GetZoom()
{
    return Read([](const FileSettingsValues& v) { return v.zoom; });
}

void FileSettingsHandle::GetDelta(int32_t* x, int32_t* y)
{
    // One Read for both offsets keeps them a matching pair, as in GetResolution.
    const auto [dx, dy] = Read([](const FileSettingsValues& v) { return std::pair(v.deltaX, v.deltaY); });
    if (x)
        *x = dx;
    if (y)
        *y = dy;
}

void FileSettingsHandle::GetAspectRate(int32_t* x, int32_t* y)
{
    const auto [ax, ay] = Read([](const FileSettingsValues& v) { return std::pair(v.aspectRateX, v.aspectRateY); });
    if (x)
        *x = ax;
    if (y)
        *y = ay;
}

UStringPtr& FileSettingsHandle::GetAttachedAudioFile(UStringPtr& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.attachedAudioFile; });
}

QuellarPtr<>& FileSettingsHandle::GetUserObject(QuellarPtr<>& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.userObject; });
}

UStringPtr& FileSettingsHandle::GetComments(UStringPtr& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.comments; });
}

QuellarPtr<UserStreamInfoInterface>& FileSettingsHandle::GetActiveVideoStream(QuellarPtr<UserStreamInfoInterface>& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.activeVideoStream; });
}

// Hands out the record's own array, not a copy. Adding to it does not mark the record dirty;
// passing it to SetActiveAudioStreams does.
QuellarPtr<QuellarSmartArray>& FileSettingsHandle::GetActiveAudioStreams(QuellarPtr<QuellarSmartArray>& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.activeAudioStreams; });
}

QuellarPtr<QuellarSmartArray>& FileSettingsHandle::GetActiveTextStreams(QuellarPtr<QuellarSmartArray>& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.activeTextStreams; });
}

// Shared with the record like the stream arrays, so a changed list has to go back through
// SetBookmarks to be written.
QuellarPtr<QuellarSmartArray>& FileSettingsHandle::GetBookmarks(QuellarPtr<QuellarSmartArray>& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.bookmarks; });
}

QuellarPtr<PictureJob>& FileSettingsHandle::GetPicture(QuellarPtr<PictureJob>& out)
{
    return out = Read([](const FileSettingsValues& v) { return v.picture; });
}

// Stored without a range check. Zero equals the default, so it does not count as data when the
// record is checked for validity.
ResultCode FileSettingsHandle::SetAudioSkew(int64_t value)
{
    return Edit([&](FileSettingsValues& v) { v.audioSkew = value; });
}

ResultCode FileSettingsHandle::SetTextSkew(int64_t value)
{
    return Edit([&](FileSettingsValues& v) { v.textSkew = value; });
}

ResultCode FileSettingsHandle::SetZoom(int32_t value)
{
    return Edit([&](FileSettingsValues& v) { v.zoom = value; });
}

ResultCode FileSettingsHandle::SetDelta(int32_t x, int32_t y)
{
    return Edit([&](FileSettingsValues& v) {
        v.deltaX = x;
        v.deltaY = y;
    });
}

// Both parts change in one Edit, so a reader cannot see the new x with the old y.
ResultCode FileSettingsHandle::SetAspectRate(int32_t x, int32_t y)
{
    return Edit([&](FileSettingsValues& v) {
        v.aspectRateX = x;
        v.aspectRateY = y;
    });
}

// A null name clears the field, and likewise in the other setters built on Replace.
ResultCode FileSettingsHandle::SetAttachedAudioFile(QuellarUString* name)
{
    return Replace(&FileSettingsValues::attachedAudioFile, name);
}

ResultCode FileSettingsHandle::SetUserObject(InterfaceView* object)
{
    return Replace(&FileSettingsValues::userObject, object);
}

ResultCode FileSettingsHandle::SetComments(QuellarUString* text)
{
    return Replace(&FileSettingsValues::comments, text);
}

ResultCode FileSettingsHandle::SetActiveVideoStream(UserStreamInfoInterface* stream)
{
    return Replace(&FileSettingsValues::activeVideoStream, stream);
}

ResultCode FileSettingsHandle::SetActiveAudioStreams(QuellarSmartArray* streams)
{
    return Replace(&FileSettingsValues::activeAudioStreams, streams);
}

ResultCode FileSettingsHandle::SetActiveTextStreams(QuellarSmartArray* streams)
{
    return Replace(&FileSettingsValues::activeTextStreams, streams);
}

// The array itself is stored, not its items, so the caller and the record share it from here on.
ResultCode FileSettingsHandle::SetBookmarks(QuellarSmartArray* bookmarks)
{
    return Replace(&FileSettingsValues::bookmarks, bookmarks);
}

ResultCode FileSettingsHandle::SetPicture(PictureJob* picture)
{
    return Replace(&FileSettingsValues::picture, picture);
}

} // namespace quellar
