/*
 * Forwards block allocation and release to the services object; when there is none, Alloc gives
 * null and Free reports failure, so callers must check the result.
 */
#include "services/small/QuellarCOMEmul.h"

#include "kernel/services/QuellarServices.h"

namespace quellar {

InterfaceView* QuellarCOMEmul::QueryInterface(InterfaceId id)
{
    if (id == TaskMemoryInterface::kId || id == kAnyInterfaceId)
        return static_cast<TaskMemoryInterface*>(this);
    return AnswerClassInfo(id);
}

void* QuellarCOMEmul::Alloc(size_t size)
{
    return services() ? services()->Alloc(size) : nullptr;
}

int32_t QuellarCOMEmul::Free(void* block)
{
    return services() ? services()->Free(block) : Result::Failed;
}

} // namespace quellar
