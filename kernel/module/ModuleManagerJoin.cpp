#include "kernel/module/ModuleManagerJoin.h"

#include <algorithm>

namespace quellar {

InterfaceView* QuellarModuleManagerJoin::QueryInterface(InterfaceId id)
{
    if (id == ModuleJoinInterface::kId || id == ModuleInterface::kId || id == kAnyInterfaceId)
        return static_cast<ModuleJoinInterface*>(this);
    return AnswerClassInfo(id);
}

int32_t QuellarModuleManagerJoin::GetClassCount()
{
    ObjectLock guard(lock());
    return static_cast<int32_t>(table_.size());
}

InterfaceId QuellarModuleManagerJoin::GetClassId(int32_t position)
{
    ObjectLock guard(lock());
    if (position < 0 || position >= static_cast<int32_t>(table_.size()))
        return 0;
    return table_[position].id;
}

int32_t QuellarModuleManagerJoin::GetImplementationCount(InterfaceId id)
{
    ObjectLock guard(lock());
    const MergedEntry* entry = Find(id);
    return entry ? entry->implementations : 0;
}

QuellarPtr<>& QuellarModuleManagerJoin::CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index)
{
    out = nullptr;
    int32_t local = index;
    for (const QuellarPtr<ModuleInterface>& module : modules_) {
        module->CreateInstance(out, id, local);
        if (out)
            break;
        local -= module->GetImplementationCount(id);
    }
    return out;
}

ResultCode QuellarModuleManagerJoin::Refresh()
{
    ObjectLock guard(lock());
    ResultCode result = Result::Ok;
    ResultCode firstFailure = Result::Ok;
    for (const QuellarPtr<ModuleInterface>& module : modules_) {
        result = module->Refresh();
        if (result < 0 && firstFailure == Result::Ok)
            firstFailure = result;
    }
    RebuildTable();
    return firstFailure < 0 ? firstFailure : result;
}

ResultCode QuellarModuleManagerJoin::AddModule(ModuleInterface* module)
{
    if (module)
        modules_.emplace_back(module);
    ObjectLock guard(lock());
    RebuildTable();
    return Result::Ok;
}

void QuellarModuleManagerJoin::RebuildTable()
{
    table_.clear();
    byId_.clear();
    for (const QuellarPtr<ModuleInterface>& module : modules_) {
        const int32_t count = module->GetClassCount();
        for (int32_t position = 0; position < count; ++position) {
            const InterfaceId id = module->GetClassId(position);
            const int32_t implementations = module->GetImplementationCount(id);
            const auto at = LowerBound(id);
            if (at != byId_.end() && table_[*at].id == id) {
                table_[*at].implementations += implementations;
            } else {
                byId_.insert(at, static_cast<int32_t>(table_.size()));
                table_.push_back({id, implementations});
            }
        }
    }
}

std::vector<int32_t>::iterator QuellarModuleManagerJoin::LowerBound(InterfaceId id)
{
    return std::lower_bound(byId_.begin(), byId_.end(), id,
        [this](int32_t position, InterfaceId wanted) { return table_[position].id < wanted; });
}

QuellarModuleManagerJoin::MergedEntry* QuellarModuleManagerJoin::Find(InterfaceId id)
{
    const auto at = LowerBound(id);
    return at != byId_.end() && table_[*at].id == id ? &table_[*at] : nullptr;
}

} // namespace quellar
