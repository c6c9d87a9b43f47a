/*
 * Tests the merging of class modules into one table and the lifetime of the shared objects created
 * through it. The fixtures register classes and queue a TestModule in BeforeInitialize, and the
 * tests then ask the running services for counts, ids and instances. The ModuleJoin tests skip the
 * services and drive a QuellarModuleManagerJoin directly, partly with modules whose ids are
 * computed. Lifetime is observed through static made and destroyed counters, which outlive a
 * single test and so have to be zeroed before use.
 */
#include "kernel/module/BuiltinModule.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/module/ModuleManagerHeap.h"
#include "kernel/module/ModuleManagerJoin.h"
#include "kernel/services/Create.h"
#include "tests/support/FakeClass.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <thread>

using namespace quellar;
using quellar::testing::FakeClass;
using quellar::testing::FakeView;
using quellar::testing::TestModule;

namespace {

using TestFS = FakeClass<"TestFS", 90>;
using NativeFS = FakeClass<"NativeFS", 90>;
using TestOnly = FakeClass<"TestOnly", 5000>;

class ModuleChain : public quellar::testing::ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // Index 5 makes the built-in side answer six implementations for id 90. With the one from
        // TestModule ahead of them, NativeFS moves to merged index 1 + 5 = 6.
        registry.Register<NativeFS>(90, 5);
        auto* module = new TestModule;
        module->Add(90, &MakeObject<TestFS>);
        module->Add(5000, &MakeObject<TestOnly>);
        extraModules_.emplace_back(module);
    }

    // The object must be non-null and answer ClassInfoInterface, because the query result is
    // dereferenced unchecked.
    const char* NameOf(const QuellarPtr<>& object)
    {
        return QueryAs<ClassInfoInterface>(object)->GetClassName();
    }
};

} // namespace

TEST_F(ModuleChain, ModulesJoinedAheadOwnTheLowIndexes)
{
    auto modules = services().CurrentModuleManager();
    EXPECT_EQ(modules->GetImplementationCount(90), 7);
    EXPECT_EQ(modules->GetImplementationCount(5000), 1);

    QuellarPtr<> made;
    EXPECT_STREQ(NameOf(modules->CreateInstance(made, 90, 0)), "TestFS");
    EXPECT_STREQ(NameOf(modules->CreateInstance(made, 90, 6)), "NativeFS");
    // One past the last index must give an empty result, although made still held NativeFS from
    // the call before.
    EXPECT_FALSE(modules->CreateInstance(made, 90, 7));
    EXPECT_TRUE(Create<FakeView>(5000));

    services().CreateInstanceByName(made, 90, "TestFS");
    ASSERT_TRUE(made);
    EXPECT_STREQ(NameOf(made), "TestFS");
}

TEST_F(ModuleChain, MergedTableListsEveryIdOnceInOrderOfFirstAppearance)
{
    auto modules = services().CurrentModuleManager();
    EXPECT_EQ(modules->GetClassId(0), 90);
    EXPECT_EQ(modules->GetClassId(1), 5000);
    EXPECT_EQ(modules->GetClassId(2), 576); // the built-in table follows, 90 not repeated
    std::set<InterfaceId> seen;
    const int32_t count = modules->GetClassCount();
    for (int32_t position = 0; position < count; ++position)
        EXPECT_TRUE(seen.insert(modules->GetClassId(position)).second);
    // 197 built-in ids plus 5000; id 90 is in both tables but counts once.
    EXPECT_EQ(count, 198);
    EXPECT_EQ(modules->GetClassId(count), 0);
}

// Every merged id answers the sum of its modules' counts, whatever its place in either table.
TEST_F(ModuleChain, EveryMergedIdAnswersTheSumOfItsModules)
{
    auto modules = services().CurrentModuleManager();
    // A second built-in module over the same registry supplies the counts as they are before
    // joining.
    BuiltinModule builtin(services().classRegistry());
    const int32_t count = modules->GetClassCount();
    for (int32_t position = 0; position < count; ++position) {
        const InterfaceId id = modules->GetClassId(position);
        // TestModule adds one implementation to each of these two ids, so 90 expects 6 + 1 and
        // 5000 expects 0 + 1.
        const int32_t extra = id == 90 || id == 5000 ? 1 : 0;
        EXPECT_EQ(modules->GetImplementationCount(id), builtin.GetImplementationCount(id) + extra) << id;
    }
    for (InterfaceId absent : { 0, 4999, 5001, -1 })
        EXPECT_EQ(modules->GetImplementationCount(absent), 0) << absent;
}

