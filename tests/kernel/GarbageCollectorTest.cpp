/*
 * Tests deferred release: the collector takes references through Register and Unregister and gives
 * them up in Collect, or at once when it is disabled. ReleaseLater hands a caller's reference to
 * it. Counts read with CountOf show who still holds an object, and `destroyed` shows when it
 * ended, so the order of the checks matters as much as their values. The slice runner
 * HyperThreadingEmulation is tested here too, and the last test runs hand-overs on one thread
 * against collections on another.
 */
#include "kernel/services/Create.h"
#include "kernel/thread/GarbageCollector.h"
#include "kernel/thread/HyperThreadingEmulation.h"
#include "kernel/thread/ReleaseLater.h"
#include "tests/support/FakeObject.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::FakeObject;
using quellar::testing::FakeView;
using quellar::testing::ServicesFixture;
using quellar::testing::VirtualSlot;

namespace {

// Reads the count without taking a reference, so the look does not change the number. The view
// must still be alive, and the value is exact only while no other thread holds or drops
// references.
int32_t CountOf(InterfaceView* view)
{
    return view->refBlock()->count.load();
}

} // namespace

class Collector : public ServicesFixture {
protected:
    // An object only the returned raw view names; `destroyed` counts its end.
    InterfaceView* NewObject()
    {
        // The object reports its end through the pointer to `destroyed`. The caller has to put the
        // result into a QuellarPtr, or nothing would release it.
        return (new FakeObject("Collected", 1, {}, &destroyed))->mainView();
    }

    QuellarPtr<GarbageCollector> collector() { return services().Collector(); }

    std::atomic<int> destroyed{0};
};

TEST_F(Collector, SlotOrderIsTheContract)
{
    // Virtual methods are called by their position in the table. Moving or inserting one still
    // compiles, but callers built for the old layout would then reach another method.
    EXPECT_EQ(VirtualSlot(&GarbageCollector::SetEnabled), 2u);
    EXPECT_EQ(VirtualSlot(&GarbageCollector::Register), 3u);
    EXPECT_EQ(VirtualSlot(&GarbageCollector::Unregister), 4u);
    EXPECT_EQ(VirtualSlot(&GarbageCollector::Collect), 5u);
    EXPECT_EQ(VirtualSlot(&CollectorInterface::RunHousekeeping), 5u);
    auto info = QueryAs<ClassInfoInterface>(collector());
    EXPECT_STREQ(info->GetClassName(), "GarbageCollector");
    EXPECT_TRUE(collector()->QueryInterface(21));
}

TEST_F(Collector, CollectDropsEveryRegistrationOfAnUnregisteredObject)
{
    QuellarPtr<> twice(NewObject());
    QuellarPtr<> kept(NewObject());
    auto gc = collector();
    EXPECT_EQ(gc->Collect(), 0) << "nothing pending";
    EXPECT_EQ(gc->Register(twice.get()), 0);
    EXPECT_EQ(gc->Register(twice.get()), 0);
    EXPECT_EQ(gc->Register(kept.get()), 0);
    EXPECT_EQ(gc->Register(nullptr), -13);
    // The raw pointer stays valid after `twice` is cleared because the collector's registrations
    // keep the object alive until Collect.
    InterfaceView* released = twice.get();
    twice = nullptr;
    EXPECT_EQ(gc->Unregister(released), 1);
    EXPECT_EQ(destroyed, 0);

    EXPECT_EQ(gc->Collect(), 0);
    EXPECT_EQ(destroyed, 1);
    // One reference is `kept` itself, the other the collector's registration.
    EXPECT_EQ(CountOf(kept.get()), 2) << "a registered object that was not unregistered stays held";
}

