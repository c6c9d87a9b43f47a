#pragma once

#include "kernel/services/QuellarServices.h"

namespace quellar {

// Creates implementation `index` of `id` through the process's services object and stores its
// view for `id` in `out` (null when no class has it, or it does not answer the id).
template<class T>
QuellarPtr<T>& CreateInstance(QuellarPtr<T>& out, InterfaceId id = T::kId, int32_t index = 0)
{
    out = nullptr;
    QuellarServices* services = ProcessServices();
    if (!services)
        return out;
    if (index == 0) {
        out = QuellarPtr<T>::Adopt(static_cast<T*>(services->CreateInstance(id)));
        return out;
    }
    QuellarPtr<> made;
    services->CreateInstance(made, id, index);
    out = QueryAs<T>(made, id);
    return out;
}

template<class T>
QuellarPtr<T> Create(InterfaceId id = T::kId, int32_t index = 0)
{
    QuellarPtr<T> out;
    CreateInstance(out, id, index);
    return out;
}

// Creates into `ptr` only when it is empty: 1 when it holds an object afterwards, else 0.
template<class T>
int32_t CreateIfEmpty(QuellarPtr<T>& ptr, InterfaceId id = T::kId)
{
    if (ptr)
        return 1;
    CreateInstance(ptr, id);
    return ptr ? 1 : 0;
}

} // namespace quellar
