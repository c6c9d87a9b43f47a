#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>
#include <utility>

namespace quellar {

// A string object: one block from the services' allocator holding the object and, right behind
// it, its units and their terminating 0. `View` is QuellarString or QuellarUString. Not final: an
// owner may place strings, units and all, in memory of its own and give them a Destroy that
// returns them there.
template<class View>
class StringObject
    : public ObjectBase
    , public View {
public:
    using Unit = typename View::UnitType;

    // A new object for `length` units (count 0, the terminator written), or null when memory ran
    // out or the length does not fit the view. Its units are written through StringDraft.
    static StringObject* Allocate(int64_t length);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
    uint32_t GetHash() override;
    int32_t Equals(InterfaceView* other) override;

    // The block came from QuellarServices::Alloc: deleting the object returns it in one Free.
    static void operator delete(void* block);

protected:
    // `units` hold length units and a terminating 0, and outlive the object.
    StringObject(const Unit* units, int32_t length)
        : View(ownRefBlock(), units, length)
    {
    }
    ~StringObject() override = default;

private:
    template<class> friend class StringDraft;

    Unit* units() { return reinterpret_cast<Unit*>(this + 1); }
};

static_assert(sizeof(StringObject<QuellarString>) == 56);
static_assert(sizeof(StringObject<QuellarUString>) == 56);

// A string between its allocation and its hand-out, the only time its units may be written.
// An unpublished draft gives its block back.
template<class View>
class StringDraft {
public:
    using Unit = typename View::UnitType;

    explicit StringDraft(int64_t length)
        : object_(StringObject<View>::Allocate(length))
    {
    }
    ~StringDraft()
    {
        if (object_)
            object_->Destroy();
    }
    StringDraft(const StringDraft&) = delete;
    StringDraft& operator=(const StringDraft&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    Unit* units() { return object_->units(); }

    // Stores the string in `out`, which takes its first reference; null when allocation failed.
    QuellarPtr<View>& Publish(QuellarPtr<View>& out)
    {
        View* view = std::exchange(object_, nullptr);
        if (!view) {
            out = nullptr;
            return out;
        }
        // Nobody else can see the new string yet: its first reference needs no atomic update.
        view->refBlock()->count.store(1, std::memory_order_relaxed);
        out = QuellarPtr<View>::Adopt(view);
        return out;
    }

private:
    StringObject<View>* object_;
};

// A new string holding a copy of `count` units (count >= 0).
template<class View>
QuellarPtr<View>& MakeStringCopy(QuellarPtr<View>& out, const typename View::UnitType* units, int64_t count);

extern template class StringObject<QuellarString>;
extern template class StringObject<QuellarUString>;

} // namespace quellar
