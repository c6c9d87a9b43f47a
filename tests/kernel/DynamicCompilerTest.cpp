/*
 * Checks the ARM code emitter word by word against expected encodings, without running any of the
 * emitted code. The tests drive ArmCodeWriter, or the compiler object directly, then read the
 * words back by byte offset and compare them. Branch and label tests depend on emission order,
 * since each offset follows from the words emitted before it. Finalising is tested through a host
 * class, registered before the services start, that keeps the code in a heap block. The last test
 * pins the slot numbers of the virtual methods.
 */
#include "kernel/compiler/ArmCodeWriter.h"
#include "kernel/compiler/QuellarDynamicCompilerObject.h"
#include "kernel/module/KernelClasses.h"
#include "kernel/services/Create.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quellar;
using quellar::testing::ExpectSlots;
using quellar::testing::Slot;

namespace {

// A host over ordinary heap memory: the emitter's tests look at the copied words, they never run
// them.
class HeapHost final
    : public LockableObjectBase
    , public QuellarDynamicHost
    , public ClassInfoView<"QuellarDynamicHost", QuellarDynamicHost::kId> {
public:
    // Both interface views get the object's one reference block, so a reference taken through
    // either counts for the same object.
    HeapHost()
        : QuellarDynamicHost(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The code address id gets the host view as well, because GetAddress is reached through
        // it.
        if (id == QuellarDynamicHost::kId || id == CodeAddressInterface::kId || id == kAnyInterfaceId)
            return static_cast<QuellarDynamicHost*>(this);
        return AnswerClassInfo(id);
    }

    // An empty vector's data() need not be null, so the state without a block is reported as 0
    // explicitly.
    uintptr_t GetAddress() override { return block_.empty() ? 0 : reinterpret_cast<uintptr_t>(block_.data()); }
    ResultCode Allocate(int32_t size) override
    {
        // Clearing comes before the size check, so a refused size also drops the earlier block and
        // GetAddress returns 0 afterwards.
        block_.clear();
        if (size <= 0)
            return Result::Failed;
        block_.resize(static_cast<size_t>(size));
        return Result::Ok;
    }
    // The section and the flags are ignored, as heap memory needs no change to be read back; only
    // a missing block makes this fail.
    ResultCode Protect(const CodeSection*, int32_t) override
    {
        protectCalls++;
        return block_.empty() ? Result::Failed : Result::Ok;
    }

    int protectCalls = 0;

private:
    std::vector<uint8_t> block_;
};

// Supplies running services, which creating a compiler needs. The encoding and slot tests call
// nothing that creates objects, so they do without it.
class DynamicCompiler : public quellar::testing::ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        registry.Register<HeapHost>(QuellarDynamicHost::kId, 0);
    }

    // Offsets are in bytes and an ARM instruction takes four, hence the step.
    static std::vector<uint32_t> Words(QuellarDynamicCompiler& compiler)
    {
        std::vector<uint32_t> words;
        for (int32_t offset = 0; offset < compiler.GetSize(); offset += 4)
            words.push_back(compiler.ReadWord(offset));
        return words;
    }

    static std::vector<uint8_t> Record(std::initializer_list<uint32_t> code)
    {
        std::vector<uint8_t> bytes;
        // The length word counts itself: two code words give 4 + 4 * 2 = 12, and an empty record
        // would give 4.
        const uint32_t length = 4 + 4 * static_cast<uint32_t>(code.size());
        // Shifting writes the lowest byte first whatever the byte order of the machine running the
        // test.
        auto put = [&bytes](uint32_t word) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        };
        put(length);
        for (uint32_t word : code)
            put(word);
        return bytes;
    }
};

} // namespace

TEST(ArmCodeWriterEncoding, ImmediatesRotateByTwoBitsAtATime)
{
    struct Case {
        uint32_t value;
        bool representable;
        uint32_t encoded;
    };
    // An immediate is eight bits rotated right by twice the four-bit field at bits 8 to 11. For
    // 256 that field is 0xC, so 1 turns by 24. 0x101 fails because its set bits span nine places.
    const Case cases[] = {
        { 0, true, 0x02000000 },
        { 255, true, 0x020000FF },
        { 256, true, 0x02000C01 },          // 1 rotated right by 24
        { 0xFF000000, true, 0x020004FF },   // 0xFF rotated right by 8
        { 0xF000000F, true, 0x020002FF },   // 0xFF rotated right by 4
        { 0x3FC, true, 0x02000FFF },        // 0xFF rotated right by 30
        { 0x101, false, 0 },
        { 0x12345678, false, 0 },
        { 0x1FE0000F, false, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArmCodeWriter::IsImmediate(c.value), c.representable) << std::hex << c.value;
        if (c.representable) {
            EXPECT_EQ(ArmCodeWriter::EncodeImmediate(c.value), c.encoded) << std::hex << c.value;
        }
    }
}

