#pragma once

#include "kernel/compiler/DynamicCodeInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// A position in generated code: its code offset until the compiler is finalised, then the host's
// base plus that offset. Answers 761 and 1.
class DynamicCompilerLabel final
    : public LockableObjectBase
    , public CodeAddressInterface {
public:
    explicit DynamicCompilerLabel(int32_t offset);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uintptr_t GetAddress() override;
    void SetHost(QuellarDynamicHost* host);

private:
    const int32_t offset_;
    QuellarPtr<QuellarDynamicHost> host_;
};

class QuellarDynamicCompilerObject final
    : public LockableObjectBase
    , public QuellarDynamicCompiler
    , public ClassInfoView<"QuellarDynamicCompiler", QuellarDynamicCompiler::kId> {
public:
    QuellarDynamicCompilerObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    void Reset() override;
    ResultCode Emit(const void* record) override;
    QuellarPtr<CodeAddressInterface>& NewLabel(QuellarPtr<CodeAddressInterface>& out) override;
    QuellarPtr<QuellarDynamicHost>& Finalize(QuellarPtr<QuellarDynamicHost>& out) override;
    ResultCode EmitPatched(const void* record, uint32_t mask, uint32_t value) override;
    ResultCode EmitRelative(
        CodeAddressInterface* label, const void* record, int32_t addend, uint32_t mask, uint32_t shift) override;
    int32_t GetSize() override;
    uint32_t ReadWord(int32_t offset) override;
    void WriteWord(int32_t offset, uint32_t value) override;

private:
    // Both expect the object's lock to be held.
    ResultCode EmitLocked(const void* record);
    void DepositIntoLastWord(uint32_t mask, uint32_t value);

    QuellarPtr<QuellarSmartArray> labels_;
    QuellarMemBlock code_;
};

// Scatters the low bits of value into the set bits of mask, lowest first; the other bits of word
// stay.
uint32_t DepositBits(uint32_t word, uint32_t mask, uint32_t value);

} // namespace quellar
