#pragma once

#include "kernel/geometry/CanvasInterfaces.h"

namespace quellar {

// Brackets pixel work on a surface that must be locked for it: Lock now, Unlock at the end of
// the scope. Nothing for a surface without a lock view (null). The words carry no meaning for
// the canvas and the results are not checked.
class SurfaceLockScope {
public:
    explicit SurfaceLockScope(SurfaceLockInterface* lock)
        : lock_(lock)
    {
        if (lock_)
            lock_->Lock(0, 0);
    }
    ~SurfaceLockScope()
    {
        if (lock_)
            lock_->Unlock(0, 0);
    }
    SurfaceLockScope(const SurfaceLockScope&) = delete;
    SurfaceLockScope& operator=(const SurfaceLockScope&) = delete;

private:
    SurfaceLockInterface* lock_;
};

} // namespace quellar