TEST_F(DynamicCompiler, LoadConstantTakesTheFirstFormThatFits)
{
    struct Case {
        uint32_t value;
        std::vector<uint32_t> words;
    };
    // The order of forms matters: a plain immediate, then the complement, then subtraction from
    // zero, and last one instruction per nonzero byte. For 0x12345678 the byte 0x34 appears as
    // 0x0D rotated by 14, which is also 0x340000.
    const Case cases[] = {
        { 0x78, { 0xE3A00078 } },                                               // MOV r0, #0x78
        { 0xFFFFFF00, { 0xE3E000FF } },                                         // MVN r0, #0xFF
        { 0xFFFFFFFF, { 0xE3E00000 } },                                         // MVN r0, #0
        { 0xFFFFF000, { 0xE3A00000, 0xE2400A01 } },                             // MOV #0; SUB #0x1000
        { 0x12345678, { 0xE3A00078, 0xE3800C56, 0xE380070D, 0xE3800412 } },    // MOV, ORR x3
        { 0x00120078, { 0xE3A00078, 0xE3800812 } },                             // zero bytes skipped
    };
    for (const Case& c : cases) {
        ArmCodeWriter writer;
        ASSERT_TRUE(writer.compiler());
        writer.LoadConstant(0, c.value);
        EXPECT_EQ(Words(*writer.compiler()), c.words) << std::hex << c.value;
    }
    ArmCodeWriter writer;
    // The condition goes into the top four bits and the register into bits 12 to 15.
    writer.LoadConstant(3, 0x10, 0); // condition EQ, register 3
    EXPECT_EQ(Words(*writer.compiler()), std::vector<uint32_t>({ 0x03A03010 }));
}

TEST_F(DynamicCompiler, BranchesCountFromTheBranchPlusEight)
{
    ArmCodeWriter writer;
    QuellarDynamicCompiler& compiler = *writer.compiler();
    // Taken before anything is emitted, so the label stands at offset 0. The branch at offset 8
    // then holds (0 - 8 - 8) >> 2 = -4, which is 0xFFFFFC in 24 bits.
    QuellarPtr<CodeAddressInterface> top;
    compiler.NewLabel(top);
    writer.EmitWord(0xE1A00000); // NOP
    writer.EmitWord(0xE1A00000);
    writer.EmitBranchTo(top.get(), ArmCodeWriter::kAlways, false);
    EXPECT_EQ(compiler.ReadWord(8), 0xEAFFFFFCu);

    const int32_t forward = writer.EmitForwardBranch(1, true); // BLNE, at offset 12
    writer.EmitWord(0xE1A00000);
    EXPECT_EQ(compiler.ReadWord(12), 0x1B000000u);
    EXPECT_EQ(writer.ResolveBranch(forward), Result::Ok); // target: offset 20
    EXPECT_EQ(compiler.ReadWord(12), 0x1B000000u);       // (20 - 12 - 8) >> 2 = 0
    writer.EmitWord(0xE1A00000);
    // The distance here is not zero, so resolving must visibly change the word: (36 - 24 - 8) >> 2
    // = 1.
    const int32_t later = writer.EmitForwardBranch(ArmCodeWriter::kAlways, false); // offset 24
    writer.EmitWord(0xE1A00000);
    writer.EmitWord(0xE1A00000);
    EXPECT_EQ(writer.ResolveBranch(later), Result::Ok); // target: offset 36
    EXPECT_EQ(compiler.ReadWord(24), 0xEA000001u);

    // Resolving a value that no forward branch returned must fail and leave both the size and the
    // words as they were.
    const int32_t size = compiler.GetSize();
    const std::vector<uint32_t> before = Words(compiler);
    EXPECT_EQ(writer.ResolveBranch(later + 1), Result::Failed);
    EXPECT_EQ(writer.ResolveBranch(-1), Result::Failed);
    EXPECT_EQ(compiler.GetSize(), size);
    EXPECT_EQ(Words(compiler), before);
}

