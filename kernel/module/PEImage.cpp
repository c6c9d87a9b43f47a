/*
 * Lays out a PE32 file in one allocated block, in a fixed order: check the headers, allocate, copy
 * headers and sections, relocate, bind imports, set protection. Offsets taken from the file are
 * checked against the block's size before base_ is indexed with them, so base_ and size_ must both
 * be set before the first section is copied. A step that fails after the allocation goes through
 * one clean-up that empties the object. FindExport later searches the same block, starting from
 * the header offset that Load kept.
 */
#include "kernel/module/PEImage.h"

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstring>

namespace quellar {

namespace {

constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 17'744;      // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = 0x8664;      // AMD64, whose images are PE32+, never PE32
#else
constexpr uint16_t kHostMachine = 0;           // no PE machine this port can enter
#endif
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kNtOffsetField = 60;
// Covers the fixed fields and 16 directories: 120 + 16 * 8 = 248, so the directories used here (0,
// 1 and 5) lie inside what is read.
constexpr uint32_t kNtHeadersSize = 248;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDescriptorSize = 20;
// Plug-ins are small; a larger SizeOfImage is a damaged file, not a reason to map gigabytes.
constexpr uint32_t kMaxImageSize = 64u << 20;
constexpr uint32_t kMaxSections = 96;
// Sections are recorded with access 6, writable and not executable: this port never runs them.
constexpr uint32_t kSectionAccess = 6;

// Fields of the NT headers, from their start.
constexpr uint32_t kMachine = 4;
constexpr uint32_t kNumberOfSections = 6;
constexpr uint32_t kSizeOfOptionalHeader = 20;
constexpr uint32_t kMagic = 24;
constexpr uint32_t kImageBase = 52;
constexpr uint32_t kSectionAlignment = 56;
constexpr uint32_t kSizeOfImage = 80;
constexpr uint32_t kSizeOfHeaders = 84;
constexpr uint32_t kNumberOfRvaAndSizes = 116;
constexpr uint32_t kDataDirectories = 120;
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kRelocationDirectory = 5;

constexpr uint16_t kRelocationAbsolute = 0;
constexpr uint16_t kRelocationHighLow = 3;

// Assembles the value byte by byte, lowest first, so the address need not be aligned: bytes 4D 5A
// give 0x5A4D.
uint16_t Load16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t Load32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Store32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ReadAt takes an int32_t length, so a larger size is refused instead of turning negative in the
// cast. Size 0 succeeds without touching the file, which lets an image with no sections pass its
// table read.
bool ReadExactly(RandomReadStreamInterface& file, void* buffer, uint32_t size, uint64_t position)
{
    if (size == 0)
        return true;
    if (size > INT32_MAX)
        return false;
    return file.ReadAt(buffer, static_cast<int32_t>(size), static_cast<int64_t>(position)) == Result::Ok;
}

struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// An index at or past the count stated in the headers gives {0, 0}, which callers take as "no such
// directory".
Directory DirectoryOf(const uint8_t* nt, uint32_t index)
{
    if (index >= Load32(nt + kNumberOfRvaAndSizes))
        return {};
    const uint8_t* entry = nt + kDataDirectories + 8 * index;
    return { Load32(entry), Load32(entry + 4) };
}

// Import names are 8-bit; library paths are UTF-16 text.
UStringPtr WidenName(const char* name, size_t length)
{
    UStringPtr out;
    auto factory = Create<StringConstructorInterface>();
    if (!factory || length > 1024)
        return out;
    // The limit of 1024 above is this buffer's size; a longer name returns null, and Load then
    // fails.
    char16_t wide[1024];
    // Through unsigned char, byte 0xE9 becomes U+00E9; a signed char would be sign-extended to
    // 0xFFE9.
    for (size_t i = 0; i < length; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    factory->FromText16(out, wide, static_cast<int32_t>(length));
    return out;
}

} // namespace

// Gives 0 unless all four bytes lie inside the image, so a caller that takes 0 as "none" or "end"
// needs no bounds check of its own.
uint32_t PEImage::Word(uint32_t rva) const
{
    return Contains(rva, 4) ? Load32(base_ + rva) : 0;
}

int64_t PEImage::TextLength(uint32_t rva) const
{
    // An rva equal to size_ passes this test, but memchr then searches 0 bytes and finds nothing,
    // so the result is still -1.
    if (!Contains(rva, 0))
        return -1;
    const void* end = std::memchr(base_ + rva, 0, size_ - rva);
    return end ? static_cast<const uint8_t*>(end) - (base_ + rva) : -1;
}

ResultCode PEImage::Load(RandomReadStreamInterface& file, DllManagerInterface* resolver, bool mapOnly)
{
    // An earlier image is dropped first: the header checks below return without calling fail(),
    // and must leave the object unloaded.
    memory_ = nullptr;
    imports_ = nullptr;
    base_ = nullptr;
    size_ = 0;

    uint8_t dos[kDosHeaderSize];
    if (!ReadExactly(file, dos, sizeof dos, 0) || Load16(dos) != kDosSignature)
        return Result::Failed;
    const uint32_t ntOffset = Load32(dos + kNtOffsetField);
    uint8_t nt[kNtHeadersSize];
    if (!ReadExactly(file, nt, sizeof nt, ntOffset) || Load32(nt) != kPeSignature)
        return Result::Failed;
    const uint16_t machine = Load16(nt + kMachine);
    const uint16_t magic = Load16(nt + kMagic);
    // mapOnly waives the machine test alone. The magic must be PE32 either way, because the field
    // offsets above belong to that layout.
    if (magic != kPe32Magic || (!mapOnly && machine != kHostMachine))
        return Result::Failed;

    const uint32_t imageSize = Load32(nt + kSizeOfImage);
    const uint32_t headersSize = Load32(nt + kSizeOfHeaders);
    const uint32_t sectionCount = Load16(nt + kNumberOfSections);
    const uint32_t sectionAlignment = Load32(nt + kSectionAlignment);
    // Later code leans on these limits: once ntOffset is known not to exceed imageSize, the
    // subtraction cannot wrap; 64 MB fits Allocate's int32_t; 96 sections make a table of at most
    // 96 * 40 = 3,840 bytes; and at least 248 header bytes lie inside the image for FindExport.
    if (imageSize == 0 || imageSize > kMaxImageSize || sectionCount > kMaxSections || ntOffset < kDosHeaderSize
        || ntOffset > imageSize || headersSize < kNtHeadersSize || headersSize > imageSize - ntOffset)
        return Result::Failed;

    QuellarPtr<QuellarDynamicHost> memory = Create<QuellarDynamicHost>();
    QuellarPtr<QuellarSmartArray> imports = Create<QuellarSmartArray>();
    if (!memory || !imports || memory->Allocate(static_cast<int32_t>(imageSize)) != Result::Ok)
        return Result::Failed;
    // The members are set only once the allocation has succeeded. From here on Contains has a real
    // size to test against, and a failure must go through fail(), or loaded() would report a
    // half-built image.
    memory_ = std::move(memory);
    imports_ = std::move(imports);
    base_ = reinterpret_cast<uint8_t*>(memory_->GetAddress());
    size_ = imageSize;
    ntOffset_ = ntOffset;

    auto fail = [this] {
        memory_ = nullptr;
        imports_ = nullptr;
        base_ = nullptr;
        size_ = 0;
        ntOffset_ = 0;
        return Result::Failed;
    };

    // Headers: the DOS header, then the NT headers and what follows them as the file has them.
    std::memcpy(base_, dos, sizeof dos);
    if (!ReadExactly(file, base_ + ntOffset, headersSize, ntOffset))
        return fail();
    uint8_t* mappedNt = base_ + ntOffset;
    const uint32_t fileImageBase = Load32(nt + kImageBase);
    // The difference is taken modulo 2^32, so an image placed below its preferred base works too:
    // preferred 0x10000000, placed at 0x00400000, gives 0xF0400000, and a stored 0x10001234 wraps
    // to 0x00401234.
    const uint32_t delta = static_cast<uint32_t>(base()) - fileImageBase; // a PE32 image holds 32-bit addresses
    Store32(mappedNt + kImageBase, static_cast<uint32_t>(base()));

    // Sections.
    QuellarMemBlock records;
    QuellarMemBlock table;
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header: ntOffset 128 and an optional header of 224 bytes put it at 128 + 24 + 224 = 376.
    const uint64_t tableOffset = uint64_t { ntOffset } + 24 + Load16(nt + kSizeOfOptionalHeader);
    if (!records.Init(0, QuellarMemBlock::kExactFirst) || !table.Init(static_cast<int32_t>(sectionCount * kSectionHeaderSize), 0)
        || !ReadExactly(file, table.data(), sectionCount * kSectionHeaderSize, tableOffset))
        return fail();
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* header = table.data() + i * kSectionHeaderSize;
        const uint32_t virtualAddress = Load32(header + 12);
        const uint32_t rawSize = Load32(header + 16);
        const uint32_t rawPointer = Load32(header + 20);
        CodeSection record { virtualAddress, rawSize, kSectionAccess };
        // A section with file data occupies rawSize bytes. One without is cleared over a single
        // sectionAlignment, and its record takes that length; with no alignment either, it is
        // skipped and gets no record.
        if (rawSize != 0) {
            if (!Contains(virtualAddress, rawSize) || !ReadExactly(file, base_ + virtualAddress, rawSize, rawPointer))
                return fail();
        } else if (sectionAlignment > 0) {
            if (!Contains(virtualAddress, sectionAlignment))
                return fail();
            std::memset(base_ + virtualAddress, 0, sectionAlignment);
            record.length = sectionAlignment;
        } else {
            continue;
        }
        if (!records.Append(&record, sizeof record))
            return fail();
    }

