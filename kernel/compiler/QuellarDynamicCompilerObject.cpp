/*
 * Collects machine code as raw bytes and turns it into an executable block. Emitted records go to
 * the end of one buffer, and a label remembers how long the buffer was when it was made. Finalize
 * copies the buffer into a new host and gives that host to the labels, whose addresses then change
 * from plain offsets to real ones. The buffer and the label list share the compiler's lock, while
 * each label has a lock of its own. Finalize leaves the buffer as it was; Reset empties it.
 */
#include "kernel/compiler/QuellarDynamicCompilerObject.h"

#include "kernel/services/Create.h"

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kWordSize = static_cast<int32_t>(sizeof(uint32_t));
// BNE with a zero offset: what EmitRelative emits when it is given no record.
constexpr uint32_t kBranchNotEqual = 0x1A000000;

// Assembled byte by byte, lowest first, so the address need not be aligned and the processor's
// byte order does not matter: bytes 00 00 00 1A give 0x1A000000.
uint32_t LoadWord(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreWord(uint8_t* bytes, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

// x >> shift with the sign filling in, for any shift: 32 or more leaves only the sign.
int32_t ShiftRightArithmetic(int32_t x, uint32_t shift)
{
    // C++ leaves a shift of a 32-bit value by 32 or more undefined, so that case is answered
    // separately.
    if (shift >= 32)
        return x < 0 ? -1 : 0;
    return x >> shift;
}

} // namespace

// Walks the mask upwards from its lowest set bit while `bit` moves through value one place at a
// time, so a mask with gaps takes consecutive value bits. Mask 0xF0F with value 0x5A deposits
// 0x50A. Value bits beyond the number of mask bits are dropped.
uint32_t DepositBits(uint32_t word, uint32_t mask, uint32_t value)
{
    word &= ~mask;
    for (uint32_t bit = 1; mask != 0; bit <<= 1) {
        // Isolates the lowest set bit: 0x30 gives 0x10, and clearing that bit below leaves 0x20
        // for the next round.
        const uint32_t lowest = mask & (~mask + 1);
        if (value & bit)
            word |= lowest;
        mask &= mask - 1;
    }
    return word;
}

DynamicCompilerLabel::DynamicCompilerLabel(int32_t offset)
    : CodeAddressInterface(ownRefBlock())
    , offset_(offset)
{
}

InterfaceView* DynamicCompilerLabel::QueryInterface(InterfaceId id)
{
    if (id == CodeAddressInterface::kId || id == kAnyInterfaceId)
        return static_cast<CodeAddressInterface*>(this);
    return nullptr;
}

uintptr_t DynamicCompilerLabel::GetAddress()
{
    // Keeps SetHost from swapping the host out, and perhaps releasing it, while its address is
    // read.
    ObjectLock guard(lock());
    const uintptr_t base = host_ ? host_->GetAddress() : 0;
    return base + static_cast<uintptr_t>(offset_);
}

void DynamicCompilerLabel::SetHost(QuellarDynamicHost* host)
{
    // The new reference is taken before the lock, so only the swap happens under it.
    QuellarPtr<QuellarDynamicHost> replacement(host);
    {
        ObjectLock guard(lock());
        std::swap(host_, replacement);
    }
    // The previous host, if any, dies here, outside the lock.
}

QuellarDynamicCompilerObject::QuellarDynamicCompilerObject()
    : QuellarDynamicCompiler(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , labels_(Create<QuellarSmartArray>())
{
    code_.Init(0, QuellarMemBlock::kExactFirst);
}

InterfaceView* QuellarDynamicCompilerObject::QueryInterface(InterfaceId id)
{
    if (id == QuellarDynamicCompiler::kId || id == kAnyInterfaceId)
        return static_cast<QuellarDynamicCompiler*>(this);
    return AnswerClassInfo(id);
}

void QuellarDynamicCompilerObject::Reset()
{
    // Labels that callers still hold outlive the old list, but a later Finalize no longer reaches
    // them, so they keep the host and offset they had.
    QuellarPtr<QuellarSmartArray> fresh = Create<QuellarSmartArray>();
    {
        ObjectLock guard(lock());
        std::swap(labels_, fresh);
        code_.Resize(0);
    }
    // The old labels are released here, outside the lock.
}

ResultCode QuellarDynamicCompilerObject::EmitLocked(const void* record)
{
    if (!record)
        return Result::Failed;
    const auto* bytes = static_cast<const uint8_t*>(record);
    const uint32_t length = LoadWord(bytes);
    // The lower bound is tested first because length - kWordSize is unsigned and would wrap. The
    // second test keeps the buffer's size within int32_t. A length of 12 appends 8 bytes.
    if (length < static_cast<uint32_t>(kWordSize) || length - kWordSize > static_cast<uint32_t>(INT32_MAX - code_.size()))
        return Result::Failed;
    return code_.Append(bytes + kWordSize, static_cast<int32_t>(length - kWordSize)) ? Result::Ok : Result::Failed;
}

// Works from the end of the buffer, so the earlier words of a longer record stay as emitted.
void QuellarDynamicCompilerObject::DepositIntoLastWord(uint32_t mask, uint32_t value)
{
    if (code_.size() < kWordSize)
        return;
    uint8_t* last = code_.data() + code_.size() - kWordSize;
    StoreWord(last, DepositBits(LoadWord(last), mask, value));
}

ResultCode QuellarDynamicCompilerObject::Emit(const void* record)
{
    ObjectLock guard(lock());
    return EmitLocked(record);
}

QuellarPtr<CodeAddressInterface>& QuellarDynamicCompilerObject::NewLabel(QuellarPtr<CodeAddressInterface>& out)
{
    // Dropping the caller's old reference may destroy an object, so it is done before the lock is
    // taken.
    out = nullptr;
    ObjectLock guard(lock());
    auto* label = new (std::nothrow) DynamicCompilerLabel(code_.size());
    if (!label)
        return out;
    QuellarPtr<CodeAddressInterface> made(static_cast<CodeAddressInterface*>(label));
    // A label is handed out only once the list holds it; otherwise Finalize could not give it a
    // host.
    if (!labels_ || labels_->Add(made.get()) < 0)
        return out; // `made` dies with no other holder: no container lock is held here
    out = std::move(made);
    return out;
}

QuellarPtr<QuellarDynamicHost>& QuellarDynamicCompilerObject::Finalize(QuellarPtr<QuellarDynamicHost>& out)
{
    out = nullptr;
    // Declared outside the locked block so that each failure path releases it after the lock is
    // gone.
    QuellarPtr<QuellarDynamicHost> host = Create<QuellarDynamicHost>();
    if (!host)
        return out;
    {
        ObjectLock guard(lock());
        const int32_t size = code_.size();
        if (size <= 0 || host->Allocate(size) != Result::Ok)
            return out; // `host` is released after the guard
        QuellarServices* services = ProcessServices();
        auto* base = reinterpret_cast<void*>(host->GetAddress());
        if (services)
            services->MoveMemory(base, code_.data(), size);
        else
            std::memcpy(base, code_.data(), static_cast<size_t>(size));
        // Label locks are taken here inside the compiler's lock. Code that holds a label's lock
        // must therefore not wait for the compiler's, or the two could deadlock. A second Finalize
        // moves the same labels on to the newer host.
        const int32_t count = labels_ ? labels_->Count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            QuellarPtr<> element;
            labels_->GetAt(element, i);
            // Every element was made by NewLabel, so it is a DynamicCompilerLabel.
            if (auto* view = static_cast<CodeAddressInterface*>(element ? element->QueryInterface(CodeAddressInterface::kId) : nullptr))
                static_cast<DynamicCompilerLabel*>(view)->SetHost(host.get());
        }
        // Has to follow the copy, since the whole block is read-only from here on.
        if (host->Protect(nullptr, 0) != Result::Ok)
            return out;
    }
    out = std::move(host);
    return out;
}

ResultCode QuellarDynamicCompilerObject::EmitPatched(const void* record, uint32_t mask, uint32_t value)
{
    // One lock spans both steps, so no other thread can append a record between the emit and the
    // patch.
    ObjectLock guard(lock());
    const ResultCode result = EmitLocked(record);
    if (result != Result::Ok)
        return result;
    DepositIntoLastWord(mask, value);
    return Result::Ok;
}

ResultCode QuellarDynamicCompilerObject::EmitRelative(
    CodeAddressInterface* label, const void* record, int32_t addend, uint32_t mask, uint32_t shift)
{
    if (!label)
        return Result::Failed;
    // Read before taking the lock: a label takes its own lock, and labels never call back here.
    const uintptr_t target = label->GetAddress();
    ObjectLock guard(lock());
    // Unsigned arithmetic lets the sum wrap instead of overflowing. With a label at 0, 8 bytes
    // emitted and addend -8, the distance is -16; shift 2 makes it -4, and mask 0x00FFFFFF turns
    // the default branch into 0x1AFFFFFC.
    const int32_t distance = static_cast<int32_t>(
        static_cast<uint32_t>(target) - static_cast<uint32_t>(code_.size()) + static_cast<uint32_t>(addend));
    // A complete record: its length, 8, counts the length word and the single code word.
    uint8_t branch[8];
    StoreWord(branch, sizeof branch);
    StoreWord(branch + kWordSize, kBranchNotEqual);
    const ResultCode result = EmitLocked(record ? record : branch);
    if (result != Result::Ok)
        return result;
    DepositIntoLastWord(mask, static_cast<uint32_t>(ShiftRightArithmetic(distance, shift)));
    return Result::Ok;
}

int32_t QuellarDynamicCompilerObject::GetSize()
{
    ObjectLock guard(lock());
    return code_.size();
}

uint32_t QuellarDynamicCompilerObject::ReadWord(int32_t offset)
{
    ObjectLock guard(lock());
    // Subtracting from the size avoids overflow in offset + 4, and rejects every offset while the
    // buffer is shorter than a word. With 12 bytes, 8 is the last offset accepted; alignment is
    // not required.
    if (offset < 0 || offset > code_.size() - kWordSize)
        return 0;
    return LoadWord(code_.data() + offset);
}

void QuellarDynamicCompilerObject::WriteWord(int32_t offset, uint32_t value)
{
    ObjectLock guard(lock());
    // Words are replaced in place and the buffer never grows here, so label offsets stay valid.
    if (offset < 0 || offset > code_.size() - kWordSize)
        return;
    StoreWord(code_.data() + offset, value);
}

} // namespace quellar
