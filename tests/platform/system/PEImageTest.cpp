/*
 * Loads a 32-bit Windows image built on the spot and checks the mapped result against what objdump
 * says of the same file. The fixture makes the image, keeps its bytes and parses objdump's text
 * into a Layout, so the expected addresses come from a second reader and not from the loader under
 * test. Tests then load the bytes unchanged, or copy them, overwrite a few at offsets taken from
 * the headers or the Layout, and load the copy. Imports are met by fakes that stand in for the
 * library manager and its modules.
 */
#include "kernel/module/PEImage.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/MemoryReadStream.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using quellar::testing::MemoryReadStream;
using quellar::testing::RunTool;
using quellar::testing::TempFolder;

namespace {

// What the resolver hands out for every import: a module that knows one symbol.
class FakeLibrary final
    : public ObjectBase
    , public LoadedModuleInterface {
public:
    FakeLibrary()
        : LoadedModuleInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LoadedModuleInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    uintptr_t GetProcAddress(const char* name) override
    {
        // The comparison is by content, since the name arrives as a bare character pointer. Any
        // other name gives 0, the answer for a symbol that is not there.
        return std::string(name) == "HelperValue" ? reinterpret_cast<uintptr_t>(&symbol) : 0;
    }
    uintptr_t GetProcAddressByOrdinal(uint32_t) override { return 0; }
    QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }

    // Static, so that a test can take its address without holding the library the resolver made.
    static inline int symbol = 0;
};

class FakeResolver final
    : public ObjectBase
    , public DllManagerInterface {
public:
    FakeResolver()
        : DllManagerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DllManagerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    QuellarPtr<LoadedModuleInterface>& GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path) override
    {
        requested = path ? std::u16string(path->text(), static_cast<size_t>(path->length())) : u"";
        // Each request gets a new library whatever the path, so no import fails for want of its
        // module.
        return out = QuellarPtr<LoadedModuleInterface>(new FakeLibrary);
    }
    ResultCode SweepIdle() override { return Result::Ok; }

    std::u16string requested;
};

struct Section {
    uint32_t rva;
    uint32_t size;
    uint32_t fileOffset;
};

// What binutils' own reader says of plugin.dll: sections, relocation sites, exports, the import slot.
struct Layout {
    std::vector<Section> sections;
    std::vector<uint32_t> relocations; // RVAs of HIGHLOW sites
    uint32_t imageBase = 0;
    uint32_t setGlobalPointer = 0;     // export RVA
    uint32_t setGlobalPointerSlot = 0; // RVA of its entry in the export address table
    Section exportDirectory {};        // its RVA and size; no file offset
    uint32_t firstThunk = 0;           // RVA of the import address table
    uint32_t relocationFileOffset = 0;

    // Turns an address in the mapped image into a position in the file. With a section at RVA
    // 0x1000, size 0x200 and file offset 0x400, RVA 0x1010 gives 0x410, while 0x1200 is already
    // past its end. An address in no section gives 0, which is also the offset of the DOS header,
    // so callers must pass one that a section holds.
    uint32_t FileOffset(uint32_t rva) const
    {
        for (const Section& s : sections)
            if (rva >= s.rva && rva < s.rva + s.size)
                return s.fileOffset + (rva - s.rva);
        return 0;
    }
};

