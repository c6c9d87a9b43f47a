#pragma once

#include "platform/linux/dshow/GraphInterfaces.h"

#include <atomic>
#include <new>
#include <utility>

namespace quellar::dshow {

// Holds one reference to a graph-layer object.
template<class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) { }
    explicit ComPtr(T* object)
        : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.object_)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        Assign(other.object_);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    // Takes over a reference the caller already holds.
    static ComPtr Adopt(T* referenced)
    {
        ComPtr out;
        out.object_ = referenced;
        return out;
    }

    void Assign(T* object)
    {
        if (object)
            object->AddRef();
        T* old = std::exchange(object_, object);
        if (old)
            old->Release();
    }
    void Reset()
    {
        if (T* old = std::exchange(object_, nullptr))
            old->Release();
    }
    // For out parameters that hand over a reference: the pointer is released first.
    T** Receive()
    {
        Reset();
        return &object_;
    }
    T* Detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }

private:
    T* object_ = nullptr;
};

// `iid`'s interface of `object`, referenced; null when it has none.
template<class T>
ComPtr<T> QueryCom(IUnknown* object, const Guid& iid)
{
    T* view = nullptr;
    QueryInto(object, iid, &view);
    return ComPtr<T>::Adopt(view);
}

// QueryInterface's answer for `found`, a view of `object` or null.
template<class Object>
HRESULT AnswerQuery(Object& object, void* found, void** out)
{
    if (!out)
        return Hr::Pointer;
    *out = found;
    if (!found)
        return Hr::NoInterface;
    object.AddRef();
    return Hr::Ok;
}

// Hands a held object out through `out` with a reference of its own (null stays null).
template<class T, class U>
HRESULT CopyOut(U* held, T** out)
{
    if (!out)
        return Hr::Pointer;
    *out = held;
    if (held)
        held->AddRef();
    return Hr::Ok;
}

// Hands a newly made object out through `out` with its first reference; null is no memory.
template<class T, class U>
HRESULT HandOutNew(U* made, T** out)
{
    if (!out) {
        delete made;
        return Hr::Pointer;
    }
    *out = made;
    if (!made)
        return Hr::OutOfMemory;
    made->AddRef();
    return Hr::Ok;
}

template<class T>
HRESULT ValueOut(const T& value, T* out)
{
    if (!out)
        return Hr::Pointer;
    *out = value;
    return Hr::Ok;
}

// A heap object of the graph layer implementing `Interfaces`: one reference count for all of
// them and one QueryInterface over Find. New objects start at count 0, as COM objects made by
// `new` do; the first ComPtr takes the first reference.
template<class... Interfaces>
class ComObject : public Interfaces... {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override { return AnswerQuery(*this, Find(iid), out); }
    uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            OnLastRelease();
        return left;
    }

protected:
    virtual ~ComObject() = default;
    // The interface `iid` names, or null.
    virtual void* Find(const Guid& iid) = 0;
    virtual void OnLastRelease() { delete this; }

private:
    std::atomic<uint32_t> references_ {0};
};

// An enumerator that walks positions 0, 1, 2 ... of what Fetch reads, `kIid` its interface id.
template<class Interface, class Item, Guid kIid>
class PositionEnumerator : public ComObject<Interface> {
public:
    // S_OK when `count` items were fetched, else VFW_S_NO_MORE_ITEMS.
    HRESULT Next(uint32_t count, Item* items, uint32_t* fetched) override
    {
        if (!items)
            return Hr::Pointer;
        uint32_t got = 0;
        while (got < count && Fetch(position_, &items[got])) {
            ++position_;
            ++got;
        }
        if (fetched)
            *fetched = got;
        return got == count ? Hr::Ok : Hr::NoMoreItems;
    }
    HRESULT Skip(uint32_t count) override
    {
        position_ += static_cast<int32_t>(count);
        return Hr::Ok;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        return Hr::Ok;
    }

protected:
    // The item at `position`, with a reference or freshly made; false past the end.
    virtual bool Fetch(int32_t position, Item* item) = 0;

private:
    void* Find(const Guid& iid) override
    {
        return iid == Iid::Unknown || iid == kIid ? static_cast<Interface*>(this) : nullptr;
    }

    int32_t position_ = 0;
};

} // namespace quellar::dshow
