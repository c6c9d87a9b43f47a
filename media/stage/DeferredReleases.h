#pragma once

#include "kernel/object/QuellarPtr.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace quellar {

// References an operation let go of while it held its object's lock. The operation moves them
// into a local collection before it unlocks, and they are released when that goes out of scope,
// so no destructor runs under the lock. A few slots are kept inline: the frame path drops a
// reference or two per picture and should not allocate for it.
class DeferredReleases {
public:
    DeferredReleases() = default;
    DeferredReleases(const DeferredReleases&) = delete;
    DeferredReleases& operator=(const DeferredReleases&) = delete;

    template<class T>
    void Add(QuellarPtr<T>&& object)
    {
        if (!object)
            return;
        QuellarPtr<> untyped(std::move(object));
        if (used_ < slots_.size())
            slots_[used_++] = std::move(untyped);
        else
            overflow_.push_back(std::move(untyped));
    }

    // Hands everything held here over to `other`.
    void MoveTo(DeferredReleases& other)
    {
        for (size_t i = 0; i < used_; ++i)
            other.Add(std::move(slots_[i]));
        used_ = 0;
        for (QuellarPtr<>& object : overflow_)
            other.Add(std::move(object));
        overflow_.clear();
    }

private:
    std::array<QuellarPtr<>, 6> slots_;
    size_t used_ = 0;
    std::vector<QuellarPtr<>> overflow_;
};

} // namespace quellar
