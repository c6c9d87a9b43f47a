/*
 * Presents several modules as one class source. Adding or refreshing modules rebuilds a merged
 * table with one row per id and the summed implementation counts, plus a hash index into it;
 * counts and ids are answered from there. Creation does not use the table but asks the modules in
 * the order they were added.
 */
#include "kernel/module/ModuleManagerJoin.h"

#include <algorithm>
#include <bit>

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
        // Makes the index relative to the next module. If the first has 2 implementations and the
        // second 3, index 3 fails in the first and becomes index 1 in the second.
        local -= module->GetImplementationCount(id);
    }
    return out;
}

ResultCode QuellarModuleManagerJoin::Refresh()
{
    ObjectLock guard(lock());
    ResultCode result = Result::Ok;
    ResultCode firstFailure = Result::Ok;
    // A failing module does not stop the others. Results 0, -5, -7 return -5; without a failure
    // the last module's result is returned.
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

// Both callers hold the lock.
void QuellarModuleManagerJoin::RebuildTable()
{
    table_.clear();
    // Each module's count is read once: the slots must outnumber whatever the walk below meets.
    std::vector<int32_t> counts;
    counts.reserve(modules_.size());
    size_t listed = 0;
    for (const QuellarPtr<ModuleInterface>& module : modules_) {
        counts.push_back(std::max(module->GetClassCount(), 0));
        listed += static_cast<size_t>(counts.back());
    }
    // A power of two lets SlotFor mask instead of divide, and at least half the slots stay empty,
    // so its probing always ends. 197 listed classes give 394, rounded up to 512; 5 give the
    // minimum of 16.
    slots_.assign(std::bit_ceil(std::max<size_t>(2 * listed, 16)), kEmptySlot);
    for (size_t m = 0; m < modules_.size(); ++m) {
        ModuleInterface& module = *modules_[m];
        for (int32_t position = 0; position < counts[m]; ++position) {
            const InterfaceId id = module.GetClassId(position);
            const int32_t implementations = module.GetImplementationCount(id);
            // The reference points into slots_, so growing table_ below does not invalidate it.
            int32_t& slot = slots_[SlotFor(id)];
            if (slot != kEmptySlot) {
                table_[static_cast<size_t>(slot)].implementations += implementations;
            } else {
                slot = static_cast<int32_t>(table_.size());
                table_.push_back({id, implementations});
            }
        }
    }
}

// Returns the slot holding the id, or the empty slot where it belongs. Needs a non-empty slots_,
// which Find checks.
size_t QuellarModuleManagerJoin::SlotFor(InterfaceId id) const
{
    const size_t mask = slots_.size() - 1;
    uint32_t hash = static_cast<uint32_t>(id) * 0x9E37'79B1u;
    // The mask keeps only low bits, so the high ones are folded in first.
    hash ^= hash >> 16;
    size_t at = hash & mask;
    while (slots_[at] != kEmptySlot && table_[static_cast<size_t>(slots_[at])].id != id)
        at = (at + 1) & mask;
    return at;
}

// The pointer lasts until the next rebuild, so it is used under the lock.
QuellarModuleManagerJoin::MergedEntry* QuellarModuleManagerJoin::Find(InterfaceId id)
{
    if (slots_.empty())
        return nullptr;
    const int32_t slot = slots_[SlotFor(id)];
    return slot == kEmptySlot ? nullptr : &table_[static_cast<size_t>(slot)];
}

} // namespace quellar
