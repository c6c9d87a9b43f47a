#include "kernel/arith/Arithmetic.h"
#include "kernel/container/Comparators.h"
#include "kernel/container/SmartHashObject.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

// Boxed-integer keys are also found through an index by kind and value. These tests hold a hash
// against a twin whose comparator matches keys exactly as the default rules do (so only its
// chains answer), and against a plain map of what each key should find.

namespace {

// Another class answering the 32-bit boxed integer's interface. With the kernel's own hash it
// lands in the same chains and matches kernel keys of its value both ways; with a hash of its
// own only keys of its own class.
class ForeignInt final
    : public ObjectBase
    , public QuellarInt {
public:
    ForeignInt(int32_t value, bool kernelHash)
        : QuellarInt(ownRefBlock())
        , value_(value)
        , kernelHash_(kernelHash)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == QuellarInt::kId || id == ValueInterface::kId || id == kAnyInterfaceId ? static_cast<QuellarInt*>(this)
                                                                                            : nullptr;
    }
    uint32_t GetHash() override
    {
        if (!kernelHash_)
            return 0xffff0000u + static_cast<uint32_t>(value_);
        const auto bits = static_cast<uint32_t>(value_);
        const uint8_t bytes[] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
        return HashBytes(bytes, 4);
    }
    int32_t Equals(InterfaceView* other) override
    {
        InterfaceView* same = other ? other->QueryInterface(QuellarInt::kId) : nullptr;
        return same && static_cast<QuellarInt*>(same)->Get() == value_ ? 1 : 0;
    }
    ResultCode Set(int32_t value) override
    {
        value_ = value;
        return Result::Ok;
    }
    int32_t Get() override { return value_; }

    bool kernelHash() const { return kernelHash_; }

private:
    int32_t value_;
    const bool kernelHash_;
};

// The default key match, as a comparator: the twin asks it of every node.
int32_t DefaultMatch(InterfaceView* stored, InterfaceView* probe)
{
    if (!stored)
        return probe ? 1 : 0;
    if (auto* value = static_cast<ValueInterface*>(stored->QueryInterface(ValueInterface::kId)))
        return value->Equals(probe) ? 0 : 1;
    return stored == probe ? 0 : 1;
}

using DefaultMatchComparator = ComparatorObject<"DefaultMatchComparator", 9601, &DefaultMatch>;

QuellarPtr<QuellarInt64> Boxed64(int64_t value)
{
    auto boxed = Create<QuellarInt64>();
    boxed->Set(value);
    return boxed;
}

// What a key is to the default match: the class of keys it matches and a value. Foreign keys
// with the kernel's hash match kernel keys of the same value.
enum class Family { Null, Int32, Int64, ForeignHash, Identity };
using ModelKey = std::tuple<Family, int64_t, const void*>;

struct HashCase {
    const char* name;
    uint32_t seed;
    int operations;
    int foreignPercent; // keys that are not kernel integers
    int comparatorAt;   // -1: never
    int32_t buckets;
    int32_t loadFactor;
};

std::ostream& operator<<(std::ostream& out, const HashCase& c) { return out << c.name; }

