/*
 * Checks how a quality manager turns load into one flag per resource, with fakes on both sides of
 * it. The fake load source reports the lateness a test chose, Update derives a level from it, and
 * the fake resources record the flags that come out. The fixture models the manager's average
 * beside the real one, so a test can tell when a level was first computed and how long it stood
 * before the flags changed. Tests move time by hand through the fixture's clock.
 */
#include "media/quality/MediaQualityResourceManager.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A resource that records every flag it is given.
class FakeResource final
    : public ObjectBase
    , public QualityResourceInterface {
public:
    FakeResource()
        : QualityResourceInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == QualityResourceInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode SetQualityFlag(int32_t full) override
    {
        flags.push_back(full);
        return 0;
    }

    std::vector<int32_t> flags;
};

// A load source whose lateness the test sets.
class FakeLoadSource final
    : public ObjectBase
    , public FrameDropAdvisorInterface {
public:
    FakeLoadSource()
        : FrameDropAdvisorInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == FrameDropAdvisorInterface::kId || id == MediaPositionInterface::kId || id == kAnyInterfaceId
            ? this
            : nullptr;
    }
    Ticks GetDuration() override { return -1; }
    ResultCode SetPosition(Ticks, int32_t) override { return NotImplementedStub(); }
    Ticks GetPosition() override { return 0; }
    ResultCode OnDropped() override { return 0; }
    int32_t TakeDropAlarm() override { return 0; }
    ResultCode ShouldDrop(DropAdvice* out) override
    {
        out->drop = 0;
        out->lateness = lateness;
        return 0;
    }
    int32_t GetAdvisorWord() override { return 0; }

    int32_t lateness = 0;
};

class QualityManagerTest : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        manager = Create<QualityManagerInterface>();
        ASSERT_TRUE(manager);
        list = Create<QuellarSmartArray>();
        for (auto& resource : resources) {
            resource = QuellarPtr<FakeResource>(new FakeResource);
            list->Add(resource.get());
        }
        load = QuellarPtr<FakeLoadSource>(new FakeLoadSource);
        manager->SetResources(list.get());
        manager->SetLoadSource(load.get());
    }
    void TearDown() override
    {
        manager = nullptr;
        list = nullptr;
        for (auto& resource : resources)
            resource = nullptr;
        load = nullptr;
        MediaFixture::TearDown();
    }

    // The flags the resources got last, or -1 for a resource that got none.
    std::vector<int32_t> Flags() const
    {
        std::vector<int32_t> flags;
        for (const auto& resource : resources)
            flags.push_back(resource->flags.empty() ? -1 : resource->flags.back());
        return flags;
    }
    // Applying a level calls each of the three resources once, so one applied level adds 3.
    size_t Calls() const
    {
        size_t calls = 0;
        for (const auto& resource : resources)
            calls += resource->flags.size();
        return calls;
    }

    // One update with the given lateness, then the clock steps `ms`. Returns the level the
    // manager computes, from a model of its average kept beside it.
    int32_t Step(int32_t lateness, int32_t ms = 10)
    {
        load->lateness = lateness;
        manager->Update();
        // Mirrors the average the manager is expected to keep: 31 parts old and 1 part new, cut
        // off by integer division. From 0, a lateness of 64 gives 64 / 32 = 2.
        average = (average * 31 + lateness) / 32;
        clock.Advance(ms);
        // Levels 1, 2 and 3 begin at averages 11, 32 and 54: 32 gives (96 + 32) / 64 = 2, while 31
        // gives 125 / 64 = 1.
        return std::min((average * 3 + 32) / 64, 3);
    }

    // Steps until `flags` are applied; the time since the model first computed `level` for good.
    int32_t StandingTimeUntil(int32_t lateness, int32_t level, const std::vector<int32_t>& flags)
    {
        int32_t since = -1;
        for (int32_t ms = 0; ms < 20'000; ms += 10) {
            const int32_t computed = Step(lateness);
            // Holds the time of the first step in the current unbroken run of `level`; a step at
            // another level resets it to -1. The wanted flags must not be in place beforehand, or
            // the loop ends on its first step.
            since = computed != level ? -1 : since < 0 ? ms : since;
            if (Flags() == flags)
                return ms - since;
        }
        return -1;
    }

    int32_t average = 0;
    QuellarPtr<QualityManagerInterface> manager;
    QuellarPtr<QuellarSmartArray> list;
    QuellarPtr<FakeResource> resources[3];
    QuellarPtr<FakeLoadSource> load;
};

