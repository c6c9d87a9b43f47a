#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quellar {

// The memory of one loaded document. The reader places the document's elements, texts and their
// arrays here instead of allocating each on its own; every placed object holds a reference on the
// arena, and the arena's memory goes back in one step when the last of them is destroyed. A part
// taken out of the tree and kept by a caller keeps working, and keeps the whole arena alive.
// Objects are placed by one thread (the reader's); references may be dropped from any thread.
class XMLArena {
public:
    struct Releaser {
        void operator()(XMLArena* arena) const { arena->Release(); }
    };
    // The maker's reference.
    using Holder = std::unique_ptr<XMLArena, Releaser>;

    // A new arena; null when memory ran out.
    static Holder Create();

    XMLArena(const XMLArena&) = delete;
    XMLArena& operator=(const XMLArena&) = delete;

    // A placed object's reference. Objects are placed only while the document is read, when
    // nothing but the reading thread can reach the arena or any of its objects, so the count
    // steps without a locked instruction; a document takes one per part.
    void Retain()
    {
        references_.store(references_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // The last reference frees every block of the arena.
    void Release();

    // A T placed in the arena, built from the arguments; null when memory ran out. Destroying it
    // runs its destructor and lets go of its reference on the arena.
    template<class T, class... Args>
    T* Make(Args&&... args);

    // A string placed in the arena with a copy of the units behind it, or null.
    QuellarUString* MakeString(const char16_t* units, int32_t length);

    // Room for `count` plain values that the arena's objects point to, or null. Nothing is
    // destroyed there: whoever fills the room releases what it holds.
    template<class T>
    T* MakeRoom(size_t count)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        return static_cast<T*>(Allocate(count * sizeof(T)));
    }

    // The exact comparator the document's elements start with, shared by all of them as clones
    // share their source's; null when it could not be made.
    ComparatorInterface* comparator() const { return comparator_.get(); }

    // Takes over a reference on a string that the arena's objects borrow: it is let go with the
    // arena, after the last of them. False when memory ran out (the reference is dropped then).
    bool Keep(QuellarPtr<QuellarUString> string);

private:
    struct Block;
    struct Kept;

    XMLArena() = default;
    ~XMLArena();

    // Bytes aligned for any object, or null.
    void* Allocate(size_t bytes);

    std::atomic<int32_t> references_ { 1 };
    Block* blocks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextBlockBytes_ = 0;
    Kept* kept_ = nullptr;
    QuellarPtr<ComparatorInterface> comparator_;
};

// A T whose memory belongs to an arena.
template<class T>
class ArenaPlaced final : public T {
public:
    template<class... Args>
    explicit ArenaPlaced(XMLArena& arena, Args&&... args)
        : T(std::forward<Args>(args)...)
        , arena_(arena)
    {
        arena_.Retain();
    }

    void Destroy() override
    {
        XMLArena& arena = arena_;
        this->~ArenaPlaced();
        arena.Release();
    }

private:
    XMLArena& arena_;
};

template<class T, class... Args>
T* XMLArena::Make(Args&&... args)
{
    void* memory = Allocate(sizeof(ArenaPlaced<T>));
    if (!memory)
        return nullptr;
    return new (memory) ArenaPlaced<T>(*this, std::forward<Args>(args)...);
}

} // namespace quellar