class HashAgainstTwin
    : public ServicesFixture
    , public ::testing::WithParamInterface<HashCase> {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        hash = Create<SmartHash>();
        twin = Create<SmartHash>();
        ASSERT_TRUE(hash && twin);
        twin->SetComparator(QuellarPtr<ComparatorInterface>(new DefaultMatchComparator).get());
        for (SmartHash* h : {hash.get(), twin.get()}) {
            h->SetBucketCount(GetParam().buckets);
            h->SetLoadFactor(GetParam().loadFactor);
        }
        // Triples of equal 32-bit hash (the low two bytes k, 0 / k-1, 37 / k-2, 74), and a few
        // negative and wide values.
        for (int64_t k = 2; k < 42; ++k) {
            pool.push_back(k);
            pool.push_back(k - 1 + 37 * 256);
            pool.push_back(k - 2 + 74 * 256);
        }
        for (int64_t k = 1; k < 6; ++k)
            pool.push_back(-k);
    }
    void TearDown() override
    {
        hash = nullptr;
        twin = nullptr;
        model.clear();
        reused.clear();
        ServicesFixture::TearDown();
    }

    ModelKey KeyOf(InterfaceView* key) const
    {
        if (!key)
            return {Family::Null, 0, nullptr};
        if (byIdentity)
            return {Family::Identity, 0, key};
        if (auto* foreign = dynamic_cast<ForeignInt*>(static_cast<QuellarInt*>(key->QueryInterface(QuellarInt::kId))))
            return {foreign->kernelHash() ? Family::Int32 : Family::ForeignHash, foreign->Get(), nullptr};
        if (auto* int32 = static_cast<QuellarInt*>(key->QueryInterface(QuellarInt::kId)))
            return {Family::Int32, int32->Get(), nullptr};
        if (auto* int64 = static_cast<QuellarInt64*>(key->QueryInterface(QuellarInt64::kId)))
            return {Family::Int64, int64->Get(), nullptr};
        return {Family::Identity, 0, key};
    }

    // A fresh key object, or one used before (so that identity matters once a comparator
    // decides by it).
    QuellarPtr<> PickKey()
    {
        const int64_t value = pool[Below(pool.size())];
        if (!reused.empty() && Below(3) == 0)
            return reused[Below(reused.size())];
        QuellarPtr<> key;
        const int which = static_cast<int>(Below(100));
        if (which < GetParam().foreignPercent) {
            switch (Below(4)) {
            case 0:
                key = QuellarPtr<>(static_cast<QuellarInt*>(new ForeignInt(static_cast<int32_t>(value), true)));
                break;
            case 1:
                key = QuellarPtr<>(static_cast<QuellarInt*>(new ForeignInt(static_cast<int32_t>(value), false)));
                break;
            case 2:
                key = QuellarPtr<>(e[Below(e.size())]);
                break;
            default:
                break; // null
            }
        } else if (which < 60) {
            key = Boxed(static_cast<int32_t>(value));
        } else if (which < 90) {
            key = Boxed64(value);
        } else {
            key = Boxed64((int64_t{1} << 40) + value);
        }
        if (key && reused.size() < 64)
            reused.push_back(key);
        return key;
    }

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    // Both tables walk the same nodes in the same order.
    void ExpectSameWalk()
    {
        QuellarPtr<HashEnumeratorInterface> ours;
        QuellarPtr<HashEnumeratorInterface> theirs;
        hash->EnumerateKeys(ours);
        twin->EnumerateKeys(theirs);
        std::vector<InterfaceView*> oursKeys;
        std::vector<InterfaceView*> theirKeys;
        while (ours->MoveNext()) {
            InterfaceView* key = nullptr;
            oursKeys.push_back(ours->CurrentKey(key));
        }
        while (theirs->MoveNext()) {
            InterfaceView* key = nullptr;
            theirKeys.push_back(theirs->CurrentKey(key));
        }
        ASSERT_EQ(oursKeys, theirKeys);
        ASSERT_EQ(static_cast<size_t>(hash->Count()), model.size());
    }

    // Walks both in step, removing the same entries through the enumerators.
    void RemoveSomeWhileWalking()
    {
        QuellarPtr<HashEnumeratorInterface> ours;
        QuellarPtr<HashEnumeratorInterface> theirs;
        hash->EnumerateKeys(ours);
        twin->EnumerateKeys(theirs);
        for (;;) {
            const int32_t more = ours->MoveNext();
            ASSERT_EQ(theirs->MoveNext(), more);
            if (!more)
                break;
            InterfaceView* key = nullptr;
            InterfaceView* other = nullptr;
            ASSERT_EQ(ours->CurrentKey(key), theirs->CurrentKey(other));
            if (Below(3) == 0) {
                model.erase(KeyOf(key));
                ASSERT_EQ(ours->RemoveCurrent(), 0);
                ASSERT_EQ(theirs->RemoveCurrent(), 0);
            }
        }
    }

    void ReplaceByClones()
    {
        QuellarPtr<> copy;
        hash = QueryAs<SmartHash>(hash->Clone(copy, 0));
        twin = QueryAs<SmartHash>(twin->Clone(copy, 0));
        ASSERT_TRUE(hash && twin);
    }

    void SetComparators()
    {
        auto identity = Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId);
        hash->SetComparator(identity.get());
        twin->SetComparator(identity.get());
        // From now on each stored key object is a key of its own.
        byIdentity = true;
        std::map<ModelKey, InterfaceView*> rekeyed;
        QuellarPtr<HashEnumeratorInterface> walker;
        hash->EnumerateKeys(walker);
        while (walker->MoveNext()) {
            InterfaceView* key = nullptr;
            InterfaceView* value = nullptr;
            rekeyed[KeyOf(walker->CurrentKey(key))] = walker->CurrentValue(value);
        }
        model = std::move(rekeyed);
    }

    void Step()
    {
        const QuellarPtr<> key = PickKey();
        const ModelKey modelKey = KeyOf(key.get());
        const auto known = model.find(modelKey);
        InterfaceView* const expected = known == model.end() ? nullptr : known->second;
        InterfaceView* out = nullptr;
        InterfaceView* other = nullptr;
        const size_t op = Below(100);
        if (op < 40) {
            InterfaceView* value = e[Below(e.size())];
            ASSERT_EQ(hash->Set(out, key.get(), value), value);
            ASSERT_EQ(twin->Set(other, key.get(), value), value);
            model[modelKey] = value;
        } else if (op < 60) {
            const int32_t removed = hash->Remove(key.get());
            ASSERT_EQ(twin->Remove(key.get()), removed);
            ASSERT_EQ(removed, known != model.end() ? 1 : 0);
            model.erase(modelKey);
        } else if (op < 80) {
            ASSERT_EQ(hash->Get(out, key.get()), twin->Get(other, key.get()));
            ASSERT_EQ(out, expected);
        } else if (op < 95) {
            ASSERT_EQ(hash->ContainsKey(key.get()), twin->ContainsKey(key.get()));
            ASSERT_EQ(hash->ContainsKey(key.get()), expected ? 1 : 0);
        } else if (op < 98) {
            RemoveSomeWhileWalking();
        } else if (op < 99) {
            ReplaceByClones();
        } else if (Below(4) == 0) {
            ASSERT_EQ(hash->Clear(), 0);
            ASSERT_EQ(twin->Clear(), 0);
            model.clear();
        }
        ASSERT_EQ(hash->Count(), twin->Count());
    }

    Elements e{6};
    std::mt19937 random{GetParam().seed};
    std::vector<int64_t> pool;
    std::vector<QuellarPtr<>> reused;
    std::map<ModelKey, InterfaceView*> model;
    bool byIdentity = false;
    QuellarPtr<SmartHash> hash;
    QuellarPtr<SmartHash> twin;
};

} // namespace

