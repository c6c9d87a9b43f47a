#pragma once

#include "kernel/module/ClassRegistry.h"
#include "kernel/module/ModuleInterface.h"
#include "kernel/object/ObjectBase.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace quellar::testing {

// A module of fake classes under arbitrary ids, joined ahead of the built-in module, so a test
// can add classes (and ids the class table does not have) without touching the table.
class TestModule final
    : public LockableObjectBase
    , public ModuleInterface {
public:
    TestModule()
        : ModuleInterface(ownRefBlock())
    {
    }

    ~TestModule() override
    {
        if (onDestroy_)
            onDestroy_();
    }

    // Runs when the module dies: the module chain releases it last at shutdown.
    void SetOnDestroy(std::function<void()> onDestroy) { onDestroy_ = std::move(onDestroy); }

    // Adds one more implementation of `id`; the first added is index 0.
    void Add(InterfaceId id, ClassFactory factory)
    {
        classes_.push_back({id, factory});
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ModuleInterface::kId || id == 1)
            return static_cast<ModuleInterface*>(this);
        return nullptr;
    }

    int32_t GetClassCount() override { return static_cast<int32_t>(Ids().size()); }
    InterfaceId GetClassId(int32_t position) override
    {
        std::vector<InterfaceId> ids = Ids();
        return position >= 0 && position < static_cast<int32_t>(ids.size()) ? ids[position] : 0;
    }
    int32_t GetImplementationCount(InterfaceId id) override
    {
        int32_t count = 0;
        for (const Class& c : classes_)
            count += c.id == id;
        return count;
    }
    QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index) override
    {
        out = nullptr;
        for (const Class& c : classes_) {
            if (c.id == id && index-- == 0) {
                out.Assign(c.factory());
                break;
            }
        }
        return out;
    }
    ResultCode Refresh() override { return 0; }

private:
    struct Class {
        InterfaceId id;
        ClassFactory factory;
    };

    std::vector<InterfaceId> Ids() const
    {
        std::vector<InterfaceId> ids;
        for (const Class& c : classes_) {
            if (std::find(ids.begin(), ids.end(), c.id) == ids.end())
                ids.push_back(c.id);
        }
        return ids;
    }

    std::vector<Class> classes_;
    std::function<void()> onDestroy_;
};

} // namespace quellar::testing
