#pragma once

#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 192: a random-access read stream over a file, which reopens the file by its path when
// the descriptor goes bad. Its object answers 186, 188 and 190 on this view and 206 and 283 on
// views of their own.
class QuellarFileReaderInterface : public RandomReadStreamInterface {
public:
    static constexpr InterfaceId kId = 192;

    // Closes any open file; opens the named one for reading (null only closes). -1 when it cannot
    // be opened.
    virtual ResultCode Open(const QuellarUString* path) = 0;

protected:
    using RandomReadStreamInterface::RandomReadStreamInterface;
    ~QuellarFileReaderInterface() = default;
};

// Interface 203: a write stream over a file that appends by default. Its object answers 197 and 196
// on this view and 206, 283, 213 and 71 on views of their own.
class QuellarFileWriterInterface : public RandomWriteStreamInterface {
public:
    static constexpr InterfaceId kId = 203;

    static constexpr int32_t kCreateNew = 1;     // created anew and empty
    static constexpr int32_t kTruncate = 2;      // emptied; fails when the file does not exist
    static constexpr int32_t kWriteThrough = 8;  // every write reaches the device before it returns

    // Closes any open file; opens the named one for writing at its end (null only closes). -1
    // when it cannot be opened.
    virtual ResultCode Open(const QuellarUString* path, int32_t flags) = 0;

protected:
    using RandomWriteStreamInterface::RandomWriteStreamInterface;
    ~QuellarFileWriterInterface() = default;
};

// Interface 215: the size and times of a file, for the per-file information records.
class QuellarFileInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 215;

    // 0 on the first load, 1 on a later one; -25 when the file cannot be read.
    virtual ResultCode Load(const QuellarUString* path) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarFileInfoInterface() = default;
};

// Interface 900: one keyed 32-bit value of a file's per-file information record.
class FileInfoValueInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 900;

    // Which value it carries: 0 size high word, 1 size low word, 2 and 3 the creation time's
    // high and low words, 4 and 5 the last-write time's.
    virtual int32_t GetKey() = 0;
    virtual uint32_t GetValue() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileInfoValueInterface() = default;
};

// Interface 902: moves a file's information in and out of a per-file information record.
class FileInfoRecordInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 902;

    virtual ResultCode Exchange(InterfaceView* record, InterfaceView* sink) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileInfoRecordInterface() = default;
};

// Interface 216: holds a file open with a shared lock while it lives. No operations.
class FileLockInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 216;

protected:
    using InterfaceView::InterfaceView;
    ~FileLockInterface() = default;
};

// Interface 217: opens a file only to hold it.
class QuellarFileUtilsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 217;

    // A lock that keeps the file open for reading; null for a null path or when it cannot be
    // opened.
    virtual QuellarPtr<FileLockInterface>& OpenLock(QuellarPtr<FileLockInterface>& out, const QuellarUString* path) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarFileUtilsInterface() = default;
};

} // namespace quellar
