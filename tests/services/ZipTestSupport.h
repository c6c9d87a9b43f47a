/*
 * Helpers for tests that read ZIP archives through the services' file system. The free functions
 * load and store raw bytes, convert text and drain a stream, with the `unzip` tool as an
 * independent source of expected contents. CountingArchive serves an archive from memory and
 * records how much of it was touched, while ZipLayout finds and patches fields in an archive's
 * bytes. ZipFixture starts the services with a capturing logger and opens URLs through the file
 * system it holds between SetUp and TearDown.
 */
#pragma once

#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/CodePage.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ExternalTool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quellar::testing {

// The archives tests/services/make-zip-fixtures.sh made.
inline std::filesystem::path ZipFixturePath(const std::string& name)
{
    return std::filesystem::path(QUELLAR_ZIP_FIXTURES) / name;
}

inline std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline UStringPtr U(const std::string& text)
{
    return MakeUString(DecodeCodePage0(text));
}

inline std::string Text8(const QuellarUString* text)
{
    return EncodeCodePage0(TextOf(text));
}

// What Info-ZIP's unzip extracts, the reference for every member read.
inline std::string UnzipMember(const std::filesystem::path& archive, const std::string& member)
{
    // Both names go into the shell command inside single quotes, so neither may contain one. With
    // `-p` the tool prints only the member's contents, so the output can be compared directly.
    return RunTool("unzip -p '" + archive.string() + "' '" + member + "'");
}

// Reads a stream to its end in pieces of `piece` bytes: the bytes and the last result.
struct ReadOutcome {
    std::string bytes;
    ResultCode last = 0;
};

inline ReadOutcome ReadToEnd(ReadStreamInterface& stream, int32_t piece = 4096)
{
    ReadOutcome outcome;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        // A value no read should produce: a stream that fails or ends without setting the count is
        // caught by the check for 0 below.
        int32_t count = -7;
        outcome.last = stream.Read(buffer.data(), piece, &count);
        // Any nonzero result ends the loop, an error as well as the end of data, so callers check
        // `last` to tell them apart.
        if (outcome.last != 0) {
            EXPECT_EQ(count, 0);
            return outcome;
        }
        outcome.bytes.append(buffer.data(), static_cast<size_t>(count));
    }
}

// An archive in memory that answers 186 and 206 and records how it is read.
class CountingArchive final
    : public ObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface {
public:
    explicit CountingArchive(std::string bytes)
        : ReadStreamInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
        , bytes_(std::move(bytes))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The read interface also answers for the general id, which gives the same pointer as
        // view().
        if (id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<ReadStreamInterface*>(this);
        if (id == SeekableStreamInterface::kId)
            return static_cast<SeekableStreamInterface*>(this);
        return nullptr;
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        // Counts each call, including those that hit the end and return nothing.
        reads.fetch_add(1);
        // A negative size counts as 0, and the subtraction cannot wrap because Read and Seek keep
        // the position within the size. With 10 bytes and position 8, a read of 4 gives 2 bytes
        // and Ok; the next gives 0 and EndOfData.
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max(size, 0)), bytes_.size() - position_);
        if (count)
            *count = static_cast<int32_t>(n);
        if (n == 0)
            return Result::EndOfData;
        if (buffer)
            std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        furthest = std::max<int64_t>(furthest, static_cast<int64_t>(position_));
        return Result::Ok;
    }
    int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
    ResultCode Seek(int64_t to) override
    {
        // Seeking exactly to the end is allowed, and a refused seek leaves the position as it was.
        if (to < 0 || to > static_cast<int64_t>(bytes_.size()))
            return Result::Failed;
        position_ = static_cast<size_t>(to);
        return Result::Ok;
    }
    int64_t GetPosition() override { return static_cast<int64_t>(position_); }

    InterfaceView* view() { return static_cast<ReadStreamInterface*>(this); }

    std::atomic<int32_t> reads{0};
    // The end of the furthest byte range ever read.
    int64_t furthest = 0;

