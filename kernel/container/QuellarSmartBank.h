#pragma once

#include "kernel/container/ContainerInterfaces.h"

namespace quellar {

// Interface 692: a map from key objects to value objects. Keys are matched by a comparator chosen
// by the user, by identity until then. The simple bank and the cache answer 692 on their main
// views as well, so these operations, Count and Clear included, are the first slots of theirs.
class BankInterface
    : public CloneableInterface
    , public SmartCountInterface
    , public SmartClearInterface {
public:
    static constexpr InterfaceId kId = 692;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override = 0;
    // The key afterwards maps to value.
    virtual ResultCode Set(InterfaceView* key, InterfaceView* value) = 0;
    virtual ResultCode Remove(InterfaceView* key) = 0;
    // The value of key, or null when the key is absent.
    virtual QuellarPtr<>& Get(QuellarPtr<>& out, InterfaceView* key) = 0;
    virtual QuellarPtr<EnumeratorInterface>& EnumerateKeys(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot)
        = 0;
    // The values, in the order the keys enumerate in.
    virtual QuellarPtr<EnumeratorInterface>& EnumerateValues(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot)
        = 0;
    // Null restores identity matching.
    virtual ResultCode SetKeyComparator(ComparatorInterface* comparator) = 0;

    int32_t Count() override = 0;
    ResultCode Clear() override = 0;

protected:
    explicit BankInterface(RefBlock* block)
        : CloneableInterface(block)
    {
    }
    ~BankInterface() = default;
};

// Interface 693: a bank in insertion order whose recent additions can be undone. Its own two
// operations follow the bank's.
class QuellarSmartSimpleBank : public BankInterface {
public:
    static constexpr InterfaceId kId = 693;

    // The entry count, to truncate back to later; -1 once an entry was removed or replaced since
    // the last Clear, because positions then no longer tell what was added after a checkpoint.
    virtual int32_t GetCheckpoint() = 0;
    // Drops the entries added after the checkpoint; -1 when entries were removed or replaced
    // since the last Clear, or the checkpoint lies outside 0 to Count().
    virtual ResultCode TruncateTo(int32_t checkpoint) = 0;

protected:
    using BankInterface::BankInterface;
    ~QuellarSmartSimpleBank() = default;
};

} // namespace quellar