TEST_F(DynamicCompiler, PatchedAndRelativeWordsDepositIntoTheMaskBits)
{
    auto compiler = Create<QuellarDynamicCompiler>();
    ASSERT_TRUE(compiler);
    // Null records and a null label are refused before anything is appended, so the size stays 0.
    EXPECT_EQ(compiler->Emit(nullptr), Result::Failed);
    EXPECT_EQ(compiler->EmitPatched(nullptr, 0xF, 1), Result::Failed);
    EXPECT_EQ(compiler->EmitRelative(nullptr, nullptr, 0, 0xFFFFFF, 2), Result::Failed);
    EXPECT_EQ(compiler->GetSize(), 0);

    // The value's bits fill the mask's set bits from the lowest up: 0b101 into 0xF0F0.
    const auto record = Record({ 0xFFFFFFFF });
    // Masked bits are replaced, not merged: 0xFFFFFFFF without 0xF0F0 is 0xFFFF0F0F. The 5 then
    // lands in bits 4 to 7, and bits 12 to 15 receive zeros.
    EXPECT_EQ(compiler->EmitPatched(record.data(), 0x0000F0F0, 0x5), Result::Ok);
    EXPECT_EQ(compiler->ReadWord(0), 0xFFFF0F5Fu);
    EXPECT_EQ(DepositBits(0, 0x80000001, 0x3), 0x80000001u);

    QuellarPtr<CodeAddressInterface> start;
    compiler->NewLabel(start); // offset 4
    const auto two = Record({ 0xE1A00000, 0xE3A00000 });
    EXPECT_EQ(compiler->Emit(two.data()), Result::Ok);
    // No record: a BNE whose offset field gets (4 - 12 - 8) >> 2 = -4.
    EXPECT_EQ(compiler->EmitRelative(start.get(), nullptr, -8, 0xFFFFFF, 2), Result::Ok);
    EXPECT_EQ(compiler->ReadWord(12), 0x1AFFFFFCu);
    // A shift of 32 or more leaves the sign: all ones for a backward distance, 0 forward.
    EXPECT_EQ(compiler->EmitRelative(start.get(), nullptr, 0, 0xFF, 40), Result::Ok);
    // The distance is 4 - 16 + 0 = -12; shifted down to -1, it fills the eight mask bits.
    EXPECT_EQ(compiler->ReadWord(16), 0x1A0000FFu);
    EXPECT_EQ(compiler->EmitRelative(start.get(), nullptr, 100, 0xFF, 32), Result::Ok);
    // With the addend of 100 the distance is 4 - 20 + 100 = 84, so nothing remains after the
    // shift.
    EXPECT_EQ(compiler->ReadWord(20), 0x1A000000u);

    // A record whose length word is below 4 is refused.
    const uint8_t broken[4] = { 3, 0, 0, 0 };
    EXPECT_EQ(compiler->Emit(broken), Result::Failed);
    // Six words are in place, and the refused record added none.
    EXPECT_EQ(compiler->GetSize(), 24);
}

TEST_F(DynamicCompiler, FinalizeCopiesTheCodeAndMovesLabelsToTheHost)
{
    auto compiler = Create<QuellarDynamicCompiler>();
    QuellarPtr<QuellarDynamicHost> host;
    EXPECT_FALSE(compiler->Finalize(host)); // empty code

    ArmCodeWriter writer;
    writer.LoadConstant(0, 0x12345678);
    QuellarPtr<CodeAddressInterface> exit;
    writer.compiler()->NewLabel(exit);
    writer.EmitWord(0xE12FFF1E); // BX LR
    // Until the code is finalised a label gives its offset from the start: four words of constant
    // loading come first, hence 16.
    EXPECT_EQ(exit->GetAddress(), 16u);

    writer.compiler()->Finalize(host);
    ASSERT_TRUE(host);
    const uintptr_t base = host->GetAddress();
    ASSERT_NE(base, 0u);
    EXPECT_EQ(exit->GetAddress(), base + 16);
    uint32_t last = 0;
    // Copying the bytes reads the word without assuming that the block is aligned for it.
    std::memcpy(&last, reinterpret_cast<const void*>(base + 16), sizeof last);
    EXPECT_EQ(last, 0xE12FFF1Eu);

    // Finalising again makes a new host; the labels follow the newest.
    QuellarPtr<QuellarDynamicHost> second;
    writer.compiler()->Finalize(second);
    ASSERT_TRUE(second);
    // The first host is still held, so its block is alive and the second cannot share its address.
    EXPECT_NE(second->GetAddress(), base);
    EXPECT_EQ(exit->GetAddress(), second->GetAddress() + 16);

    writer.compiler()->Reset();
    EXPECT_EQ(writer.compiler()->GetSize(), 0);
    EXPECT_FALSE(writer.compiler()->Finalize(host));
}

TEST(DynamicCodeSlots, OperationsKeepTheirNumbers)
{
    // The host's own methods continue at 3 after GetAddress at 2, while the compiler's numbering
    // starts again at 2. Reordering these virtual methods, or inserting one between them, would
    // shift the numbers.
    ExpectSlots({
        Slot("761 GetAddress", &CodeAddressInterface::GetAddress, 2),
        Slot("762 Allocate", &QuellarDynamicHost::Allocate, 3),
        Slot("762 Protect", &QuellarDynamicHost::Protect, 4),
        Slot("763 Reset", &QuellarDynamicCompiler::Reset, 2),
        Slot("763 Emit", &QuellarDynamicCompiler::Emit, 3),
        Slot("763 NewLabel", &QuellarDynamicCompiler::NewLabel, 4),
        Slot("763 Finalize", &QuellarDynamicCompiler::Finalize, 5),
        Slot("763 EmitPatched", &QuellarDynamicCompiler::EmitPatched, 6),
        Slot("763 EmitRelative", &QuellarDynamicCompiler::EmitRelative, 7),
        Slot("763 GetSize", &QuellarDynamicCompiler::GetSize, 8),
        Slot("763 ReadWord", &QuellarDynamicCompiler::ReadWord, 9),
        Slot("763 WriteWord", &QuellarDynamicCompiler::WriteWord, 10),
    });
}
