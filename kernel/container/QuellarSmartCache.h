#pragma once

#include "kernel/container/QuellarSmartBank.h"

namespace quellar {

// Interface 694: a bank with a weight limit. Every entry weighs what its value's GetWeight says
// (695), else 1; when a store finds the total above the limit, the cache first evicts entries in
// the order of its policy. Its own operations follow the bank's.
class QuellarSmartCache : public BankInterface {
public:
    static constexpr InterfaceId kId = 694;

    static constexpr int32_t kPolicyFewestHits = 0;
    static constexpr int32_t kPolicyOldest = 1;

    // An array or a list whose Add receives every evicted value, or null; -13 for anything else.
    virtual ResultCode SetEvictionSink(InterfaceView* container) = 0;
    // kPolicyFewestHits or kPolicyOldest; -13 for any other value.
    virtual ResultCode SetPolicy(int32_t policy) = 0;
    // Stores the limit and evicts down to it; -13 for a negative limit.
    virtual ResultCode SetLimit(int32_t limit) = 0;
    // Evicts the entry whose value orders first under the comparator (null: by address).
    virtual ResultCode SetValueOrder(ComparatorInterface* comparator) = 0;

protected:
    using BankInterface::BankInterface;
    ~QuellarSmartCache() = default;
};

} // namespace quellar
