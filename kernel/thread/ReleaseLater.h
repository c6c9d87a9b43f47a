#pragma once

#include "kernel/object/QuellarPtr.h"

#include <utility>

namespace quellar {

// Hands the reference `object` holds to the garbage collector, which drops it on the kernel's
// housekeeping thread: for an owner that may hold the last reference to a worker on that worker's
// own thread, or inside one of the object's own operations. True when the collector took it
// (`object` is empty then). False when no collector takes objects (before Initialize, or once
// shutdown has disabled it): `object` keeps its reference and the caller decides, usually by
// dropping it where it stands.
bool ReleaseLater(QuellarPtr<>&& object);

template<class T>
bool ReleaseLater(QuellarPtr<T>&& object)
{
    QuellarPtr<> view(std::move(object));
    if (ReleaseLater(std::move(view)))
        return true;
    object = QuellarPtr<T>::Adopt(static_cast<T*>(view.leak()));
    return false;
}

} // namespace quellar