TEST_F(QualityManagerTest, ManualQuality)
{
    struct Case {
        int32_t quality;
        std::vector<int32_t> flags;
    };
    // The clock stands still here, so a manual quality takes effect in the next Update, without
    // the waits of a measured load. The last resource keeps its flag longest as quality drops: 200
    // leaves two flags, 64 one and 32 none.
    for (const Case& c : {Case {128, {0, 0, 1}}, Case {256, {1, 1, 1}}, Case {0, {0, 0, 0}}, Case {300, {1, 1, 1}},
             Case {INT32_MAX, {1, 1, 1}}, Case {64, {0, 0, 1}}, Case {32, {0, 0, 0}}, Case {200, {0, 1, 1}}}) {
        manager->SetManualQuality(c.quality);
        manager->Update();
        EXPECT_EQ(Flags(), c.flags) << c.quality;
    }
}

TEST_F(QualityManagerTest, SteadyLoadSettlesAndWaitsBeforeApplying)
{
    // The average climbs towards 33; the level applies once it has stood for more than 0.25 s.
    EXPECT_EQ(StandingTimeUntil(64, 2, {0, 0, 1}), 260);
    // Truncation halts the climb at 33, well short of 64: (33 * 31 + 64) / 32 = 1087 / 32 = 33.
    // That is still level 2, as 131 / 64 = 2.
    for (int i = 0; i < 200; ++i)
        Step(64);
    EXPECT_EQ(average, 33);
    EXPECT_EQ(Flags(), (std::vector<int32_t> {0, 0, 1}));

    EXPECT_EQ(StandingTimeUntil(95, 3, {0, 0, 0}), 260);
    for (int i = 0; i < 300; ++i)
        Step(95);
    EXPECT_EQ(average, 64);
}

TEST_F(QualityManagerTest, FirstLevelWaitsAQuarterSecondEvenAtZero)
{
    // The first update only starts the wait for level 0; 250 ms later is too early, 251 ms is
    // enough.
    manager->Update();
    clock.Advance(250);
    manager->Update();
    EXPECT_EQ(Calls(), 0u) << "not before more than 0.25 s";
    clock.Advance(1);
    manager->Update();
    EXPECT_EQ(Flags(), (std::vector<int32_t> {1, 1, 1}));
    manager->Update();
    EXPECT_EQ(Calls(), 3u) << "the same level is applied once";
}

TEST_F(QualityManagerTest, FallingLoadWaitsFourSeconds)
{
    ASSERT_GE(StandingTimeUntil(95, 3, {0, 0, 0}), 0);
    const size_t calls = Calls();
    // The intermediate levels change too quickly to be applied; level 0 waits more than 4 s.
    EXPECT_EQ(StandingTimeUntil(0, 0, {1, 1, 1}), 4010);
    // From 32 down the average loses 1 per step, so level 1 lasts from 31 to 11, about 210 ms, and
    // adds no calls of its own.
    EXPECT_EQ(Calls(), calls + 3);
}

TEST_F(QualityManagerTest, ChangingLevelIsNeverApplied)
{
    // Alternating samples keep the computed level moving on every update.
    for (int i = 0; i < 200; ++i) {
        // Setting the source again is what lets the level swing back. In the model one sample of
        // 100'000 lifts the average to 3125 and a 0 after it leaves 3027, still level 3, so the
        // average has to start anew for the level to change.
        manager->SetLoadSource(load.get());
        load->lateness = i % 2 ? 100'000 : 0;
        manager->Update();
        clock.Advance(100);
    }
    EXPECT_EQ(Calls(), 0u);
}

TEST_F(QualityManagerTest, NothingHappensWithoutResourcesOrSource)
{
    // A manual quality needs no waiting time, so a pending wait cannot be the reason that nothing
    // is called below.
    manager->SetManualQuality(0);
    manager->SetLoadSource(nullptr);
    manager->Update();
    EXPECT_EQ(Calls(), 0u);
    manager->SetLoadSource(load.get());
    auto empty = Create<QuellarSmartArray>();
    manager->SetResources(empty.get());
    manager->Update();
    manager->SetResources(nullptr);
    manager->Update();
    EXPECT_EQ(Calls(), 0u);
}

TEST_F(QualityManagerTest, CollectResourcesTakesQualityViews)
{
    auto source = Create<QuellarSmartArray>();
    auto plain = Create<QuellarSmartArray>();
    source->Add(resources[0].get());
    // An array does not offer the quality interface, so it is left out and resources[2] moves up
    // to index 1.
    source->Add(plain.get());
    source->Add(resources[2].get());
    QuellarPtr<EnumeratorInterface> entries;
    source->GetEnumerator(entries, 0);
    auto collected = Create<QuellarSmartArray>();
    EXPECT_EQ(manager->CollectResources(collected.get(), entries.get()), 0);
    ASSERT_EQ(collected->Count(), 2);
    QuellarPtr<> element;
    EXPECT_EQ(collected->GetAt(element, 1).get(), static_cast<InterfaceView*>(resources[2].get()));
    EXPECT_EQ(manager->CollectResources(nullptr, entries.get()), 0);
    EXPECT_EQ(manager->CollectResources(collected.get(), nullptr), 0);
    auto info = QueryAs<ClassInfoInterface>(manager);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "MediaQualityResourceManager");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 623);
}

} // namespace
