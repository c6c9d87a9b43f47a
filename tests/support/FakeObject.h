#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace quellar::testing {

// A view with no operations of its own, standing in for any interface in tests.
class FakeView : public InterfaceView {
public:
    // A fake stands in for a class of any id.
    static constexpr bool IsAliasId(InterfaceId) { return true; }

protected:
    using InterfaceView::InterfaceView;
    ~FakeView() = default;
};

// An object that answers a list of ids with its main view, 19 with a class-information view
// naming `className`, and counts how often it was destroyed.
class FakeObject final
    : public ObjectBase
    , public FakeView
    , public ClassInfoInterface {
public:
    FakeObject(std::string className, InterfaceId primaryId, std::initializer_list<InterfaceId> ids,
        std::atomic<int>* destroyed = nullptr, int32_t sharingKind = 0)
        : FakeView(ownRefBlock())
        , ClassInfoInterface(ownRefBlock())
        , className_(std::move(className))
        , primaryId_(primaryId)
        , ids_(ids)
        , destroyed_(destroyed)
        , sharingKind_(sharingKind)
    {
    }
    ~FakeObject() override
    {
        if (destroyed_)
            destroyed_->fetch_add(1);
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ClassInfoInterface::kId || (sharingKind_ != 0 && id == kSharedInstanceId))
            return static_cast<ClassInfoInterface*>(this);
        if (id == kAnyInterfaceId || id == primaryId_)
            return mainView();
        for (InterfaceId answered : ids_) {
            if (answered == id)
                return mainView();
        }
        return nullptr;
    }

    const char* GetClassName() override { return className_.c_str(); }
    InterfaceId GetPrimaryInterfaceId() override { return primaryId_; }
    int32_t GetSharingKind() override { return sharingKind_; }

    InterfaceView* mainView() { return static_cast<FakeView*>(this); }
    InterfaceView* classInfoView() { return static_cast<ClassInfoInterface*>(this); }

private:
    std::string className_;
    InterfaceId primaryId_;
    std::vector<InterfaceId> ids_;
    std::atomic<int>* destroyed_;
    int32_t sharingKind_;
};

} // namespace quellar::testing