    // Base relocations: only HIGHLOW can be applied; any other kind but padding fails the load
    // once the walk is done.
    const Directory relocations = DirectoryOf(nt, kRelocationDirectory);
    if (relocations.size != 0) {
        if (!Contains(relocations.rva, relocations.size))
            return fail();
        const uint32_t end = relocations.rva + relocations.size;
        bool unknownKind = false;
        // A block larger than what is left fails the load, so block cannot pass end and the
        // subtraction cannot wrap. The minimum size of 8 makes each round move forward; a size of
        // 0 would loop forever.
        for (uint32_t block = relocations.rva; end - block >= 8;) {
            const uint32_t pageRva = Word(block);
            const uint32_t blockSize = Word(block + 4);
            if (pageRva == 0)
                break;
            if (blockSize < 8 || blockSize > end - block)
                return fail();
            for (uint32_t entry = block + 8; entry + 2 <= block + blockSize; entry += 2) {
                const uint16_t value = Load16(base_ + entry);
                // An entry is a 4-bit kind above a 12-bit offset: 0x3010 in the block for page
                // 0x1000 is a HIGHLOW at 0x1010.
                const uint16_t kind = value >> 12;
                if (kind == kRelocationAbsolute)
                    continue;
                if (kind != kRelocationHighLow) {
                    unknownKind = true;
                    continue;
                }
                // Summed in 64 bits so that a page near 4 GB cannot wrap round to a small target
                // that would pass Contains.
                const uint64_t target = uint64_t { pageRva } + (value & 0xFFF);
                if (!Contains(target, 4))
                    return fail();
                Store32(base_ + target, Load32(base_ + target) + delta);
            }
            block += blockSize;
        }
        if (unknownKind)
            return fail();
    }

