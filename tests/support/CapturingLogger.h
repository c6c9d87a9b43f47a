/*
 * Keeps log output in memory so that a test can look at it afterwards. Log and WriteRaw fill two
 * separate lists and Flush raises a counter, all under one mutex because the code under test may
 * log from several threads. The readers hand out copies, and ClearCaptured starts a new round on
 * the same object. The remaining operations accept their arguments and drop them.
 */
#pragma once

#include "kernel/log/FlushInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/LoggerInterface.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

// A logger stand-in (935, with FlushInterface 71 on its second view) that records what reaches
// it. WriteRaw with the new-line flag starts a new captured line, as the real log's "\r\n" does;
// Log records one line per call. Register it before Initialize: 935 is a singleton.
class CapturingLogger final
    : public LockableObjectBase
    , public LoggerInterface
    , public FlushInterface
    , public ClassInfoView<"MPLogger", LoggerInterface::kId, 1> {
public:
    // The views share the object's one reference block, so a reference taken through any of them
    // keeps the whole object alive. LockableObjectBase must stay the first base, since the block
    // has to exist before the views receive it.
    CapturingLogger()
        : LoggerInterface(ownRefBlock())
        , FlushInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Each view is a different base of the object, so the cast decides which one the caller gets.
    // Ids not handled here go on to the class information.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == LoggerInterface::kId || id == kAnyInterfaceId)
            return static_cast<LoggerInterface*>(this);
        if (id == FlushInterface::kId)
            return static_cast<FlushInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Write(const void*, int32_t) override { return 0; }
    ResultCode StartCapture(uint32_t) override { return 0; }
    ResultCode Open(InterfaceView*, intptr_t, intptr_t, uint8_t, int64_t) override { return 0; }
    ResultCode Log(const QuellarUString* text) override
    {
        std::lock_guard guard(mutex_);
        // A null text still counts as a call and is recorded as an empty line.
        logged_.emplace_back(text ? std::u16string(text->text(), text->length()) : std::u16string());
        return 0;
    }
    ResultCode WriteRaw(const char16_t* text, int32_t length, int32_t newLine) override
    {
        if (!text)
            return 0;
        std::lock_guard guard(mutex_);
        // The flag opens a line before this text, not after it. The first write opens one without
        // the flag too, as back() needs an element: "ab" with the flag and then "cd" with length 1
        // and no flag give the one line "abc".
        if (newLine || raw_.empty())
            raw_.emplace_back();
        // A negative length means the text ends at its zero character.
        raw_.back() += length < 0 ? std::u16string(text) : std::u16string(text, length);
        return 0;
    }
    ResultCode AddSummaryLine(const QuellarUString*) override { return 0; }
    ResultCode SetLastErrorText(const QuellarUString*) override { return 0; }
    QuellarPtr<QuellarUString>& GetLastErrorText(QuellarPtr<QuellarUString>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetBackupURL(const QuellarUString*) override { return 0; }
    int64_t GetTime() override { return 0; }
    int32_t IsDisabled() override { return disabled.load() ? 1 : 0; }
    ResultCode AttachWriter(InterfaceView*) override { return 0; }

    ResultCode Flush() override
    {
        std::lock_guard guard(mutex_);
        ++flushes_;
        return 0;
    }

    // Changes only what IsDisabled answers; lines are still captured while it is set.
    std::atomic<bool> disabled{false};

    std::vector<std::u16string> rawLines()
    {
        std::lock_guard guard(mutex_);
        return raw_;
    }
    std::vector<std::u16string> loggedLines()
    {
        std::lock_guard guard(mutex_);
        return logged_;
    }
    int flushes()
    {
        std::lock_guard guard(mutex_);
        return flushes_;
    }
    // Leaves disabled as it was.
    void ClearCaptured()
    {
        std::lock_guard guard(mutex_);
        raw_.clear();
        logged_.clear();
        flushes_ = 0;
    }

private:
    // Guards the three fields below; disabled is atomic and does without it.
    std::mutex mutex_;
    std::vector<std::u16string> raw_;
    std::vector<std::u16string> logged_;
    int flushes_ = 0;
};

} // namespace quellar::testing
