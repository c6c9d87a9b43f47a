#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// Interface 41: the kernel's registry of every live platform thread object, from its construction
// to its destruction, so that shutdown can wait until all of them are gone. An entry is a key (the
// thread object's address) and a value (its name text, null until the thread starts).
//
// The services object answers 41 too, with a view that forwards the first four operations here and
// whose slot 6 is the housekeeping entry; this is the manager's own view.
class QuellarThreadManager : public InterfaceView {
public:
    static constexpr InterfaceId kId = 41;

    // Appends the key with no value. Duplicates are allowed. 0.
    virtual ResultCode Register(void* key) = 0;
    // Sets the value of the first entry with the key: 0, or -1 when absent.
    virtual ResultCode SetValue(void* key, const char* value) = 0;
    // Removes the first entry with the key: 0, or -1 when absent.
    virtual ResultCode Unregister(void* key) = 0;
    // Returns 0 once no entry is left, polling every 10 ms without a time limit.
    virtual ResultCode WaitAll() = 0;
    // A barrier against a registry operation in progress. 0.
    virtual ResultCode Sync() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarThreadManager() = default;
};

class QuellarThreadManagerObject final
    : public LockableObjectBase
    , public QuellarThreadManager
    , public ClassInfoView<"QuellarThreadManager", QuellarThreadManager::kId, 1> {
public:
    QuellarThreadManagerObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Register(void* key) override;
    ResultCode SetValue(void* key, const char* value) override;
    ResultCode Unregister(void* key) override;
    ResultCode WaitAll() override;
    ResultCode Sync() override;

    // Diagnostics: the number of entries, and of those whose value is the text `name`.
    int32_t Count();
    int32_t CountNamed(const char* name);

private:
    int32_t IndexOf(void* key) const;
    int32_t CountLocked() const;

    // Parallel pointer-sized words: entry i is keys_[i] with values_[i].
    QuellarMemBlock keys_;
    QuellarMemBlock values_;
};

} // namespace quellar