TEST_F(Collector, AnUnregisteredStrangerIsReleasedByTheNextCollect)
{
    InterfaceView* stranger = NewObject();
    QuellarPtr<> held(stranger);
    // Unregister takes a reference of its own to an object that was not registered. That is why
    // clearing `held` next does not destroy it.
    collector()->Unregister(stranger);
    held = nullptr;
    EXPECT_EQ(destroyed, 0);
    collector()->Collect();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(Collector, DisablingReleasesEverythingAndHoldsNothingMore)
{
    QuellarPtr<> a(NewObject());
    QuellarPtr<> b(NewObject());
    auto gc = collector();
    gc->Register(a.get());
    gc->Unregister(b.get());
    // Both objects stood at two references, one through Register and one through Unregister.
    // Disabling drops the collector's share at once, without a Collect.
    EXPECT_EQ(gc->SetEnabled(0), 0);
    EXPECT_EQ(CountOf(a.get()), 1);
    EXPECT_EQ(CountOf(b.get()), 1);

    // While disabled, Register answers 1 and takes no reference. The code is not negative, so a
    // caller that relies on the hold has to compare with 0.
    EXPECT_EQ(gc->Register(a.get()), 1);
    EXPECT_EQ(gc->Unregister(a.get()), 1);
    EXPECT_EQ(CountOf(a.get()), 1);
}

TEST_F(Collector, ServicesViewForwardsToTheCollector)
{
    auto view = Create<CollectorInterface>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Reserved(), -2) << "collection cannot be switched off through this view";
    InterfaceView* object = NewObject();
    QuellarPtr<> held(object);
    EXPECT_EQ(view->Register(object), 0);
    EXPECT_EQ(CountOf(object), 2);
    held = nullptr;
    EXPECT_EQ(view->Unregister(object), 0);
    // Collecting through the collector itself, not the view, shows that the view's registration
    // arrived in the same collector.
    collector()->Collect();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(Collector, ReleaseLaterKeepsTheObjectUntilTheNextCollection)
{
    QuellarPtr<> held(NewObject());
    EXPECT_TRUE(ReleaseLater(std::move(held)));
    // Reading `held` after the move is intended: ReleaseLater empties the pointer when the
    // hand-over succeeds and leaves it filled when it fails.
    EXPECT_FALSE(held);
    EXPECT_EQ(destroyed, 0) << "the collector holds it";
    collector()->Collect();
    EXPECT_EQ(destroyed, 1);

    QuellarPtr<> none;
    EXPECT_TRUE(ReleaseLater(std::move(none))) << "nothing to hand over";
}

TEST_F(Collector, ReleaseLaterLeavesTheReferenceToTheCallerWhenNoCollectorTakesIt)
{
    collector()->SetEnabled(0);
    QuellarPtr<FakeView> held(static_cast<FakeView*>(NewObject()));
    InterfaceView* object = held.get();
    EXPECT_FALSE(ReleaseLater(std::move(held)));
    ASSERT_EQ(held.get(), object);
    EXPECT_EQ(CountOf(object), 1);
    // The refused reference is still the caller's, so the object dies here, immediately, and not
    // in a later collection.
    held = nullptr;
    EXPECT_EQ(destroyed, 1);
}

namespace {

// Returns a prepared result for each slice and records the index and argument it was given. `at`
// throws for an index beyond the script, so a runner that goes too far fails the test.
class ScriptedJob final : public SliceJob {
public:
    explicit ScriptedJob(std::vector<ResultCode> results)
        : results_(std::move(results))
    {
    }
    ResultCode RunSlice(int32_t index, void* argument) override
    {
        ran.push_back(index);
        arguments.push_back(argument);
        return results_.at(static_cast<size_t>(index));
    }
    std::vector<int32_t> ran;
    std::vector<void*> arguments;

private:
    std::vector<ResultCode> results_;
};

} // namespace

TEST_F(Collector, SlicesRunInOrderAndTheFirstFailureWins)
{
    struct Case {
        int32_t count;
        std::vector<ResultCode> slices;
        ResultCode result;
    };
    // A count of zero or less gives -1 without a call. The first negative result is kept while
    // later slices still run, so {0, -4, -7} gives -4; with no negative one the last result is
    // returned, so {0, 7, 9} gives 9.
    const Case cases[] = {
        {0, {}, -1},
        {-3, {}, -1},
        {2, {-5, 0}, -5},
        {3, {0, -4, -7}, -4},
        {3, {0, 7, 9}, 9},
    };
    auto slicer = Create<HyperThreadingEmulation>();
    ASSERT_TRUE(slicer);
    int argument = 0;
    for (const Case& c : cases) {
        ScriptedJob job(c.slices);
        EXPECT_EQ(slicer->Run(c.count, &job, &argument), c.result) << c.count;
        EXPECT_EQ(job.ran.size(), static_cast<size_t>(std::max(c.count, 0))) << "every slice runs";
        for (size_t i = 0; i < job.ran.size(); ++i) {
            EXPECT_EQ(job.ran[i], static_cast<int32_t>(i));
            EXPECT_EQ(job.arguments[i], &argument);
        }
    }
    EXPECT_EQ(slicer->GetConcurrency(), 1);
}

namespace {

// Destroy only counts and leaves the memory in place, so an object that dies too early and is
// then referenced again dies a second time instead of corrupting the heap.
class DeathCounter final
    : public ObjectBase
    , public InterfaceView {
public:
    DeathCounter()
        : InterfaceView(ownRefBlock())
    {
    }
    // Relaxed order is enough, because the total is read after the owner thread has been joined.
    void Destroy() override { deaths.fetch_add(1, std::memory_order_relaxed); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    std::atomic<int> deaths{0};
};

} // namespace

// Two owners hand the same object over one after another while the kernel collects: the second
// hand-over must never lose the reference that keeps the object alive until it is queued.
TEST_F(Collector, HandOversRacingACollectionNeverKillAnObjectTwice)
{
    // A race shows up only in some interleavings, so the scenario is repeated many times.
    constexpr int kRounds = 300;
    constexpr int kObjects = 32;
    auto gc = collector();
    for (int round = 0; round < kRounds; ++round) {
        // The objects are built in place and outlive `second`, which is declared later and so
        // destroyed first.
        std::vector<DeathCounter> objects(kObjects);
        std::vector<QuellarPtr<>> second;
        for (DeathCounter& object : objects) {
            QuellarPtr<> first(static_cast<InterfaceView*>(&object));
            second.emplace_back(static_cast<InterfaceView*>(&object));
            // Each object is already queued with the collector before the thread starts, while
            // `second` keeps one more reference for the racing hand-over.
            ASSERT_TRUE(ReleaseLater(std::move(first)));
        }
        std::atomic<bool> go{false};
        std::atomic<bool> done{false};
        // The thread spins on `go` so that its hand-overs start together with the collections
        // below.
        std::thread owner([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            for (QuellarPtr<>& reference : second)
                ReleaseLater(std::move(reference));
            done.store(true, std::memory_order_release);
        });
        go.store(true, std::memory_order_release);
        while (!done.load(std::memory_order_acquire))
            gc->Collect();
        owner.join();
        // The owner has finished, so these passes run alone and drain what it queued after the
        // loop's last pass. Exactly one death is then required: 0 would be a leak, 2 an object
        // that died while still referenced.
        gc->Collect();
        gc->Collect();
        for (const DeathCounter& object : objects)
            ASSERT_EQ(object.deaths.load(), 1) << "round " << round;
    }
}