TEST_P(HashAgainstTwin, AnswersAndWalksAsTheChainsAlone)
{
    const HashCase& c = GetParam();
    for (int i = 0; i < c.operations; ++i) {
        if (i == c.comparatorAt) {
            ASSERT_NO_FATAL_FAILURE(SetComparators());
        }
        ASSERT_NO_FATAL_FAILURE(Step()) << "operation " << i;
        if (i % 16 == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectSameWalk()) << "operation " << i;
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameWalk());
}

INSTANTIATE_TEST_SUITE_P(Cases, HashAgainstTwin,
    ::testing::Values(HashCase{"KernelIntegersOnly", 1, 4000, 0, -1, 8, 75},
        HashCase{"OtherKeysMixedIn", 2, 4000, 5, -1, 8, 75},
        HashCase{"ComparatorSetMidway", 3, 4000, 5, 2000, 8, 75},
        HashCase{"LongChainsInFewBuckets", 4, 4000, 3, -1, 1, 2000}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.name); });

class HashIndex : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        hash = Create<SmartHash>();
        ASSERT_TRUE(hash);
    }
    void TearDown() override
    {
        hash = nullptr;
        ServicesFixture::TearDown();
    }

    Elements e{3};
    QuellarPtr<SmartHash> hash;
};

TEST_F(HashIndex, AValueReplacedWhileAnotherKeyIsAskedIsFoundAfterIt)
{
    // While the foreign key is stored, the kernel key is found through its chain; the value
    // replaced then must be the one found once the foreign key is gone.
    QuellarPtr<> foreign(static_cast<QuellarInt*>(new ForeignInt(5, true)));
    auto seven = Boxed(7);
    InterfaceView* out = nullptr;
    hash->Set(out, seven.get(), e[0]);
    hash->Set(out, foreign.get(), e[1]);
    hash->Set(out, Boxed(7).get(), e[2]);
    EXPECT_EQ(hash->Remove(foreign.get()), 1);
    EXPECT_EQ(hash->Get(out, Boxed(7).get()), e[2]);
    EXPECT_EQ(hash->Count(), 1);

    // A foreign key of a kernel key's value and hash is that key, stored first or second.
    hash->Set(out, QuellarPtr<>(static_cast<QuellarInt*>(new ForeignInt(7, true))).get(), e[1]);
    EXPECT_EQ(hash->Count(), 1);
    EXPECT_EQ(hash->Get(out, seven.get()), e[1]);
}