TEST(ModuleJoin, AddingNullOnlyRebuildsTheTable)
{
    // Declared before the join, so it is destroyed after the join has let go of the module built
    // on it.
    ClassRegistry registry;
    QuellarPtr<ModuleJoinInterface> join(new QuellarModuleManagerJoin);
    EXPECT_EQ(join->GetClassCount(), 0);
    EXPECT_EQ(join->AddModule(nullptr), 0);
    EXPECT_EQ(join->GetClassCount(), 0);
    // The temporary pointer dies at the end of this statement, so the join needs its own reference
    // for the later rebuilds.
    join->AddModule(QuellarPtr<ModuleInterface>(new BuiltinModule(registry)).get());
    EXPECT_EQ(join->GetClassCount(), 197);
    EXPECT_EQ(join->AddModule(nullptr), 0);
    EXPECT_EQ(join->GetClassCount(), 197);
    EXPECT_EQ(join->Refresh(), 0);
    EXPECT_EQ(join->QueryInterface(18), join->QueryInterface(51));
    auto info = QueryAs<ClassInfoInterface>(join, 21);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetSharingKind(), 2);
}

namespace {

// A module that lists `count` classes, id = position * stride + offset, one implementation each,
// and lists one more class at every GetClassCount, as a faulty plug-in module might.
class ListingModule final
    : public LockableObjectBase
    , public ModuleInterface {
public:
    ListingModule(int32_t count, InterfaceId stride, InterfaceId offset, bool growing = false)
        : ModuleInterface(ownRefBlock())
        , count_(count)
        , stride_(stride)
        , offset_(offset)
        , growing_(growing)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId) override { return nullptr; }
    // The post-increment returns the old value: starting from 3, the first call answers 3 and the
    // next 4.
    int32_t GetClassCount() override { return growing_ ? count_++ : count_; }
    InterfaceId GetClassId(int32_t position) override { return static_cast<InterfaceId>(position * stride_ + offset_); }
    int32_t GetImplementationCount(InterfaceId) override { return 1; }
    QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId, int32_t) override
    {
        out = nullptr;
        return out;
    }
    ResultCode Refresh() override { return 0; }

private:
    int32_t count_;
    const InterfaceId stride_;
    const InterfaceId offset_;
    const bool growing_;
};

} // namespace

// Ids spaced by powers of two, negative ones and both ends of the range land on shared slots of
// the join's id index; each must still find its own entry, in order of first appearance.
TEST(ModuleJoin, IdsOfEveryRangeKeepTheirOwnCounts)
{
    QuellarPtr<ModuleJoinInterface> join(new QuellarModuleManagerJoin);
    std::vector<InterfaceId> order;
    std::map<InterfaceId, int32_t> counts;
    // Models the expected table: the first sighting of an id fixes its place in the order, and
    // each further one only raises its count.
    const auto expect = [&](InterfaceId id) {
        if (counts[id]++ == 0)
            order.push_back(id);
    };
    // The strides overlap on purpose. Id (1 << 20) + 7 is position 256 of the first module, 16 of
    // the second and 1 of the third, so its count must reach 3. The largest product, 299 << 20,
    // still fits in 32 bits.
    for (InterfaceId stride : { 1 << 12, 1 << 16, 1 << 20, -(1 << 12) }) {
        join->AddModule(QuellarPtr<ModuleInterface>(new ListingModule(300, stride, 7)).get());
        for (InterfaceId position = 0; position < 300; ++position)
            expect(position * stride + 7);
    }
    TestModule* ends = new TestModule;
    for (InterfaceId id : { INT32_MIN, INT32_MAX, -1, 0, 7 }) {
        // No factory is needed, since this test only reads ids and counts; the entry counts as an
        // implementation all the same.
        ends->Add(id, nullptr);
        expect(id);
    }
    join->AddModule(QuellarPtr<ModuleInterface>(ends).get());

    // Must hold before the loop, which uses positions of the expected order to read the join.
    ASSERT_EQ(join->GetClassCount(), static_cast<int32_t>(order.size()));
    for (size_t position = 0; position < order.size(); ++position) {
        ASSERT_EQ(join->GetClassId(static_cast<int32_t>(position)), order[position]) << position;
        EXPECT_EQ(join->GetImplementationCount(order[position]), counts[order[position]]) << order[position];
    }
    // Id 7 is position 0 of all four listing modules and is listed once more by the last one.
    EXPECT_EQ(join->GetImplementationCount(7), 5);
    // The middle id is one step past the end of the first module, and 300 << 12 is no multiple of
    // the larger strides, so no other module lists it.
    for (InterfaceId absent : { 8, (300 << 12) + 7, INT32_MIN + 1 })
        EXPECT_EQ(join->GetImplementationCount(absent), 0) << absent;
}

TEST(ModuleJoin, AModuleWhoseCountKeepsGrowingIsReadOncePerRebuild)
{
    QuellarPtr<ModuleJoinInterface> join(new QuellarModuleManagerJoin);
    join->AddModule(QuellarPtr<ModuleInterface>(new ListingModule(3, 1, 100, true)).get());
    EXPECT_EQ(join->GetClassCount(), 3);
    EXPECT_EQ(join->Refresh(), 0);
    // Adding the module read 3 and left it at 4, which the refresh then read. A second read within
    // either rebuild, or one made by the join's own GetClassCount, would show up as a higher
    // number.
    EXPECT_EQ(join->GetClassCount(), 4);
    EXPECT_EQ(join->GetClassId(3), 103);
}