    // Imports, resolved through the resolver; every symbol must be found.
    const Directory importDirectory = DirectoryOf(nt, kImportDirectory);
    if (importDirectory.size > 0) {
        // The directory's size only tells whether there are imports; the list ends at a descriptor
        // whose name is 0. With a 64-bit position, Contains stops a list that lacks this end.
        for (uint64_t descriptor = importDirectory.rva;; descriptor += kDescriptorSize) {
            if (!Contains(descriptor, kDescriptorSize))
                return fail();
            const uint32_t at = static_cast<uint32_t>(descriptor);
            const uint32_t nameRva = Word(at + 12);
            if (nameRva == 0)
                break;
            const int64_t nameLength = TextLength(nameRva);
            // A null resolver is an error only once a library is named, so an image without
            // imports loads without one.
            if (nameLength < 0 || !resolver)
                return fail();
            UStringPtr libraryName = WidenName(reinterpret_cast<const char*>(base_ + nameRva), static_cast<size_t>(nameLength));
            QuellarPtr<LoadedModuleInterface> library;
            if (!libraryName || !resolver->GetModule(library, libraryName.get()) || imports_->Add(library.get()) < 0)
                return fail();
            const uint32_t thunks = Word(at + 16);
            // When the first word is 0 the thunks are also the lookup table. Slot i must then be
            // read before the address is stored over it, as the loop does.
            const uint32_t lookup = Word(at) != 0 ? Word(at) : thunks;
            for (uint64_t i = 0;; ++i) {
                const uint64_t lookupSlot = lookup + 4 * i;
                const uint64_t thunkSlot = thunks + 4 * i;
                if (!Contains(lookupSlot, 4) || !Contains(thunkSlot, 4))
                    return fail();
                const uint32_t entry = Load32(base_ + lookupSlot);
                if (entry == 0)
                    break;
                uintptr_t address = 0;
                // The top bit marks an import by ordinal: 0x80000005 asks for ordinal 5. Any other
                // entry is the RVA of a hint and a name: 0x2040 has its text at 0x2042.
                if (entry & 0x80000000u) {
                    address = library->GetProcAddressByOrdinal(entry & 0xFFFF);
                } else {
                    const uint64_t symbol = uint64_t { entry } + 2; // after the 16-bit hint
                    // Contains comes first so that the cast to 32 bits cannot cut the value;
                    // TextLength then proves that the name ends inside the image before it is
                    // passed on as a C string.
                    if (!Contains(symbol, 0) || TextLength(static_cast<uint32_t>(symbol)) < 0)
                        return fail();
                    address = library->GetProcAddress(reinterpret_cast<const char*>(base_ + symbol));
                }
                if (address == 0)
                    return fail();
                Store32(base_ + thunkSlot, static_cast<uint32_t>(address));
            }
        }
    }

