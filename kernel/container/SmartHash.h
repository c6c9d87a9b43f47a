#pragma once

#include "kernel/container/ContainerInterfaces.h"

namespace quellar {

// Interfaces 700 and 701 (one view): walks the live table of a SmartHash and can remove the entry
// it stands on. After the last entry it stays at the end; there is no Reset.
class HashEnumeratorInterface : public EnumeratorInterface {
public:
    static constexpr InterfaceId kId = 700;
    static constexpr InterfaceId kOtherId = 701;

    // -11 without a current entry. Afterwards there is none; MoveNext goes on with the next entry.
    virtual ResultCode RemoveCurrent() = 0;
    // Borrowed; null without a current entry.
    virtual InterfaceView*& CurrentKey(InterfaceView*& out) = 0;
    virtual InterfaceView*& CurrentValue(InterfaceView*& out) = 0;

protected:
    using EnumeratorInterface::EnumeratorInterface;
    ~HashEnumeratorInterface() = default;
};

// Interface 699: a chained hash map. Keys are hashed and matched through their value interface
// (26), so strings and boxed values with equal contents are one key; other keys by identity; a
// comparator may replace the match. No lock and no copy-on-write: one thread at a time, and while
// enumerating only the enumerator's RemoveCurrent may change the table.
class SmartHash
    : public CloneableInterface
    , public SmartCountInterface
    , public SmartClearInterface {
public:
    static constexpr InterfaceId kId = 699;

    // Always a full copy, whatever deep says.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override = 0;
    // -13 for n < 1 or once the table exists.
    virtual ResultCode SetBucketCount(int32_t n) = 0;
    // The table doubles when the count exceeds this percentage of its buckets; -13 below 1.
    virtual ResultCode SetLoadFactor(int32_t percent) = 0;
    // The key afterwards maps to value; out receives value, borrowed.
    virtual InterfaceView*& Set(InterfaceView*& out, InterfaceView* key, InterfaceView* value) = 0;
    // 1 when an entry was removed, 0 when the key was absent.
    virtual int32_t Remove(InterfaceView* key) = 0;
    virtual int32_t ContainsKey(InterfaceView* key) = 0;
    // Scans every entry.
    virtual int32_t ContainsValue(InterfaceView* value) = 0;
    // Borrowed; null when the key is absent.
    virtual InterfaceView*& Get(InterfaceView*& out, InterfaceView* key) = 0;
    virtual QuellarPtr<HashEnumeratorInterface>& EnumerateKeys(QuellarPtr<HashEnumeratorInterface>& out) = 0;
    // The table carries EnumerateKeys twice; this is the second entry.
    virtual QuellarPtr<HashEnumeratorInterface>& EnumerateKeysAgain(QuellarPtr<HashEnumeratorInterface>& out) = 0;
    virtual QuellarPtr<HashEnumeratorInterface>& EnumerateValues(QuellarPtr<HashEnumeratorInterface>& out) = 0;
    // Replaces the match of keys and values; null restores the value interface and identity.
    virtual ResultCode SetComparator(ComparatorInterface* comparator) = 0;

    int32_t Count() override = 0;
    // The table keeps its size.
    ResultCode Clear() override = 0;

protected:
    explicit SmartHash(RefBlock* block)
        : CloneableInterface(block)
    {
    }
    ~SmartHash() = default;
};

} // namespace quellar
