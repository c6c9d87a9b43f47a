#pragma once

#include "kernel/module/ClassRegistry.h"
#include "kernel/module/ModuleInterface.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// The program's own classes as a module: the constant class table, and a factory that builds the
// class registered for an (id, index) slot. It answers 18 and 1 and has no class-information view.
class BuiltinModule final
    : public LockableObjectBase
    , public ModuleInterface {
public:
    explicit BuiltinModule(const ClassRegistry& registry)
        : ModuleInterface(ownRefBlock())
        , registry_(registry)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ModuleInterface::kId || id == kAnyInterfaceId)
            return static_cast<ModuleInterface*>(this);
        return nullptr;
    }

    int32_t GetClassCount() override { return kClassTableSize; }
    InterfaceId GetClassId(int32_t position) override
    {
        if (position < 0 || position >= kClassTableSize)
            return 0;
        return kClassTable[position].id;
    }
    int32_t GetImplementationCount(InterfaceId id) override
    {
        const ClassTableEntry* entry = ClassRegistry::EntryFor(id);
        return entry ? entry->implementations : 0;
    }
    QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index) override
    {
        out = nullptr;
        if (ClassFactory factory = registry_.Find(id, index))
            out.Assign(factory());
        return out;
    }
    ResultCode Refresh() override { return Result::Ok; }

private:
    const ClassRegistry& registry_;
};

} // namespace quellar