namespace {

using SharedParser = FakeClass<"ExtensionParser", 104, 1>;

// A shared class whose construction takes long enough for a second request to miss the cache.
class SlowShared final
    : public ObjectBase
    , public FakeView
    , public ClassInfoView<"SlowShared", 5001, 1> {
public:
    SlowShared()
        : FakeView(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        // Counted before the sleep, so a construction still in progress is already included.
        made.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SlowShared() override { destroyed.fetch_add(1); }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Both ids answer with the FakeView base, so requests for the same object yield the same
        // address and can be compared.
        if (id == 5001 || id == kAnyInterfaceId)
            return static_cast<FakeView*>(this);
        return AnswerClassInfo(id);
    }
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
};

using SequencedLogger = FakeClass<"MPLogger", 935, 1>;

class SharedInstances : public quellar::testing::ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SharedParser::Reset();
        // Id 104 comes from the built-in registry and 5001 from the joined module, so sharing is
        // tested on both routes.
        registry.Register<SharedParser>(104, 0);
        auto* module = new TestModule;
        module->Add(5001, &MakeObject<SlowShared>);
        extraModules_.emplace_back(module);
    }
};

} // namespace

TEST_F(SharedInstances, SharedClassesAreMadeOnceAndOthersEveryTime)
{
    InterfaceView* first = Create<FakeView>(104).get();
    auto held = Create<FakeView>(104);
    EXPECT_EQ(held.get(), first); // made, dropped by its only user, and still handed out again
    EXPECT_EQ(SharedParser::made.load(), 1);
    EXPECT_EQ(SharedParser::destroyed.load(), 0);
    held = nullptr;

    // Both pointers are held at once, so differing addresses prove two objects and not reused
    // memory.
    auto a = Create<QuellarSmartArray>();
    auto b = Create<QuellarSmartArray>();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
}

TEST_F(SharedInstances, ConcurrentFirstRequestsShareOneInstance)
{
    SlowShared::made = 0;
    SlowShared::destroyed = 0;
    QuellarPtr<FakeView> fromThread;
    std::thread other([&] { fromThread = Create<FakeView>(5001); });
    auto here = Create<FakeView>(5001);
    // The join must come before fromThread and the counters are read, as the other thread writes
    // them.
    other.join();
    ASSERT_TRUE(here);
    EXPECT_EQ(fromThread.get(), here.get());
    // Both threads may construct an object, but then the losing one must be gone: 2 - 1 and 1 - 0
    // both pass.
    EXPECT_EQ(SlowShared::made.load() - SlowShared::destroyed.load(), 1);
}

TEST_F(SharedInstances, RefreshMakesSharedInstancesAnew)
{
    auto heap = QueryAs<ModuleHeapInterface>(services().CurrentModuleManager());
    ASSERT_TRUE(heap);
    // The temporary reference is dropped here, leaving the cached one as the last, so the refresh
    // destroys the object. The raw pointer dangles afterwards and must not be dereferenced; the
    // counters tell the instances apart, since an address could be reused.
    InterfaceView* before = Create<FakeView>(104).get();
    EXPECT_EQ(heap->Refresh(), 0);
    EXPECT_EQ(SharedParser::destroyed.load(), 1);
    EXPECT_TRUE(Create<FakeView>(104));
    EXPECT_EQ(SharedParser::made.load(), 2);
    EXPECT_TRUE(Create<FakeView>(104));
    EXPECT_EQ(SharedParser::made.load(), 2) << "shared again after the refresh";
    (void)before;
}

class ShutdownOrder : public quellar::testing::ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SequencedLogger::Reset();
        registry.Register<SequencedLogger>(935, 0);
        auto* module = new TestModule;
        // The callback writes into the fixture, so the module must die while the fixture is alive.
        // It records how many loggers were already destroyed at that moment.
        module->SetOnDestroy([this] {
            moduleDied = true;
            loggerDestroyedBeforeModule = SequencedLogger::destroyed.load();
        });
        extraModules_.emplace_back(module);
    }

public:
    bool moduleDied = false;
    // Stays -1 if the callback never ran, which is distinct from 0, a module that died before the
    // logger.
    int loggerDestroyedBeforeModule = -1;
};

TEST_F(ShutdownOrder, ModulesDieAfterEverySingleton)
{
    ASSERT_TRUE(Create<FakeView>(935));
    // Gives up the fixture's own references; otherwise they would keep the module alive through
    // Uninitialize and moduleDied would stay false.
    extraModules_.clear();
    services().Uninitialize(0);
    EXPECT_TRUE(moduleDied);
    EXPECT_EQ(loggerDestroyedBeforeModule, 1);
}
