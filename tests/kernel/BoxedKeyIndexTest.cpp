/*
 * Runs a BoxedKeyIndex and a std::map side by side through the same insertions and removals and
 * checks that both give the same answers. A key pattern turns a step number, or the shared random
 * engine, into a kind and a value. Add makes the node, the test puts it into both containers, and
 * ExpectSameAsModel compares them after the growth and after the removals of a round. The nodes
 * belong to the fixture, so the index and the model hold plain pointers to them.
 */
#include "kernel/container/BoxedKeyIndex.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

using namespace quellar;

namespace {

struct KeyPattern {
    const char* name;
    // The i-th key of the pattern.
    std::function<std::pair<KeyKind, int64_t>(uint32_t i, std::mt19937_64& random)> key;
};

// Lets the test framework print a failing parameter by its name.
std::ostream& operator<<(std::ostream& out, const KeyPattern& p) { return out << p.name; }

class IndexAgainstMap : public ::testing::TestWithParam<KeyPattern> {
protected:
    // Makes a node but leaves inserting it to the caller. A deque keeps the addresses of its
    // elements when it grows at the end, so pointers from earlier calls stay valid.
    HashNode* Add(KeyKind kind, int64_t key)
    {
        HashNode& node = nodes.emplace_back();
        node.kind = kind;
        node.keyValue = key;
        return &node;
    }

    // Steps 0 to 2999 are used in the first round and 0 to 5999 in the second, so sampling from
    // step 6000 lies past both.
    static constexpr uint32_t kKeys = 3000;

    // Every key of the model is found with its node, and keys never inserted are not.
    void ExpectSameAsModel(uint32_t sampled)
    {
        ASSERT_EQ(static_cast<size_t>(index.count()), model.size());
        for (const auto& [key, node] : model) {
            const BoxedKeyIndex::Entry* entry = index.Find(key.first, key.second);
            ASSERT_NE(entry, nullptr) << key.second;
            ASSERT_EQ(entry->node, node);
            ASSERT_EQ(entry->key, key.second);
        }
        for (const auto& key : erased) {
            // A key erased in the first round can be back after the second, so the model decides
            // whether it must be missing.
            if (!model.count(key)) {
                ASSERT_EQ(index.Find(key.first, key.second), nullptr) << key.second;
            }
        }
        for (uint32_t i = 0; i < sampled; ++i) {
            const auto key = GetParam().key(kKeys * 2 + i, random);
            const auto known = model.find(key);
            const BoxedKeyIndex::Entry* entry = index.Find(key.first, key.second);
            ASSERT_EQ(entry ? entry->node : nullptr, known == model.end() ? nullptr : known->second) << key.second;
        }
    }

    std::mt19937_64 random{7};
    std::deque<HashNode> nodes;
    std::map<std::pair<KeyKind, int64_t>, HashNode*> model;
    std::vector<std::pair<KeyKind, int64_t>> erased;
    BoxedKeyIndex index;
};

} // namespace

TEST_P(IndexAgainstMap, FindsWhatWasInsertedThroughGrowthAndRemoval)
{
    // The second round walks the first 3000 steps again: with a fixed pattern, surviving keys are
    // skipped and erased ones return under new nodes.
    for (uint32_t round = 0; round < 2; ++round) {
        // The second round grows the tables again after removals.
        for (uint32_t i = 0; i < kKeys * (round + 1); ++i) {
            const auto key = GetParam().key(i, random);
            if (model.count(key))
                continue;
            HashNode* node = Add(key.first, key.second);
            ASSERT_TRUE(index.Insert(node));
            model[key] = node;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(500));
        // Out of the middle of chains, their first entries and the overflow's last alike.
        for (auto it = model.begin(); it != model.end();) {
            // Keeps about one key in three.
            if (random() % 3 == 0) {
                ++it;
                continue;
            }
            index.Erase(it->second);
            erased.push_back(it->first);
            it = model.erase(it);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(500));
    }
    index.Clear();
    model.clear();
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(100));
    // A cleared index must take keys again, and the same number under the other kind must still
    // miss.
    HashNode* again = Add(KeyKind::Int32, 5);
    ASSERT_TRUE(index.Insert(again));
    EXPECT_EQ(index.Find(KeyKind::Int32, 5)->node, again);
    EXPECT_EQ(index.Find(KeyKind::Int64, 5), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Patterns, IndexAgainstMap,
    ::testing::Values(KeyPattern{"Dense", [](uint32_t i, std::mt19937_64&) { return std::pair{KeyKind::Int32, int64_t{i}}; }},
        KeyPattern{"BothKindsOfEachValue",
            [](uint32_t i, std::mt19937_64&) {
                // Steps 0 and 1 give -700 as Int32 and as Int64, so neighbours differ in kind
                // alone.
                return std::pair{i % 2 ? KeyKind::Int64 : KeyKind::Int32, int64_t{i / 2} - 700};
            }},
        KeyPattern{"Random64",
            [](uint32_t, std::mt19937_64& random) { return std::pair{KeyKind::Int64, static_cast<int64_t>(random())}; }},
        // Equal low bits: only the mix of the high bits tells their buckets apart.
        KeyPattern{"StridesOfTwoTo16",
            [](uint32_t i, std::mt19937_64&) { return std::pair{KeyKind::Int64, int64_t{i} << 16}; }},
        KeyPattern{"StridesOfTwoTo40",
            [](uint32_t i, std::mt19937_64&) { return std::pair{KeyKind::Int64, int64_t{i} << 40}; }}),
    [](const ::testing::TestParamInfo<KeyPattern>& info) { return std::string(info.param.name); });
