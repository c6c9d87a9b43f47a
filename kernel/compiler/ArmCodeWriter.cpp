/*
 * Assembles ARM instruction words from their bit fields and hands them one by one to the dynamic
 * compiler. A branch to a known label gets its offset at once; a forward branch goes out with an
 * empty offset field and a record, from which ResolveBranch fills the field when the code has
 * reached the target. Without a compiler nothing is emitted.
 */
#include "kernel/compiler/ArmCodeWriter.h"

#include "kernel/services/Create.h"
#include "os/CpuFeatures.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace quellar {

namespace {

constexpr uint32_t kImmediateBit = 1u << 25;
constexpr uint32_t kMovImmediate = 0x03A00000;
constexpr uint32_t kMvnImmediate = 0x03E00000;
constexpr uint32_t kSubImmediate = 0x02400000;
constexpr uint32_t kOrrImmediate = 0x03800000;
constexpr uint32_t kBranch = 0x0A000000;
constexpr uint32_t kLinkBit = 1u << 24;
constexpr uint32_t kOffsetField = 0xFFFFFF;

// Each step of the search rotates left by 2: after `rotations` steps the 8-bit value v stands for
// v rotated right by 2 * rotations, which is what the rotation field of the encoding means.
int32_t ImmediateRotations(uint32_t value)
{
    // The smallest rotation wins: 0xFF00 becomes 0xFF after 12 steps (24 bits), while 0x101 never
    // fits because its set bits span nine positions.
    for (int32_t rotations = 0; rotations < 16; ++rotations) {
        if (std::rotl(value, 2 * rotations) <= 0xFF)
            return rotations;
    }
    return -1;
}

} // namespace

ArmCodeWriter::ArmCodeWriter()
    : compiler_(Create<QuellarDynamicCompiler>())
{
    if (QuellarServices* services = ProcessServices())
        dsp_ = (services->GetCpuFeatures() & os::CpuFeatureDsp) != 0;
    branches_.Init(0, QuellarMemBlock::kExactFirst);
}

bool ArmCodeWriter::IsImmediate(uint32_t value)
{
    return ImmediateRotations(value) >= 0;
}

uint32_t ArmCodeWriter::EncodeImmediate(uint32_t value)
{
    const int32_t rotations = ImmediateRotations(value);
    // An unrepresentable value would silently become another instruction.
    assert(rotations >= 0 && "EncodeImmediate of a value that is no operand-2 immediate");
    // For 0xFF00 this gives 0x02000CFF: value 0xFF, rotation field 12 and the immediate bit.
    return std::rotl(value, 2 * rotations) | static_cast<uint32_t>(rotations) << 8 | kImmediateBit;
}

void ArmCodeWriter::EmitWord(uint32_t word)
{
    if (!compiler_)
        return;
    // A record is its own size, 8, followed by the instruction word, both stored low byte first
    // whatever the host's byte order.
    uint8_t record[8];
    const uint32_t words[2] = { sizeof record, word };
    for (int i = 0; i < 8; ++i)
        record[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    compiler_->Emit(record);
}

void ArmCodeWriter::EmitDataProcessing(
    uint32_t condition, bool setFlags, uint32_t opcode, uint32_t rd, uint32_t rn, uint32_t operand2)
{
    // The fields are not masked, so condition, opcode and registers must each be 0-15, and an
    // immediate operand2 must already carry its immediate bit.
    EmitWord(condition << 28 | opcode << 21 | (setFlags ? 1u : 0u) << 20 | rn << 16 | rd << 12 | operand2);
}

uintptr_t ArmCodeWriter::Here()
{
    QuellarPtr<CodeAddressInterface> label;
    if (compiler_)
        compiler_->NewLabel(label);
    return label ? label->GetAddress() : 0;
}

uint32_t ArmCodeWriter::BranchWord(uint32_t condition, bool link, uintptr_t target, uintptr_t here)
{
    // The processor reads its program counter as the branch address plus 8, and the field counts
    // words. A branch to itself is therefore -8 >> 2 = -2, stored as 0xFFFFFE.
    const uint32_t offset = (static_cast<uint32_t>(target - here - 8) >> 2) & kOffsetField;
    return condition << 28 | kBranch | (link ? kLinkBit : 0) | offset;
}

void ArmCodeWriter::EmitBranchTo(CodeAddressInterface* label, uint32_t condition, bool link)
{
    if (!label)
        return;
    const uintptr_t here = Here();
    EmitWord(BranchWord(condition, link, label->GetAddress(), here));
}

int32_t ArmCodeWriter::EmitForwardBranch(uint32_t condition, bool link)
{
    if (!compiler_)
        return -1;
    // Taken before the word is emitted, so both values refer to the branch itself: the address for
    // measuring the distance, the code offset for patching.
    const BranchRecord record { Here(), compiler_->GetSize() };
    if (!branches_.Append(&record, sizeof record))
        return -1;
    EmitWord(condition << 28 | kBranch | (link ? kLinkBit : 0));
    return branches_.size() / static_cast<int32_t>(sizeof(BranchRecord)) - 1;
}

ResultCode ArmCodeWriter::ResolveBranch(int32_t index)
{
    const int32_t count = branches_.size() / static_cast<int32_t>(sizeof(BranchRecord));
    if (!compiler_ || index < 0 || index >= count)
        return Result::Failed;
    BranchRecord record;
    std::memcpy(&record, branches_.data() + index * sizeof(BranchRecord), sizeof record);
    const uintptr_t current = Here();
    const uint32_t offset = (static_cast<uint32_t>(current - record.position - 8) >> 2) & kOffsetField;
    // The offset is ORed into a field that is still zero, so each index may be resolved only once;
    // a second call would mix two offsets.
    compiler_->WriteWord(record.codeOffset, compiler_->ReadWord(record.codeOffset) | offset);
    return Result::Ok;
}

void ArmCodeWriter::LoadConstant(uint32_t rd, uint32_t value, uint32_t condition)
{
    const uint32_t prefix = condition << 28;
    if (IsImmediate(value)) {
        EmitWord(prefix | kMovImmediate | rd << 12 | EncodeImmediate(value));
        return;
    }
    if (IsImmediate(~value)) {
        EmitWord(prefix | kMvnImmediate | rd << 12 | EncodeImmediate(~value));
        return;
    }
    // Reached by values such as 0xFFFF0100: neither it nor its complement 0xFEFF fits, but its
    // negation 0xFF00 does, so rd becomes 0 - 0xFF00.
    if (IsImmediate(0u - value)) {
        EmitWord(prefix | kMovImmediate | rd << 12 | EncodeImmediate(0));
        EmitWord(prefix | kSubImmediate | rd << 16 | rd << 12 | EncodeImmediate(0u - value));
        return;
    }
    // This move is emitted even for a zero low byte, because it clears the rest of rd for the ORs.
    // Single bytes at these positions always encode. 0x12345678 takes four instructions, and each
    // zero upper byte saves one.
    EmitWord(prefix | kMovImmediate | rd << 12 | EncodeImmediate(value & 0xFF));
    for (const uint32_t mask : { 0xFF00u, 0xFF0000u, 0xFF000000u }) {
        if (value & mask)
            EmitWord(prefix | kOrrImmediate | rd << 16 | rd << 12 | EncodeImmediate(value & mask));
    }
}

} // namespace quellar
