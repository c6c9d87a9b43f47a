/*
 * Checks machine code made at run time, from the memory that holds it to what it does when run.
 * The block's access rights are read back from the kernel's own map of the process, so they are
 * tested as they really are. ARM code from the writer is checked in three ways: as a word in a
 * finished block, as text from a disassembler, and by its results under an emulator. For the last
 * two the words are read out of the compiler and written to a file for the external tools.
 */
#include "kernel/compiler/ArmCodeWriter.h"
#include "kernel/services/Create.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using quellar::testing::RunTool;
using quellar::testing::TempFolder;

namespace {

class DynamicCode : public quellar::testing::ServicesFixture {
protected:
    // Registers the platform classes before the services start, so that Create can find the
    // dynamic host.
    void BeforeInitialize(ClassRegistry& registry) override { RegisterPlatformClasses(registry); }
};

// The permission field ("r-xp") of the mapping that holds `address`, or "" when none does. An
// anonymous block may share one mapping with a neighbour of the same access.
std::string MappingPermissions(uintptr_t address)
{
    // Opened anew on each call, because the tests change the access of a block between calls.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        const size_t dash = range.find('-');
        // A line starts with a range such as 7f00-8f00, in hexadecimal without a prefix, hence the
        // explicit base 16. The end is exclusive: an address equal to it belongs to the next
        // mapping.
        const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= start && address < end)
            return permissions;
    }
    return "";
}

void WriteCode(const std::filesystem::path& file, const std::vector<uint32_t>& words)
{
    std::ofstream out(file, std::ios::binary);
    for (uint32_t word : words) {
        // Low byte first, the order the ARM tools are run with, whatever the host's order:
        // 0xE12FFF1E is written as 1E FF 2F E1.
        const char bytes[4] = { static_cast<char>(word), static_cast<char>(word >> 8), static_cast<char>(word >> 16),
            static_cast<char>(word >> 24) };
        out.write(bytes, 4);
    }
}

std::vector<uint32_t> Words(QuellarDynamicCompiler& compiler)
{
    std::vector<uint32_t> words;
    // Offsets and GetSize are in bytes, and every ARM instruction takes four.
    for (int32_t offset = 0; offset < compiler.GetSize(); offset += 4)
        words.push_back(compiler.ReadWord(offset));
    return words;
}

} // namespace

TEST_F(DynamicCode, HostBlockIsWritableThenExecutableNeverBoth)
{
    auto host = Create<QuellarDynamicHost>();
    ASSERT_TRUE(host);
    // A size of zero is refused and leaves the host without a block, so there is no address and
    // nothing to protect.
    EXPECT_EQ(host->Allocate(0), Result::Failed);
    EXPECT_EQ(host->GetAddress(), 0u);
    EXPECT_EQ(host->Protect(nullptr, 0), Result::Failed);

    const int64_t before = services().systemObjectBytes();
    ASSERT_EQ(host->Allocate(4096), Result::Ok);
    EXPECT_EQ(services().systemObjectBytes(), before + 4096);
    // Kept as a plain number, because it is looked up again after the host is gone.
    const uintptr_t base = host->GetAddress();
    EXPECT_EQ(MappingPermissions(base), "rw-p");
    // With no sections given, the whole block becomes executable and loses its write access in the
    // same call.
    EXPECT_EQ(host->Protect(nullptr, 0), Result::Ok);
    EXPECT_EQ(MappingPermissions(base), "r-xp");

    // Records: one refused outside the block, then back to writable, then read-only.
    const CodeSection outside { 4000, 200, CodeSection::kWritable };
    EXPECT_EQ(host->Protect(&outside, 1), Result::Failed);
    const CodeSection writable { 0, 4096, CodeSection::kWritable };
    EXPECT_EQ(host->Protect(&writable, 1), Result::Ok);
    EXPECT_EQ(MappingPermissions(base), "rw-p");
    // No flags means neither writable nor executable. Access is set in whole pages, so naming 16
    // bytes is enough to change the page at the base.
    const CodeSection readOnly { 0, 16, 0 };
    EXPECT_EQ(host->Protect(&readOnly, 1), Result::Ok);
    EXPECT_EQ(MappingPermissions(base), "r--p");

    // Drops the only reference, which must both unmap the block and take its 4096 bytes off the
    // count.
    host = nullptr;
    EXPECT_EQ(services().systemObjectBytes(), before);
    EXPECT_EQ(MappingPermissions(base), "");
}

TEST_F(DynamicCode, FinalizedCodeLandsInAnExecutableBlock)
{
    ArmCodeWriter writer;
    writer.LoadConstant(0, 42);
    writer.EmitWord(0xE12FFF1E); // BX LR
    QuellarPtr<QuellarDynamicHost> host;
    writer.compiler()->Finalize(host);
    ASSERT_TRUE(host);
    EXPECT_EQ(MappingPermissions(host->GetAddress()), "r-xp");
    uint32_t first = 0;
    std::memcpy(&first, reinterpret_cast<const void*>(host->GetAddress()), sizeof first);
    // This is MOV r0, #42, with the constant in the low byte (0x2A). The code is only read, not
    // called, so the test does not need an ARM host.
    EXPECT_EQ(first, 0xE3A0002Au);
}

