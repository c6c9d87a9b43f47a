#include "kernel/module/BuiltinModule.h"
#include "kernel/module/ModuleManagerJoin.h"
#include "kernel/services/Create.h"
#include "tests/support/FakeClass.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

#include <set>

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
        registry.Register<NativeFS>(90, 5);
        auto* module = new TestModule;
        module->Add(90, &MakeObject<TestFS>);
        module->Add(5000, &MakeObject<TestOnly>);
        extraModules_.emplace_back(module);
    }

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
    EXPECT_EQ(count, 198);
    EXPECT_EQ(modules->GetClassId(count), 0);
}

TEST(ModuleJoin, AddingNullOnlyRebuildsTheTable)
{
    ClassRegistry registry;
    QuellarPtr<ModuleJoinInterface> join(new QuellarModuleManagerJoin);
    EXPECT_EQ(join->GetClassCount(), 0);
    EXPECT_EQ(join->AddModule(nullptr), 0);
    EXPECT_EQ(join->GetClassCount(), 0);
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
