#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>

namespace quellar {

// QuellarSmartBank (692): a sorted map over a sorted list whose keys are the bank's keys and
// whose node values are the bank's values. A Set first removes every equal key, so the bank holds
// at most one entry per key.
class QuellarSmartBankObject final
    : public LockableObjectBase
    , public BankInterface
    , public ClassInfoView<"QuellarSmartBank", BankInterface::kId> {
public:
    QuellarSmartBankObject();

    // False when a part could not be allocated: the factory then gives no object.
    bool IsComplete() const { return entries_ != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    // -13 for a null key.
    ResultCode Set(InterfaceView* key, InterfaceView* value) override;
    // -15 when no key matched, -13 for a null key.
    ResultCode Remove(InterfaceView* key) override;
    QuellarPtr<>& Get(QuellarPtr<>& out, InterfaceView* key) override;
    // Keys in the comparator's order.
    QuellarPtr<EnumeratorInterface>& EnumerateKeys(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    QuellarPtr<EnumeratorInterface>& EnumerateValues(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    // Re-sorts the entries, each keeping its value.
    ResultCode SetKeyComparator(ComparatorInterface* comparator) override;
    int32_t Count() override;
    ResultCode Clear() override;

    InterfaceView* mainView() { return static_cast<BankInterface*>(this); }

private:
    explicit QuellarSmartBankObject(QuellarPtr<QuellarSmartSortedList> entries);

    QuellarPtr<QuellarSmartSortedList> entries_;
};

// QuellarSmartSimpleBank (693): an insertion-ordered map kept as two parallel arrays, keys and
// values, searched linearly with the key comparator. It takes no lock of its own: each array
// operation is atomic, but a Set or Remove is several of them, so concurrent writers must be
// serialised by the user.
class QuellarSmartSimpleBankObject final
    : public ObjectBase
    , public QuellarSmartSimpleBank
    , public ClassInfoView<"QuellarSmartSimpleBank", QuellarSmartSimpleBank::kId> {
public:
    QuellarSmartSimpleBankObject();

    // False when a part could not be allocated: the factory then gives no object.
    bool IsComplete() const { return comparator_ && keys_ && values_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    // Always appends: an existing entry of the key is removed first, which counts as a
    // replacement for the checkpoints. 0.
    ResultCode Set(InterfaceView* key, InterfaceView* value) override;
    // -1 when the key is absent.
    ResultCode Remove(InterfaceView* key) override;
    QuellarPtr<>& Get(QuellarPtr<>& out, InterfaceView* key) override;
    // Keys in insertion order.
    QuellarPtr<EnumeratorInterface>& EnumerateKeys(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    QuellarPtr<EnumeratorInterface>& EnumerateValues(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode SetKeyComparator(ComparatorInterface* comparator) override;
    int32_t Count() override;
    ResultCode Clear() override;
    int32_t GetCheckpoint() override;
    ResultCode TruncateTo(int32_t checkpoint) override;

    InterfaceView* mainView() { return static_cast<QuellarSmartSimpleBank*>(this); }

private:
    QuellarSmartSimpleBankObject(QuellarPtr<ComparatorInterface> comparator, QuellarPtr<QuellarSmartArray> keys,
        QuellarPtr<QuellarSmartArray> values, bool modified);

    int32_t IndexOf(InterfaceView* key);

    QuellarPtr<ComparatorInterface> comparator_;
    QuellarPtr<QuellarSmartArray> keys_;
    QuellarPtr<QuellarSmartArray> values_;
    // Set when an entry was removed or replaced since the last Clear.
    std::atomic<bool> modified_{false};
};

} // namespace quellar
