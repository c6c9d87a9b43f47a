#pragma once

#include "kernel/object/InterfaceView.h"

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace quellar {

// The one-word smart pointer by which every object is held. It owns one reference on the object
// behind its view while it is not null. Every operation accepts null.
template<class T = InterfaceView>
class QuellarPtr {
public:
    QuellarPtr() = default;
    QuellarPtr(std::nullptr_t) { }
    explicit QuellarPtr(T* view) { Init(view); }

    QuellarPtr(const QuellarPtr& other) { Init(other.view_); }
    QuellarPtr(QuellarPtr&& other) noexcept
        : view_(std::exchange(other.view_, nullptr))
    {
    }
    template<class U>
        requires(std::is_base_of_v<T, U> && !std::is_same_v<T, U>)
    QuellarPtr(const QuellarPtr<U>& other)
    {
        Init(other.get());
    }
    template<class U>
        requires(std::is_base_of_v<T, U> && !std::is_same_v<T, U>)
    QuellarPtr(QuellarPtr<U>&& other) noexcept
        : view_(other.leak())
    {
    }

    ~QuellarPtr() { Release(); }

    // Takes the new reference before dropping the old, so self-assignment is safe.
    QuellarPtr& operator=(const QuellarPtr& other)
    {
        Assign(other.view_);
        return *this;
    }
    QuellarPtr& operator=(QuellarPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(view_, std::exchange(other.view_, nullptr));
            if (old)
                DropReference(AsView(old));
        }
        return *this;
    }
    QuellarPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    void Assign(T* view)
    {
        if (view)
            TakeReference(AsView(view));
        T* old = std::exchange(view_, view);
        if (old)
            DropReference(AsView(old));
    }

    void Reset()
    {
        if (T* old = std::exchange(view_, nullptr))
            DropReference(AsView(old));
    }

    // Wraps a view that already carries the reference this pointer is to own, such as a
    // factory's result.
    static QuellarPtr Adopt(T* alreadyReferenced)
    {
        QuellarPtr result;
        result.view_ = alreadyReferenced;
        return result;
    }

    // Gives up ownership without dropping the reference.
    [[nodiscard]] T* leak() { return std::exchange(view_, nullptr); }

    T* get() const { return view_; }
    T* operator->() const { return view_; }
    T& operator*() const { return *view_; }
    explicit operator bool() const { return view_ != nullptr; }

    friend bool operator==(const QuellarPtr& a, const QuellarPtr& b) { return a.view_ == b.view_; }
    friend bool operator==(const QuellarPtr& a, std::nullptr_t) { return a.view_ == nullptr; }

private:
    static InterfaceView* AsView(T* view) { return static_cast<InterfaceView*>(view); }

    void Init(T* view)
    {
        view_ = view;
        if (view)
            TakeReference(AsView(view));
    }

    void Release() { Reset(); }

    T* view_ = nullptr;
};
static_assert(sizeof(QuellarPtr<>) == sizeof(void*));

// The ids a view of type T stands for: T::kId and the aliases T declares with
// `static constexpr bool IsAliasId(InterfaceId)` (ids of classes whose view for that id is a T).
// The untyped InterfaceView stands for every id.
template<class T>
constexpr bool IsIdOf(InterfaceId id)
{
    if constexpr (std::is_same_v<T, InterfaceView>)
        return true;
    else if constexpr (!requires { T::IsAliasId(id); })
        return id == T::kId;
    else if constexpr (requires { T::kId; })
        return id == T::kId || T::IsAliasId(id);
    else
        return T::IsAliasId(id);
}

namespace detail {
// Called only while compiling a check that failed: the error names it.
inline void InterfaceIdIsNotOfTheRequestedViewType() { }
} // namespace detail

// An id for a view of type T, so that the view an id gives back can be cast to T. A constant id
// is checked when the call is compiled; an id known only at run time goes through Checked.
template<class T>
class IdFor {
public:
    consteval IdFor(InterfaceId id)
        : value_(id)
    {
        if (!IsIdOf<T>(id))
            detail::InterfaceIdIsNotOfTheRequestedViewType();
    }

    static IdFor Checked(InterfaceId id)
    {
        assert(IsIdOf<T>(id) && "interface id is not of the requested view type");
        return IdFor(id, RunTime {});
    }

    constexpr InterfaceId value() const { return value_; }

private:
    struct RunTime { };
    IdFor(InterfaceId id, RunTime)
        : value_(id)
    {
    }

    InterfaceId value_;
};

// Any id names an untyped view.
template<>
class IdFor<InterfaceView> {
public:
    constexpr IdFor(InterfaceId id)
        : value_(id)
    {
    }
    static IdFor Checked(InterfaceId id) { return IdFor(id); }
    constexpr InterfaceId value() const { return value_; }

private:
    InterfaceId value_;
};

// The view for T's id with a reference of its own, or null.
template<class T>
QuellarPtr<T> QueryAs(InterfaceView* view, IdFor<T> id = T::kId)
{
    if (!view)
        return {};
    return QuellarPtr<T>(static_cast<T*>(view->QueryInterface(id.value())));
}

template<class T, class U>
QuellarPtr<T> QueryAs(const QuellarPtr<U>& ptr, IdFor<T> id = T::kId)
{
    return QueryAs<T>(static_cast<InterfaceView*>(ptr.get()), id);
}

} // namespace quellar
