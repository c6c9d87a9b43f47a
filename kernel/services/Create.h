#pragma once

#include "kernel/services/QuellarServices.h"

#include <type_traits>

namespace quellar {

// Creates implementation `index` of `id` through the process's services object and stores its
// view for `id` in `out` (null when no class has it, or it does not answer the id). The id is
// T's own or an alias T declares (IdFor).
template<class T>
QuellarPtr<T>& CreateInstance(QuellarPtr<T>& out, std::type_identity_t<IdFor<T>> id = T::kId, int32_t index = 0)
{
    out = nullptr;
    QuellarServices* services = ProcessServices();
    if (!services)
        return out;
    if (index == 0) {
        out = QuellarPtr<T>::Adopt(static_cast<T*>(services->CreateInstance(id.value())));
        return out;
    }
    QuellarPtr<> made;
    services->CreateInstance(made, id.value(), index);
    out = QueryAs<T>(made, id);
    return out;
}

template<class T>
QuellarPtr<T> Create(IdFor<T> id = T::kId, int32_t index = 0)
{
    QuellarPtr<T> out;
    CreateInstance(out, id, index);
    return out;
}

// Creates into `ptr` only when it is empty: 1 when it holds an object afterwards, else 0.
template<class T>
int32_t CreateIfEmpty(QuellarPtr<T>& ptr, std::type_identity_t<IdFor<T>> id = T::kId)
{
    if (ptr)
        return 1;
    CreateInstance(ptr, id);
    return ptr ? 1 : 0;
}

} // namespace quellar
