#pragma once

// Helpers shared by the container and boxed-value tests.

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "tests/support/FakeObject.h"

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace quellar::testing {

inline int32_t RefCount(InterfaceView* view)
{
    return view->refBlock()->count.load();
}

inline QuellarPtr<QuellarInt> Boxed(int32_t value)
{
    auto boxed = Create<QuellarInt>();
    boxed->Set(value);
    return boxed;
}

// Walks an enumerator by the consumer protocol: MoveNext, then Current while it returns 1.
inline std::vector<InterfaceView*> Drain(EnumeratorInterface* enumerator)
{
    std::vector<InterfaceView*> seen;
    while (enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        seen.push_back(enumerator->Current(element));
    }
    return seen;
}

inline std::vector<InterfaceView*> Drain(const QuellarPtr<EnumeratorInterface>& enumerator)
{
    return Drain(enumerator.get());
}

// The values of a run of boxed integers (null elements read as -1).
inline std::vector<int32_t> ValuesOf(const std::vector<InterfaceView*>& elements)
{
    std::vector<int32_t> values;
    for (InterfaceView* element : elements)
        values.push_back(element ? static_cast<QuellarInt*>(element)->Get() : -1);
    return values;
}

// Plain elements with a shared destroy counter.
class Elements {
public:
    explicit Elements(int count)
    {
        for (int i = 0; i < count; ++i)
            held_.emplace_back(static_cast<FakeView*>(new FakeObject("Element", 900, {}, &destroyed_)));
    }

    InterfaceView* operator[](size_t i) const { return held_[i].get(); }
    size_t size() const { return held_.size(); }
    int destroyed() const { return destroyed_.load(); }
    // True when the test's own reference is the only one left on each element.
    bool OnlyHeldHere() const
    {
        for (const auto& element : held_) {
            if (RefCount(element.get()) != 1)
                return false;
        }
        return true;
    }

private:
    std::atomic<int> destroyed_{0};
    std::vector<QuellarPtr<FakeView>> held_;
};

// An element whose destructor runs a callback: it stands for an object that calls back into the
// container that held it when it dies.
class CallbackElement final
    : public ObjectBase
    , public FakeView {
public:
    explicit CallbackElement(std::function<void()> onDestroyed)
        : FakeView(ownRefBlock())
        , onDestroyed_(std::move(onDestroyed))
    {
    }
    ~CallbackElement() override { onDestroyed_(); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    static QuellarPtr<> Make(std::function<void()> onDestroyed)
    {
        return QuellarPtr<>(static_cast<FakeView*>(new CallbackElement(std::move(onDestroyed))));
    }

private:
    std::function<void()> onDestroyed_;
};

} // namespace quellar::testing
