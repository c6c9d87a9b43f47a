#pragma once

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/settings/ModuleSettingsInterface.h"

#include <vector>

namespace quellar {

class ModuleSettingsRecord;

// The module settings store: one shared instance. Every operation holds its lock; modules on any
// thread may call it. Its tree is read and changed only under that lock: Save and CopyRecord hand
// out copies, and ReplaceRecordContent stores copies. Only GetRecord hands out a live element.
class QuellarModuleSettingsManager final
    : public LockableObjectBase
    , public ModuleSettingsInterface
    , public ClassInfoView<"QuellarModuleSettingsManager", ModuleSettingsInterface::kId, 1> {
public:
    QuellarModuleSettingsManager();

    bool IsComplete() const { return clock_ && root_ && records_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t IsValid(const char16_t* name, int64_t maxAgeSeconds) override;
    QuellarPtr<XMLTagInterface>& GetRecord(QuellarPtr<XMLTagInterface>& out, const char16_t* name, int32_t create,
        uint8_t* created) override;
    ResultCode SetTimeout(const char16_t* name, int32_t seconds) override;
    ResultCode LimitTimeout(const char16_t* name, int32_t seconds) override;
    ResultCode Remove(const char16_t* name) override;
    ResultCode Load(XMLTagInterface* element) override;
    QuellarPtr<XMLTagInterface>& Save(QuellarPtr<XMLTagInterface>& out) override;
    QuellarPtr<XMLTagInterface>& CopyRecord(QuellarPtr<XMLTagInterface>& out, const char16_t* name, int32_t create,
        uint8_t* created) override;
    ResultCode ReplaceRecordContent(const char16_t* name, XMLTagInterface* content) override;

private:
    // Objects an operation lets go of while it holds the lock; they are released after it.
    using Leftovers = std::vector<QuellarPtr<>>;

    WallClockMs Now() const;
    ModuleSettingsRecord* Find(QuellarUString* name);
    // GetRecord's look-up: drops an expired record, then makes a missing one when `create` is set.
    ModuleSettingsRecord* FindOrCreateLocked(QuellarUString& name, int32_t create, uint8_t* created,
        Leftovers& leftovers);
    // The element of GetRecord, or with `copy` a copy of it taken under the lock.
    QuellarPtr<XMLTagInterface> RecordElement(const char16_t* name, int32_t create, uint8_t* created, bool copy);
    ResultCode RemoveLocked(ModuleSettingsRecord& record, Leftovers& leftovers);
    void SaveLocked(Leftovers& leftovers);

    const QuellarPtr<SystemDateTimeInterface> clock_;
    QuellarPtr<XMLTagInterface> root_;
    const QuellarPtr<BankInterface> records_;
};

} // namespace quellar
