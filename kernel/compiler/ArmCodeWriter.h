#pragma once

#include "kernel/compiler/DynamicCodeInterfaces.h"
#include "kernel/memory/QuellarMemBlock.h"

#include <cstdint>

namespace quellar {

// Encodes 32-bit ARM (not Thumb) instructions into one QuellarDynamicCompiler: data processing
// with immediates, branches to known or later positions, and constant loading. Registers are
// 0-15; conditions are the ARM condition codes, 14 being "always". Lives on the stack of the
// function generating a routine; the writer and its compiler belong to that one thread.
class ArmCodeWriter {
public:
    static constexpr uint32_t kAlways = 14;

    // Creates its compiler (interface 763); compiler() is null when none could be made.
    ArmCodeWriter();
    ArmCodeWriter(const ArmCodeWriter&) = delete;
    ArmCodeWriter& operator=(const ArmCodeWriter&) = delete;

    // True when rotating value left by 2 bits at a time, at most 15 times, brings it to 0-255.
    static bool IsImmediate(uint32_t value);
    // The operand-2 immediate of a representable value, with the immediate bit (25) set.
    static uint32_t EncodeImmediate(uint32_t value);

    void EmitWord(uint32_t word);
    void EmitDataProcessing(uint32_t condition, bool setFlags, uint32_t opcode, uint32_t rd, uint32_t rn,
        uint32_t operand2);
    // B (or BL with link) to a label, from the current position.
    void EmitBranchTo(CodeAddressInterface* label, uint32_t condition, bool link);
    // A branch whose target comes later: returns the index that ResolveBranch takes.
    int32_t EmitForwardBranch(uint32_t condition, bool link);
    // Points recorded branch `index` at the current position; -1 for an index never returned.
    ResultCode ResolveBranch(int32_t index);
    // Rd = value in one to four instructions.
    void LoadConstant(uint32_t rd, uint32_t value, uint32_t condition = kAlways);

    QuellarDynamicCompiler* compiler() const { return compiler_.get(); }
    bool hasDsp() const { return dsp_; }

private:
    struct BranchRecord {
        uintptr_t position; // the branch's label address, taken when it was emitted
        int32_t codeOffset;
    };

    // The current position as a label address; 0 when no label could be made.
    uintptr_t Here();
    static uint32_t BranchWord(uint32_t condition, bool link, uintptr_t target, uintptr_t here);

    QuellarPtr<QuellarDynamicCompiler> compiler_;
    bool dsp_ = false;
    QuellarMemBlock branches_;
};

} // namespace quellar