// Runs objdump once for the section table and once for the private headers, then picks values out
// by pattern. Where a single value is expected, a pattern that finds nothing leaves an empty match
// and std::stoul throws, so changed tool output stops the test. Sections and relocations are
// collected in loops and would just stay empty.
Layout ReadLayout(const std::string& dll)
{
    Layout layout;
    const std::string headers = RunTool("i686-w64-mingw32-objdump -h " + dll);
    // The groups are name, size, virtual address and file offset; the load address between the
    // last two is matched but not captured.
    const std::regex section(R"(^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))");
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, section)) {
            // objdump prints absolute addresses, so the preferred base comes off: 0x10001000
            // becomes RVA 0x1000. The base is written out here because layout.imageBase is read
            // only further down.
            const uint32_t vma = std::stoul(m[3], nullptr, 16);
            layout.sections.push_back({ vma - 0x10000000, static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
                static_cast<uint32_t>(std::stoul(m[4], nullptr, 16)) });
            if (m[1] == ".reloc")
                layout.relocationFileOffset = layout.sections.back().fileOffset;
        }
    }
    const std::string privateHeaders = RunTool("i686-w64-mingw32-objdump -p " + dll);
    std::smatch m;
    std::regex_search(privateHeaders, m, std::regex(R"(ImageBase\s+([0-9a-f]+))"));
    layout.imageBase = std::stoul(m[1], nullptr, 16);
    // The row above the library's name holds six numbers, and the last is the import address
    // table's RVA.
    std::regex_search(privateHeaders, m, std::regex(R"(\n\s*[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s*\n\s*DLL Name: helper.dll)"));
    layout.firstThunk = std::stoul(m[1], nullptr, 16);
    // The name table gives each name's index into the address table.
    std::regex_search(privateHeaders, m, std::regex(R"(\[\s*(\d+)\] SetGlobalPointer)"));
    const std::string index = m[1];
    // The index found by name is spliced into the pattern, so the address read belongs to
    // SetGlobalPointer and not to a neighbouring export.
    std::regex_search(privateHeaders, m, std::regex(R"(\[\s*)" + index + R"(\] \+base\[\s*\d+\]\s+([0-9a-f]+) Export RVA)"));
    layout.setGlobalPointer = std::stoul(m[1], nullptr, 16);
    std::regex_search(privateHeaders, m, std::regex(R"(Table Addresses\s*\n\s*Export Address Table\s+([0-9a-f]+))"));
    // Address table entries are 4 bytes each, so index 1 lies at the table's start + 4.
    layout.setGlobalPointerSlot = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16) + 4 * std::stoul(index));
    std::regex_search(privateHeaders, m, std::regex(R"(Entry 0 ([0-9a-f]+) ([0-9a-f]+) Export Directory)"));
    layout.exportDirectory = { static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
        static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)), 0 };
    // The bracketed number is the site's RVA. Padding entries are of another kind and do not
    // match.
    const std::regex reloc(R"(reloc\s+\d+\s+offset\s+[0-9a-f]+\s+\[([0-9a-f]+)\]\s+HIGHLOW)");
    for (std::sregex_iterator it(privateHeaders.begin(), privateHeaders.end(), reloc), end; it != end; ++it)
        layout.relocations.push_back(std::stoul((*it)[1], nullptr, 16));
    return layout;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

uint32_t Load32(const uint8_t* bytes)
{
    uint32_t value = 0;
    // memcpy also works where the field is not 4-byte aligned, as a relocation site need not be.
    std::memcpy(&value, bytes, sizeof value); // little-endian host, like the image
    return value;
}

class PEImageLoad : public quellar::testing::ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterPlatformClasses(registry); }

    void SetUp() override
    {
        ServicesFixture::SetUp();
        QUELLAR_REQUIRE_TOOL("i686-w64-mingw32-as", "binutils-mingw-w64-i686");
        // The image has to exist before it is read, and both the bytes and the layout must come
        // from this one build, or the offsets would not fit the bytes.
        RunTool(std::string(QUELLAR_SOURCE_DIR) + "/tests/kernel/pe/make-pe-images.sh " + folder.path().string());
        dll = (folder.path() / "plugin.dll").string();
        bytes = ReadFile(dll);
        layout = ReadLayout(dll);
    }

    // Every load gets its own stream and resolver, so nothing carries over from one load to the
    // next except the image object the caller passes in.
    ResultCode LoadBytes(PEImage& image, const std::vector<uint8_t>& file, bool mapOnly)
    {
        auto stream = QuellarPtr<MemoryReadStream>(new MemoryReadStream(file.data(), file.size()));
        auto resolver = QuellarPtr<FakeResolver>(new FakeResolver);
        return image.Load(*stream, resolver.get(), mapOnly);
    }

    TempFolder folder;
    std::string dll;
    std::vector<uint8_t> bytes;
    Layout layout;
};

} // namespace

TEST_F(PEImageLoad, MapOnlyLoadRelocatesImportsAndExports)
{
    // Fixes the number of sites, so the loop below cannot pass by having nothing to compare.
    ASSERT_EQ(layout.relocations.size(), 4u);
    PEImage image;
    ASSERT_EQ(LoadBytes(image, bytes, true), Result::Ok);
    ASSERT_TRUE(image.loaded());
    // At the preferred base the delta would be 0 and unrelocated values would pass as well.
    ASSERT_NE(image.base(), uintptr_t { layout.imageBase });
    const auto* base = reinterpret_cast<const uint8_t*>(image.base());
    // Host addresses are 64 bits wide and the image's fields 32, so the sum is taken modulo 2^32.
    // With the image at 0x7F0012340000 and a preferred base of 0x10000000 the delta is 0x02340000,
    // and a stored 0x10003000 becomes 0x12343000.
    const uint32_t delta = static_cast<uint32_t>(image.base()) - layout.imageBase;
    for (uint32_t rva : layout.relocations) {
        const uint32_t fileValue = Load32(bytes.data() + layout.FileOffset(rva));
        EXPECT_EQ(Load32(base + rva), static_cast<uint32_t>(fileValue + delta)) << std::hex << rva;
    }
    EXPECT_EQ(image.FindExport("SetGlobalPointer"), image.base() + layout.setGlobalPointer);
    EXPECT_NE(image.FindExport("CreateQuellarDLL"), 0u);
    EXPECT_EQ(image.FindExport("setglobalpointer"), 0u); // case-sensitive
    EXPECT_EQ(image.FindExport("Missing"), 0u);
    // The import slot has room for 4 bytes, so it can hold only the low half of the symbol's
    // address.
    EXPECT_EQ(Load32(base + layout.firstThunk), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FakeLibrary::symbol)));
}

