#pragma once

#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 761: where a piece of generated code is, or will be.
class CodeAddressInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 761;

    virtual uintptr_t GetAddress() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CodeAddressInterface() = default;
};

// One protection record of QuellarDynamicHost::Protect: a range of the block and its access.
struct CodeSection {
    static constexpr uint32_t kExecutable = 1;
    static constexpr uint32_t kWritable = 2;

    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
};

// Interface 762: one block of executable memory, supplied by the platform layer. Its address
// (operation 2, from 761) is the block's base, 0 while there is none.
class QuellarDynamicHost : public CodeAddressInterface {
public:
    static constexpr InterfaceId kId = 762;

    // Replaces the block with a writable one of `size` bytes; -1 for a size of 0 or less, or
    // when no memory was mapped.
    virtual ResultCode Allocate(int32_t size) = 0;
    // With count 0 the whole block becomes executable and read-only; otherwise each record gets
    // its access. The processor then sees the written instructions. -1 without a block.
    virtual ResultCode Protect(const CodeSection* sections, int32_t count) = 0;

protected:
    using CodeAddressInterface::CodeAddressInterface;
    ~QuellarDynamicHost() = default;
};

// Interface 763: a code buffer with labels that is finally copied into a QuellarDynamicHost.
// A record is {uint32 length in bytes, this word included; then length - 4 bytes of code}.
class QuellarDynamicCompiler : public InterfaceView {
public:
    static constexpr InterfaceId kId = 763;

    virtual void Reset() = 0;
    virtual ResultCode Emit(const void* record) = 0;
    // A label at the current code offset.
    virtual QuellarPtr<CodeAddressInterface>& NewLabel(QuellarPtr<CodeAddressInterface>& out) = 0;
    // A new host holding a copy of the code, or null (no code, or no executable memory).
    virtual QuellarPtr<QuellarDynamicHost>& Finalize(QuellarPtr<QuellarDynamicHost>& out) = 0;
    // Emits the record, then deposits the bits of value into the set bits of mask in the last
    // code word, lowest first.
    virtual ResultCode EmitPatched(const void* record, uint32_t mask, uint32_t value) = 0;
    // Emits the record (a BNE with offset 0 when null), then deposits
    // (label address - offset before emitting + addend) >> shift into the mask bits of the last
    // word; the shift is arithmetic and a shift of 32 or more leaves the sign.
    virtual ResultCode EmitRelative(
        CodeAddressInterface* label, const void* record, int32_t addend, uint32_t mask, uint32_t shift)
        = 0;
    virtual int32_t GetSize() = 0;
    virtual uint32_t ReadWord(int32_t offset) = 0;
    virtual void WriteWord(int32_t offset, uint32_t value) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarDynamicCompiler() = default;
};

} // namespace quellar
