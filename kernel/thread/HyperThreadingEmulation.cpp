/*
 * Calls a job's slices in index order within one locked loop and folds their results into a single
 * code.
 */
#include "kernel/thread/HyperThreadingEmulation.h"

namespace quellar {

InterfaceView* HyperThreadingEmulationObject::QueryInterface(InterfaceId id)
{
    if (id == HyperThreadingEmulation::kId || id == kAnyInterfaceId)
        return static_cast<HyperThreadingEmulation*>(this);
    return AnswerClassInfo(id);
}

ResultCode HyperThreadingEmulationObject::Run(int32_t count, SliceJob* job, void* argument)
{
    ObjectLock guard(lock());
    count_ = count;
    job_ = job;
    argument_ = argument;
    if (count_ < 1)
        return Result::Failed;
    ResultCode result = Result::Ok;
    bool failed = false;
    for (int32_t i = 0; i < count_; ++i) {
        const ResultCode slice = job_->RunSlice(i, argument_);
        // Tested before failed is updated, so the first negative code itself is still stored:
        // slices giving 0, -5 and 3 return -5.
        if (!failed)
            result = slice;
        failed = failed || slice < 0;
    }
    return result;
}

} // namespace quellar