private:
    std::string bytes_;
    size_t position_ = 0;
};

// Fields of a real archive, for making damaged copies of it.
class ZipLayout {
public:
    explicit ZipLayout(std::string archive)
        : bytes(std::move(archive))
    {
        // The search runs from the back because the end record closes the archive; the archive
        // must have one. Its field at offset 16 holds where the central directory starts. Both
        // positions are taken once, so patching that field later does not change where Header
        // looks.
        endRecord = bytes.rfind(std::string("PK\x05\x06", 4));
        directory = Le32(endRecord + 16);
    }

    uint32_t Le16(size_t at) const
    {
        // The casts keep bytes of 0x80 and above from being sign-extended into the higher bits.
        // The low byte comes first: 50 4B reads as 0x4B50.
        return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
    }
    uint32_t Le32(size_t at) const { return Le16(at) | Le16(at + 2) << 16; }
    void Put16(size_t at, uint32_t value)
    {
        // Bits above the low 16 are dropped: 0x12345 is stored as 45 23.
        bytes[at] = static_cast<char>(value);
        bytes[at + 1] = static_cast<char>(value >> 8);
    }
    void Put32(size_t at, uint32_t value)
    {
        Put16(at, value & 0xFFFF);
        Put16(at + 2, value >> 16);
    }

    // The central header of the named entry.
    size_t Header(const std::string& name) const
    {
        size_t at = directory;
        while (at + 46 <= bytes.size() && Le32(at) == 0x02014B50) {
            const uint32_t nameLength = Le16(at + 28);
            if (bytes.compare(at + 46, nameLength, name) == 0)
                return at;
            // A central header is 46 fixed bytes followed by name, extra field and comment. A
            // 5-byte name with neither of the others puts the next header 51 bytes on.
            at += 46 + nameLength + Le16(at + 30) + Le16(at + 32);
        }
        // This marks the test as failed but does not stop it, so the caller goes on with offset 0.
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    size_t DataStart(const std::string& name) const
    {
        const size_t local = Le32(Header(name) + 42);
        // The lengths come from the local header, since its extra field may differ in size from
        // the central one. A local header at 100 with a 5-byte name and 28 extra bytes puts the
        // data at 163.
        return local + 30 + Le16(local + 26) + Le16(local + 28);
    }

    std::string bytes;
    size_t endRecord = 0;
    size_t directory = 0;
};

// Services with the library's classes and a logger that keeps its lines.
class ZipFixture : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        // Done after the base class has had its turn, so that this logger is the one that stays
        // registered.
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        QUELLAR_REQUIRE_TOOL("unzip", "unzip");
        files = Create<FileSystemInterface>();
        ASSERT_TRUE(files);
    }
    void TearDown() override
    {
        // Let go of the file system before the base class takes down the services it came from.
        files = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    CapturingLogger* logger()
    {
        const auto made = Create<LoggerInterface>();
        // The cast relies on the replacement made in BeforeInitialize. The returned pointer holds
        // no reference, so the services must keep the logger alive.
        return static_cast<CapturingLogger*>(made.get());
    }
    bool Logged(const std::u16string& line)
    {
        const auto lines = logger()->loggedLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    void ReleaseCaches()
    {
        const auto caches = QueryAs<CacheReleaseInterface>(files);
        ASSERT_TRUE(caches);
        EXPECT_EQ(caches->ReleaseCaches(0), 0);
    }

    QuellarPtr<ReadStreamInterface> Open(const std::string& url, int32_t mode = 0)
    {
        QuellarPtr<ReadStreamInterface> out;
        // The result code is dropped; callers judge by whether the returned pointer is set.
        files->Open(out, U(url).get(), mode);
        return out;
    }

    QuellarPtr<FileSystemInterface> files;
};

} // namespace quellar::testing
