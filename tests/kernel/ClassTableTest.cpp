/*
 * Pins the built-in class table: how many ids and implementations it lists, which name comes first
 * where an id has several, and what happens for slots outside it. The module is asked by position
 * for an id, then by id for its implementations.
 */
#include "kernel/module/BuiltinModule.h"
#include "kernel/module/ClassTable.h"

#include <gtest/gtest.h>

#include <set>

using namespace quellar;

TEST(ClassTable, CountsAndPositions)
{
    ClassRegistry registry;
    // The registry is declared first, so it outlives the module built on it.
    QuellarPtr<ModuleInterface> module(new BuiltinModule(registry));
    EXPECT_EQ(module->GetClassCount(), 197);
    int32_t total = 0;
    std::set<InterfaceId> ids;
    for (int32_t position = 0; position < module->GetClassCount(); ++position) {
        InterfaceId id = module->GetClassId(position);
        total += module->GetImplementationCount(id);
        // The second member of the result is false when the id was already in the set.
        EXPECT_TRUE(ids.insert(id).second) << id << " listed twice";
    }
    EXPECT_EQ(total, 257);
    // Positions run from 0 to 196; one step outside at either end gives id 0.
    EXPECT_EQ(module->GetClassId(-1), 0);
    EXPECT_EQ(module->GetClassId(197), 0);
    EXPECT_EQ(module->GetClassId(0), 576);
    EXPECT_EQ(module->GetImplementationCount(90), 6);
    EXPECT_EQ(module->GetImplementationCount(618), 25);
    EXPECT_EQ(module->GetImplementationCount(1), 0);
    EXPECT_EQ(module->QueryInterface(18), module.get());
    EXPECT_EQ(module->QueryInterface(19), nullptr);
}

TEST(ClassTable, OwnersOrderForSharedIds)
{
    const ClassTableEntry* renderers = ClassRegistry::EntryFor(324);
    ASSERT_NE(renderers, nullptr);
    EXPECT_STREQ(ClassTableName(*renderers, 0), "DShowRendererV");
    EXPECT_STREQ(ClassTableName(*renderers, 1), "QuellarVideoRAWRenderer");
    const ClassTableEntry* overlays = ClassRegistry::EntryFor(348);
    EXPECT_STREQ(ClassTableName(*overlays, 0), "HTCDOSD");
    EXPECT_STREQ(ClassTableName(*overlays, 1), "QTVOSD2");
    const ClassTableEntry* loaders = ClassRegistry::EntryFor(52);
    EXPECT_STREQ(ClassTableName(*loaders, 0), "PELoader");
    EXPECT_STREQ(ClassTableName(*loaders, 1), "QuellarFileDLLManager");
}

TEST(ClassTable, UnregisteredOrOutOfRangeSlotsCreateNothing)
{
    ClassRegistry registry;
    QuellarPtr<ModuleInterface> module(new BuiltinModule(registry));
    QuellarPtr<> out;
    // Id 90 has six implementations, so index 6 is one past the end, while index 5 is in range.
    for (auto [id, index] : {std::pair{90, 6}, {90, -1}, {1, 0}, {19, 0}, {90, 5}}) {
        module->CreateInstance(out, id, index);
        EXPECT_FALSE(out) << id << "/" << index;
    }
    EXPECT_FALSE(registry.Register(90, 6, nullptr, "NativeFS"));
}
