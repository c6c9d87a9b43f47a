#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "mediaproc/output/FastLockGuard.h"

namespace quellar {

// Interface 647: the process's one state of direct display access, a value and a user count.
class DirectScreenAccessInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 647;
    // The value with which the screen renderer suspends direct access.
    static constexpr int32_t kSuspended = 3;

    virtual int32_t GetValue() = 0;
    virtual ResultCode SetValue(int32_t value) = 0;
    virtual ResultCode AddCount(int32_t delta) = 0;
    // 1 while the count is at least 1.
    virtual int32_t IsActive() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DirectScreenAccessInterface() = default;
};

// A shared instance: every creation of 647 hands out the same object. The per-sample operations
// (SetValue, AddCount, IsActive) take the lock's fast path.
class DirectScreenAccessState final
    : public LockableObjectBase
    , public DirectScreenAccessInterface
    , public ClassInfoView<"DirectScreenAccessState", DirectScreenAccessInterface::kId, 1> {
public:
    DirectScreenAccessState()
        : DirectScreenAccessInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DirectScreenAccessInterface::kId || id == kAnyInterfaceId)
            return static_cast<DirectScreenAccessInterface*>(this);
        return AnswerClassInfo(id);
    }

    int32_t GetValue() override
    {
        ObjectLock guard(lock());
        return value_;
    }
    ResultCode SetValue(int32_t value) override
    {
        FastLockGuard guard(lock());
        value_ = value;
        return Result::Ok;
    }
    ResultCode AddCount(int32_t delta) override
    {
        FastLockGuard guard(lock());
        count_ += delta;
        return Result::Ok;
    }
    int32_t IsActive() override
    {
        FastLockGuard guard(lock());
        return count_ >= 1 ? 1 : 0;
    }

private:
    int32_t value_ = 0;
    int32_t count_ = 0;
};

} // namespace quellar