TEST_F(PEImageLoad, RefusedWithoutMapOnlyOrWithAnUnknownRelocationKind)
{
    PEImage image;
    EXPECT_EQ(LoadBytes(image, bytes, false), Result::Failed); // a 32-bit image never runs here
    EXPECT_FALSE(image.loaded());

    // The first relocation entry becomes type 10 (64-bit), which a PE32 loader cannot apply.
    std::vector<uint8_t> patched = bytes;
    // The 8 bytes skipped are the block's header, its page RVA and its size. Entries are 16 bits
    // with the kind in the top four: 0x3008 is stored as 08 30, so entry[1] >> 4 gives 3, and the
    // patch turns it into 0xA008 with the page offset kept.
    uint8_t* entry = patched.data() + layout.relocationFileOffset + 8;
    ASSERT_EQ(entry[1] >> 4, 3);
    entry[1] = static_cast<uint8_t>((entry[1] & 0x0F) | 0xA0);
    EXPECT_EQ(LoadBytes(image, patched, true), Result::Failed);
    EXPECT_FALSE(image.loaded());
}

TEST_F(PEImageLoad, DamagedHeadersFailTheLoad)
{
    // The low width bytes of value are written at offset, lowest first.
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t value;
        int width;
    };
    // The field at 60 holds the offset of the PE signature. From there the optional header starts
    // at 24 and the data directories at 120, with 8 bytes for each: entry 1 is the imports, entry
    // 5 the relocations.
    const uint32_t nt = Load32(bytes.data() + 60);
    const Case cases[] = {
        { "DOS signature", 0, 0x4D5A, 2 },
        { "NT offset past the file", 60, 0x7FFFFFF0, 4 },
        { "PE signature", nt, 0x4550FFFF, 4 },
        { "PE32+ magic", nt + 24, 0x20B, 2 },
        { "image size 0", nt + 80, 0, 4 },
        { "image size huge", nt + 80, 0xFFFFF000, 4 },
        { "headers larger than the image", nt + 84, 0x7000, 4 },
        { "relocations outside the image", nt + 120 + 5 * 8, 0x5FFF0, 4 },
        { "imports outside the image", nt + 120 + 1 * 8, 0xFFFFFFF0, 4 },
        { "too many sections", nt + 6, 0xFFFF, 2 },
    };
    for (const Case& c : cases) {
        // Damage goes into a fresh copy, so each row tests one fault alone.
        std::vector<uint8_t> damaged = bytes;
        for (int i = 0; i < c.width; ++i)
            damaged[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        PEImage image;
        EXPECT_EQ(LoadBytes(image, damaged, true), Result::Failed) << c.what;
    }
}

// An export whose address lies outside the image, or inside the export directory (a forwarder,
// whose "address" is the text naming another library's export), is no code of this image.
TEST_F(PEImageLoad, ExportsOutsideTheImageOrForwardedAreRefused)
{
    const uint32_t nt = Load32(bytes.data() + 60);
    const uint32_t imageSize = Load32(bytes.data() + nt + 80);
    // The rows sit on the edges of the refused ranges. For a directory at 0x6000 with size 0x80
    // they are 0x6000 and 0x607F, and the image size itself is the first address outside the
    // image.
    const struct {
        const char* what;
        uint32_t rva;
    } cases[] = {
        { "at the image's end", imageSize },
        { "far past the image", 0xFFFFFFF0 },
        { "at the export directory", layout.exportDirectory.rva },
        { "at the directory's last byte", layout.exportDirectory.rva + layout.exportDirectory.size - 1 },
        { "unused slot", 0 },
    };
    const uint32_t slot = layout.FileOffset(layout.setGlobalPointerSlot);
    // Proves that the slot was located before it is overwritten; a wrong offset would damage some
    // other field and the refusals below would mean nothing.
    ASSERT_EQ(Load32(bytes.data() + slot), layout.setGlobalPointer);
    for (const auto& c : cases) {
        std::vector<uint8_t> crafted = bytes;
        for (int i = 0; i < 4; ++i)
            crafted[slot + i] = static_cast<uint8_t>(c.rva >> (8 * i));
        PEImage image;
        // One bad export does not fail the load. It is refused when it is looked up, and the other
        // export stays usable.
        ASSERT_EQ(LoadBytes(image, crafted, true), Result::Ok) << c.what;
        EXPECT_EQ(image.FindExport("SetGlobalPointer"), 0u) << c.what;
        EXPECT_NE(image.FindExport("CreateQuellarDLL"), 0u) << c.what;
    }
}
