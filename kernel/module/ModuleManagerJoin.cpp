#include "kernel/module/ModuleManagerJoin.h"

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
    for (const QuellarPtr<ModuleInterface>& module : modules_) {
        const int32_t count = module->GetClassCount();
        for (int32_t position = 0; position < count; ++position) {
            const InterfaceId id = module->GetClassId(position);
            const int32_t implementations = module->GetImplementationCount(id);
            if (MergedEntry* entry = Find(id))
                entry->implementations += implementations;
            else
                table_.push_back({id, implementations});
        }
    }
}

QuellarModuleManagerJoin::MergedEntry* QuellarModuleManagerJoin::Find(InterfaceId id)
{
    for (MergedEntry& entry : table_) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

} // namespace quellar
