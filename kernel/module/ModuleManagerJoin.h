#pragma once

#include "kernel/module/ModuleInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <vector>

namespace quellar {

// Interface 51: a module made of modules.
class ModuleJoinInterface : public ModuleInterface {
public:
    static constexpr InterfaceId kId = 51;

    // Appends a module (null appends nothing) and rebuilds the merged class table.
    virtual ResultCode AddModule(ModuleInterface* module) = 0;

protected:
    using ModuleInterface::ModuleInterface;
    ~ModuleJoinInterface() = default;
};

// Joins modules into one class table whose implementation counts are the sums of theirs. A
// request for (id, index) goes to the modules in the order they were added, the index shifted
// past each module's own implementations, so the first module added owns index 0. Plug-in
// modules are added before the built-in one and therefore come first.
class QuellarModuleManagerJoin final
    : public LockableObjectBase
    , public ModuleJoinInterface
    , public ClassInfoView<"QuellarModuleManagerJoin", ModuleJoinInterface::kId, 2> {
public:
    QuellarModuleManagerJoin()
        : ModuleJoinInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetClassCount() override;
    InterfaceId GetClassId(int32_t position) override;
    int32_t GetImplementationCount(InterfaceId id) override;
    QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index) override;
    ResultCode Refresh() override;
    ResultCode AddModule(ModuleInterface* module) override;

private:
    struct MergedEntry {
        InterfaceId id;
        int32_t implementations;
    };

    void RebuildTable();
    MergedEntry* Find(InterfaceId id);
    // The slot of slots_ that holds `id`'s position, or the empty slot where it would go.
    size_t SlotFor(InterfaceId id) const;

    // Changed only while the services initialise, so CreateInstance reads it without the lock.
    std::vector<QuellarPtr<ModuleInterface>> modules_;
    // In the order the ids were first met (the class positions).
    std::vector<MergedEntry> table_;
    // table_'s positions by id: open addressing with linear probing over a power-of-two number of
    // slots, at least twice the ids the modules listed, so a look-up does not walk the table.
    static constexpr int32_t kEmptySlot = -1;
    std::vector<int32_t> slots_;
};

} // namespace quellar