TEST_F(DynamicCode, DisassemblerReadsTheEmittedInstructions)
{
    QUELLAR_REQUIRE_TOOL("arm-linux-gnueabi-objdump", "binutils-arm-linux-gnueabi");
    ArmCodeWriter writer;
    QuellarPtr<CodeAddressInterface> top;
    // Made before anything is emitted, so the label stands for offset 0, and the branch at the end
    // is expected to read as a jump to 0x0.
    writer.compiler()->NewLabel(top);
    // No byte is zero, so this takes the longest form, one instruction per byte: 0x78 is 120,
    // 0x5600 is 22016, 0x340000 is 3407872 and 0x12000000 is 301989888.
    writer.LoadConstant(1, 0x12345678);
    writer.LoadConstant(2, 0xFFFFFF00);
    // The complement, 0xFFF, has twelve bits and does not fit an ARM immediate, so MVN cannot load
    // it. As 0 - 4096 it takes two instructions.
    writer.LoadConstant(3, 0xFFFFF000);
    writer.EmitDataProcessing(ArmCodeWriter::kAlways, true, 4, 4, 5, ArmCodeWriter::EncodeImmediate(1)); // ADDS
    writer.EmitBranchTo(top.get(), 0, true);                                                        // BLEQ
    TempFolder folder;
    const auto file = folder.path() / "code.bin";
    WriteCode(file, Words(*writer.compiler()));
    const std::string listing = RunTool("arm-linux-gnueabi-objdump -D -b binary -marm " + file.string());
    for (const char* expected : { "mov\tr1, #120", "orr\tr1, r1, #22016", "orr\tr1, r1, #3407872",
             "orr\tr1, r1, #301989888", "mvn\tr2, #255", "mov\tr3, #0", "sub\tr3, r3, #4096", "adds\tr4, r5, #1",
             "bleq\t0x0" }) {
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
    }
}

TEST_F(DynamicCode, EmittedConstantsRunUnderAnArmEmulator)
{
    QUELLAR_REQUIRE_TOOL("arm-linux-gnueabi-as", "binutils-arm-linux-gnueabi");
    QUELLAR_REQUIRE_TOOL("qemu-arm", "qemu-user");
    // Every routine gets five words, room for the longest constant and its return.
    constexpr int kRoutines = 1000;
    constexpr int kStrideWords = 5;
    std::mt19937 random(2026);
    std::vector<uint32_t> values;
    std::vector<uint32_t> code;
    for (int i = 0; i < kRoutines; ++i) {
        // An ARM immediate is eight bits rotated right by an even amount from 0 to 30, which is
        // exactly what this builds.
        const uint32_t immediate = std::rotr(random() & 0xFF, 2 * static_cast<int>(random() % 16));
        uint32_t value = 0;
        // Takes turns between values that suit each way of loading: an immediate, its complement,
        // its negative, and any word at all. For 0x1000 the middle two are 0xFFFFEFFF and
        // 0xFFFFF000.
        switch (i % 4) {
        case 0: value = immediate; break;
        case 1: value = ~immediate; break;
        case 2: value = 0u - immediate; break;
        default: value = random(); break;
        }
        values.push_back(value);
        ArmCodeWriter writer;
        writer.LoadConstant(0, value);
        writer.EmitWord(0xE12FFF1E); // BX LR
        std::vector<uint32_t> words = Words(*writer.compiler());
        // Has to come before the resize, which would cut a longer routine short and lose its
        // return.
        ASSERT_LE(words.size(), static_cast<size_t>(kStrideWords));
        words.resize(kStrideWords, 0xE1A00000); // NOP padding, never reached
        code.insert(code.end(), words.begin(), words.end());
    }

    TempFolder folder;
    WriteCode(folder.path() / "routines.bin", code);
    // Calls each routine in turn and prints r0 as eight hex digits. Reading pc gives the address
    // two instructions ahead, so lr points at the call to print_hex, where the routine returns.
    // The loop keeps its state in r4 and r5, which print_hex leaves alone. Adding 87 to a digit of
    // 10 or more gives lower-case letters (10 + 87 is 'a'). The temporary stream closes at the end
    // of this statement, so the file is complete before the assembler reads it.
    std::ofstream(folder.path() / "harness.s") << R"(
        .syntax unified
        .arm
        .text
        .global _start
_start:
        ldr     r4, =routines
        mov     r5, #0
next:
        mov     lr, pc
        mov     pc, r4
        bl      print_hex
        add     r4, r4, #)" << kStrideWords * 4 << R"(
        add     r5, r5, #1
        ldr     r6, =)" << kRoutines << R"(
        cmp     r5, r6
        blt     next
        mov     r0, #0
        mov     r7, #1
        svc     #0
print_hex:
        ldr     r1, =line
        mov     r2, #8
digit:
        mov     r3, r0, lsr #28
        cmp     r3, #10
        addlt   r3, r3, #48
        addge   r3, r3, #87
        strb    r3, [r1], #1
        mov     r0, r0, lsl #4
        subs    r2, r2, #1
        bne     digit
        mov     r0, #1
        ldr     r1, =line
        mov     r2, #9
        mov     r7, #4
        svc     #0
        mov     pc, lr
        .ltorg
        .align  2
routines:
        .incbin "routines.bin"
        .data
line:
        .ascii  "00000000\n"
)";
    const std::string dir = folder.path().string();
    // Runs inside the folder because the harness includes routines.bin by its bare name.
    RunTool("cd " + dir + " && arm-linux-gnueabi-as -o harness.o harness.s && arm-linux-gnueabi-ld -o harness harness.o");
    const std::string output = RunTool("qemu-arm " + dir + "/harness");
    std::string expected;
    for (uint32_t value : values) {
        char line[16];
        // The same form as the harness prints: eight lower-case digits with leading zeros and a
        // newline.
        std::snprintf(line, sizeof line, "%08x\n", value);
        expected += line;
    }
    EXPECT_EQ(output, expected);
}