    // Protection is set last, after relocation and import binding have finished writing to the
    // image.
    const int32_t recordCount = records.size() / static_cast<int32_t>(sizeof(CodeSection));
    if (recordCount > 0
        && memory_->Protect(reinterpret_cast<const CodeSection*>(records.data()), recordCount) != Result::Ok)
        return fail();
    return Result::Ok;
}

uintptr_t PEImage::FindExport(const char* name) const
{
    if (!base_ || !name)
        return 0;
    // Sections may have overwritten the mapped DOS header, so the offset checked at load is used.
    const uint8_t* nt = base_ + ntOffset_;
    const Directory exports = DirectoryOf(nt, kExportDirectory);
    // The export directory is 40 bytes long, so the five Word reads below stay inside the image.
    if (exports.size == 0 || !Contains(exports.rva, 40))
        return 0;
    const uint32_t functionCount = Word(exports.rva + 20);
    const uint32_t nameCount = Word(exports.rva + 24);
    const uint32_t functions = Word(exports.rva + 28);
    const uint32_t names = Word(exports.rva + 32);
    const uint32_t ordinals = Word(exports.rva + 36);
    if (functionCount == 0 || nameCount == 0)
        return 0;
    const size_t wanted = std::strlen(name);
    // Names and ordinals run in parallel: the matching entry i gives ordinals[i], which indexes
    // functions directly, with no ordinal base added. A value of 7 leads to functions + 28. The
    // search is linear, so the names need not be sorted.
    for (uint64_t i = 0; i < nameCount; ++i) {
        if (!Contains(names + 4 * i, 4) || !Contains(ordinals + 2 * i, 2))
            return 0;
        const uint32_t nameRva = Load32(base_ + names + 4 * i);
        const int64_t length = TextLength(nameRva);
        // An unreadable name only skips its entry. Comparing lengths first keeps memcmp within the
        // text that TextLength found.
        if (length < 0 || static_cast<size_t>(length) != wanted || std::memcmp(base_ + nameRva, name, wanted) != 0)
            continue;
        const uint16_t index = Load16(base_ + ordinals + 2 * i);
        if (index >= functionCount || !Contains(functions + 4 * uint64_t { index }, 4))
            return 0;
        // An address inside the export directory names another library's export (a forwarder),
        // which is not followed; an address outside the image, or 0, is no code of this image.
        const uint32_t function = Load32(base_ + functions + 4 * index);
        // With exports at 0x3000 and size 0x200, 0x3100 is a forwarder and 0x3200 is not. The
        // first test keeps the subtraction from wrapping.
        const bool forwarded = function >= exports.rva && function - exports.rva < exports.size;
        if (function == 0 || !Contains(function, 1) || forwarded)
            return 0;
        return base() + function;
    }
    return 0;
}

} // namespace quellar
