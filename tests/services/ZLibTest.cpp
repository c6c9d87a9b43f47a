/*
 * Checks the zlib service against independent peers: zlib called directly, the gzip tool and
 * Python. The fixture swaps in a capturing logger before the library starts and creates a new
 * service object per test; the helpers move bytes between vectors and data buffers, so most tests
 * read as bytes in, result code and bytes out. Modes 0, 1 and 2 stand for raw, zlib and gzip
 * framing throughout. The Crc32Test cases need no service and compare the checksum routines with
 * zlib's crc32, and the last test counts allocations to show that no stream state is leaked.
 */
#include "kernel/services/Create.h"
#include "services/zlib/Crc32.h"
#include "services/zlib/ZLibServer.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ExternalTool.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers compare sizes or
// contents afterwards.
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    // The stream is closed when the function returns, so the bytes are on disk before a tool is
    // started on the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Text with enough repetition to compress and enough variety to need several windows.
Bytes SampleText(size_t size)
{
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes bytes(size);
    // Of every 97 bytes the first 60 follow the alphabet and the other 37 are random capitals.
    // Index 97, for example, starts a new round with 'a' + 97 % 26, which is 't', so the rounds do
    // not simply repeat each other.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i % 97 < 60 ? 'a' + (i % 26) : 'A' + random() % 26);
    return bytes;
}

// Deflates with zlib directly, as a peer that is not the service under test.
Bytes DeflateWithZlib(const Bytes& input, int windowBits)
{
    // The sign and size of windowBits choose the framing: -15 gives raw deflate data, 15 a zlib
    // header and checksum, and 31 (15 + 16) a gzip header and trailer.
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound covers the worst case for this stream's settings, so the one deflate call with
    // Z_FINISH can reach Z_STREAM_END. An empty input may pass a null next_in, which zlib accepts
    // while avail_in is 0.
    Bytes out(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class ZLibTest : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The replacement comes after the base's own step, so nothing the base does to the
        // registry there can put another logger back over it.
        ServicesLibraryFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        zlib = Create<ZLibInterface>();
        ASSERT_TRUE(zlib);
    }
    void TearDown() override
    {
        // The service is let go before the base takes the library down, so the test holds no
        // object of it during shutdown.
        zlib = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    // The pointer is used after the temporary QuellarPtr is gone, so something else must keep the
    // logger alive. Each call also has to reach the same object: tests clear the lines through one
    // call and count them through another.
    CapturingLogger* logger() { return static_cast<CapturingLogger*>(Create<LoggerInterface>().get()); }

    static QuellarPtr<DataBufferInterface> BufferOf(const Bytes& bytes)
    {
        // Empty input gives a real buffer of size 0 rather than null. The two differ for the
        // service: an empty source is compressed, a null one is refused with Z_STREAM_ERROR.
        auto buffer = Create<DataBufferInterface>();
        if (!bytes.empty())
            buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
        return buffer;
    }
    static Bytes BytesOf(DataBufferInterface* buffer)
    {
        if (!buffer || buffer->GetDataSize() == 0)
            return {};
        return Bytes(buffer->GetData(), buffer->GetData() + buffer->GetDataSize());
    }

    // InflateStream's result code and bytes.
    std::pair<ResultCode, Bytes> Inflate(const Bytes& input, int32_t mode)
    {
        QuellarPtr<DataBufferInterface> out;
        const ResultCode code = zlib->InflateStream(out, BufferOf(input).get(), mode);
        // The service hands out a buffer on failure as well, so callers may use it without a null
        // check; on an error it is expected to be empty.
        EXPECT_TRUE(out);
        return { code, BytesOf(out.get()) };
    }

    QuellarPtr<ZLibInterface> zlib;
};

TEST_F(ZLibTest, InflatesWhatGzipMadeOnlyInGzipMode)
{
    QUELLAR_REQUIRE_TOOL("gzip", "gzip");
    TempFolder folder;
    const Bytes plain = SampleText(300000);
    WriteFile(folder.path() / "body", plain);
    // gzip replaces body with body.gz, so the reference has to come from unpacking the archive
    // again. Its size is compared with the sample to make sure the tool did its work.
    RunTool("gzip -9 " + (folder.path() / "body").string());
    const Bytes gzipped = ReadFile(folder.path() / "body.gz");
    const std::string restored = RunTool("gzip -dc " + (folder.path() / "body.gz").string());
    ASSERT_EQ(restored.size(), plain.size());

    const auto [code, bytes] = Inflate(gzipped, ZLibInterface::kModeGzip);
    EXPECT_EQ(code, Z_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), restored);

    const auto [zlibCode, zlibBytes] = Inflate(gzipped, ZLibInterface::kModeZlib);
    // The first two gzip bytes, 0x1F 0x8B, cannot start a zlib stream: read as one number they are
    // 8075, which leaves 15 when divided by 31, and a zlib header must divide evenly.
    EXPECT_EQ(zlibCode, Z_DATA_ERROR);
    EXPECT_TRUE(zlibBytes.empty());
}

TEST_F(ZLibTest, DamagedOrTruncatedBodiesGiveNothingAndTheirCode)
{
    const Bytes plain = SampleText(200000);
    const Bytes gzipped = DeflateWithZlib(plain, 31);
    // Three kinds of damage: a third of the body missing, one altered byte in the middle, and a
    // body complete up to the last 4 trailer bytes, which hold the size. The service answers
    // Z_DATA_ERROR to all three and gives no partial output, even where nearly everything could be
    // decoded.
    Bytes truncated(gzipped.begin(), gzipped.begin() + static_cast<std::ptrdiff_t>(gzipped.size() * 2 / 3));
    Bytes flipped = gzipped;
    flipped[flipped.size() / 2] ^= 0x55;
    Bytes noTrailer(gzipped.begin(), gzipped.end() - 4);
    for (const Bytes* input : { &truncated, &flipped, &noTrailer }) {
        // Cleared in each round, so the count below is the lines of this input alone: one per
        // failure.
        logger()->ClearCaptured();
        const auto [code, bytes] = Inflate(*input, ZLibInterface::kModeGzip);
        EXPECT_EQ(code, Z_DATA_ERROR);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(logger()->loggedLines().size(), 1u);
    }

    QuellarPtr<DataBufferInterface> out;
    EXPECT_EQ(zlib->InflateStream(out, nullptr, 2), Z_STREAM_ERROR);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetDataSize(), 0);
}

TEST_F(ZLibTest, AnEmptyBodyIsAValidResult)
{
    // Deflating nothing still yields a header, an empty block and a trailer, so success with no
    // bytes must be told apart from a failure by its code.
    const auto [code, bytes] = Inflate(DeflateWithZlib({}, 31), ZLibInterface::kModeGzip);
    EXPECT_EQ(code, Z_OK);
    EXPECT_TRUE(bytes.empty());
}

// Runs of zeros compress so well that the last input still owes several windows of output.
TEST_F(ZLibTest, HighlyCompressibleRawInputInflatesExactly)
{
    std::vector<size_t> lengths;
    // 200 lengths lie close to multiples of 64000, on both sides. A negative delta wraps when cast
    // to size_t and the sum wraps back: 64000 with -100 gives 63900.
    for (size_t multiple = 1; multiple <= 20; ++multiple)
        for (const int delta : { -5, -2, -1, 0, 1, 2, 3, 7, 100, -100 })
            lengths.push_back(multiple * 64000 + static_cast<size_t>(static_cast<long>(delta)));
    for (const size_t length : lengths) {
        const Bytes plain(length, 0);
        const auto [code, bytes] = Inflate(DeflateWithZlib(plain, -15), ZLibInterface::kModeRaw);
        EXPECT_EQ(code, Z_OK) << length;
        EXPECT_EQ(bytes.size(), length);
        EXPECT_EQ(bytes, plain) << length;
    }
}

// The size a gzip trailer states sizes the result's room before zlib has checked it: whatever it
// says, the body inflates whole or is reported damaged, never cut to the stated size.
TEST_F(ZLibTest, AGzipTrailerSizeOnlySizesTheRoom)
{
    // The stated sizes lie below, next to, at and far above the real 300000. Only the true one may
    // succeed, as zlib compares the size with its output at the end of the body.
    const Bytes plain = SampleText(300000);
    const Bytes gzipped = DeflateWithZlib(plain, 31);
    for (const uint32_t stated : { 0u, 1u, 64000u, 299999u, 300000u, 300001u, 5000000u, 0xFFFFFFFFu }) {
        Bytes body = gzipped;
        // The last four bytes of a gzip body hold the size with the lowest byte first: 64000,
        // which is 0xFA00, is stored as 00 FA 00 00.
        for (size_t i = 0; i < 4; ++i)
            body[body.size() - 4 + i] = static_cast<uint8_t>(stated >> (8 * i));
        const auto [code, bytes] = Inflate(body, ZLibInterface::kModeGzip);
        if (stated == plain.size()) {
            EXPECT_EQ(code, Z_OK);
            EXPECT_EQ(bytes, plain);
        } else {
            EXPECT_EQ(code, Z_DATA_ERROR) << stated;
            EXPECT_TRUE(bytes.empty()) << stated;
        }
    }
}

TEST_F(ZLibTest, StopsAtTheOutputLimit)
{
    // 100 MiB of zeros shrink to less than 200,000 bytes, so a small body can ask for a huge
    // result. The limit that holds before any SetInflateLimit call must stop it, with no partial
    // output and one log line.
    const Bytes bomb = DeflateWithZlib(Bytes(100u << 20, 0), 31);
    EXPECT_LT(bomb.size(), 200000u);
    logger()->ClearCaptured();
    const auto [code, bytes] = Inflate(bomb, ZLibInterface::kModeGzip);
    EXPECT_EQ(code, Z_BUF_ERROR);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(logger()->loggedLines().size(), 1u);

    ASSERT_EQ(zlib->SetInflateLimit(1000), 0);
    // The limit is inclusive: 1000 bytes pass under a limit of 1000 and 1001 do not.
    EXPECT_EQ(Inflate(DeflateWithZlib(Bytes(1000, 1), 31), 2).first, Z_OK);
    EXPECT_EQ(Inflate(DeflateWithZlib(Bytes(1001, 1), 31), 2).first, Z_BUF_ERROR);
}

TEST_F(ZLibTest, UncompressReportsShortDestinationsAndTruncatedInput)
{
    const Bytes plain = SampleText(5000);
    for (const int32_t mode : { 0, 1, 2 }) {
        const Bytes packed = DeflateWithZlib(plain, mode == 0 ? -15 : mode == 1 ? 15 : 31);
        Bytes out(plain.size());
        // The length goes in as the room in the destination and comes out as the number of bytes
        // written, so it has to be set again before each call.
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(zlib->Uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size()), mode), Z_OK);
        EXPECT_EQ(length, plain.size());
        EXPECT_EQ(out, plain);

        // The two failures have different codes: 1000 bytes of room for 5000 bytes of output give
        // Z_BUF_ERROR, while half of the input gives Z_DATA_ERROR although the room is sufficient.
        length = 1000;
        EXPECT_EQ(zlib->Uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size()), mode), Z_BUF_ERROR);
        length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(zlib->Uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size() / 2), mode),
            Z_DATA_ERROR);
    }
}

TEST_F(ZLibTest, CompressedStreamsRestoreWithPythonAndZlib)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    TempFolder folder;
    const Bytes plain = SampleText(100000);
    QuellarPtr<DataBufferInterface> packed;
    // Python's zlib.decompress expects zlib framing unless told otherwise, so this half uses
    // kModeZlib. The script writes to stdout.buffer to keep the bytes free of text conversion.
    ASSERT_EQ(zlib->CompressStream(packed, BufferOf(plain).get(), ZLibInterface::kModeZlib), Z_OK);
    WriteFile(folder.path() / "packed", BytesOf(packed.get()));
    const std::string restored = RunTool("python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open('"
        + (folder.path() / "packed").string() + "','rb').read()))\"");
    EXPECT_EQ(restored, std::string(plain.begin(), plain.end()));

    // Every mode round-trips, an empty source included.
    for (const int32_t mode : { 0, 1, 2 }) {
        for (const Bytes& input : { plain, Bytes {} }) {
            QuellarPtr<DataBufferInterface> out;
            ASSERT_EQ(zlib->CompressStream(out, BufferOf(input).get(), mode), Z_OK);
            // Even an empty source has to give some bytes, because without the closing block the
            // result could not be inflated again.
            EXPECT_GT(out->GetDataSize(), 0);
            const auto [code, bytes] = Inflate(BytesOf(out.get()), mode);
            EXPECT_EQ(code, Z_OK);
            EXPECT_EQ(bytes, input);
        }
    }
}

TEST_F(ZLibTest, OwnStreamInflatesRawDataAndChecksums)
{
    const Bytes plain = SampleText(70000);
    const Bytes packed = DeflateWithZlib(plain, -15);
    ASSERT_EQ(zlib->InflateInitRaw(), Z_OK);
    z_stream* stream = zlib->GetStream();
    // The output has room for the whole text and all input is supplied at once, so a single
    // Inflate call must get to Z_STREAM_END. The const_cast only satisfies zlib's pointer type;
    // inflating does not write to the input.
    Bytes out(plain.size());
    stream->next_in = const_cast<Bytef*>(packed.data());
    stream->avail_in = static_cast<uInt>(packed.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(zlib->Inflate(Z_NO_FLUSH), Z_STREAM_END);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(zlib->Crc32(0, plain.data(), static_cast<uint32_t>(plain.size())),
        crc32(0, plain.data(), static_cast<uInt>(plain.size())));
    // Left active: the destructor ends it.
    EXPECT_EQ(zlib->InflateReset(), Z_OK);
}


// The folded checksum against zlib's table loop: every length around the 16-byte folds, the
// 64-byte minimum and the 256-byte wide steps, at every alignment, continued from a running
// value, and one long run.
TEST(Crc32Test, MatchesZlibAtEveryLengthAndAlignment)
{
    std::mt19937 random(7);
    Bytes bytes(300'000);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    // Sixteen consecutive offsets cover every position within a 16-byte block, wherever the
    // vector's memory happens to begin.
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 600; ++length) {
            // Gives nearly every length its own running value, cut to 32 bits: 0 for length 0,
            // 2654435761 for 1 and 1013904226 for 2. A routine that ignored its start value would
            // pass only where that value is 0.
            const uint32_t start = static_cast<uint32_t>(length * 2654435761u);
            ASSERT_EQ(UpdateCrc32(start, bytes.data() + offset, length),
                crc32(start, bytes.data() + offset, static_cast<uInt>(length)))
                << "offset " << offset << " length " << length;
        }
    }
    // The split at 123,457 is 1 past a multiple of 16, so the second call starts at another
    // alignment and has to continue the first call's value.
    const uint32_t half = UpdateCrc32(0, bytes.data(), 123'457);
    EXPECT_EQ(UpdateCrc32(half, bytes.data() + 123'457, bytes.size() - 123'457),
        crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The copy that checksums on the way: every destination alignment against the 64-byte stores,
// lengths around the 256-byte steps, continued from a running value; the copy must be exact and
// touch nothing beyond it.
TEST(Crc32Test, StreamCopyMatchesZlibAndCopiesExactly)
{
    std::mt19937 random(11);
    Bytes bytes(200'000);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    // Even offset 63 with 199,000 bytes leaves 1,065 bytes behind the copy, so the check for stray
    // writes has something to look at in every combination.
    Bytes copy(bytes.size() + 128);
    for (size_t offset : { 0, 1, 15, 16, 63 }) {
        for (size_t length : { 0, 1, 63, 64, 255, 256, 257, 511, 512, 575, 1000, 4096 + 77, 199'000 }) {
            // The marker is renewed in each round; otherwise the previous, longer copy would look
            // like a write outside the current range.
            std::fill(copy.begin(), copy.end(), uint8_t { 0xA5 });
            const uint32_t start = static_cast<uint32_t>(length * 2654435761u);
            ASSERT_EQ(StreamCopyWithCrc32(start, copy.data() + offset, bytes.data() + 3, length),
                crc32(start, bytes.data() + 3, static_cast<uInt>(length)))
                << "offset " << offset << " length " << length;
            ASSERT_TRUE(std::equal(bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(length),
                copy.begin() + static_cast<std::ptrdiff_t>(offset)));
            ASSERT_TRUE(std::all_of(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(offset),
                [](uint8_t byte) { return byte == 0xA5; }));
            ASSERT_TRUE(std::all_of(copy.begin() + static_cast<std::ptrdiff_t>(offset + length), copy.end(),
                [](uint8_t byte) { return byte == 0xA5; }));
        }
    }
}

// zlib's own allocation hooks, counting the blocks a stream holds.
struct BlockCount {
    // Goes up with every Alloc and down with every Free, so it returns to 0 only when each block
    // was given back.
    int live = 0;

    static voidpf Alloc(voidpf opaque, uInt items, uInt size)
    {
        ++static_cast<BlockCount*>(opaque)->live;
        return std::calloc(items, size);
    }
    static void Free(voidpf opaque, voidpf address)
    {
        --static_cast<BlockCount*>(opaque)->live;
        std::free(address);
    }
};

TEST_F(ZLibTest, AnInitOnAnOpenStreamEndsThatStreamFirst)
{
    using Init = ResultCode (*)(ZLibInterface&);
    // Lambdas without captures turn into plain function pointers, so each case can name its two
    // init calls in a table.
    const Init inflateZlib = [](ZLibInterface& z) { return z.InflateInit(); };
    const Init inflateRaw = [](ZLibInterface& z) { return z.InflateInitRaw(); };
    const Init deflateRaw = [](ZLibInterface& z) { return z.DeflateInitRaw(); };
    const Init deflateSmall = [](ZLibInterface& z) { return z.DeflateInit2(1, Z_DEFLATED, 1, Z_DEFAULT_STRATEGY); };
    const struct {
        Init first;
        // The pairs cover the same kind twice, a change of direction both ways, and two deflate
        // streams set up differently. A change of direction matters because zlib ends inflate and
        // deflate streams with different functions.
        Init second;
    } cases[] = {
        {inflateZlib, inflateZlib},
        {inflateRaw, deflateRaw},
        {deflateRaw, inflateZlib},
        {deflateSmall, deflateRaw},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Declared outside the inner block so that it outlives the service object, whose
        // destructor still calls Free on it.
        BlockCount blocks;
        {
            const QuellarPtr<ZLibInterface> own = Create<ZLibInterface>();
            z_stream* stream = own->GetStream();
            // The hooks must be in place before the first init, because zlib allocates its state
            // there. If the second init simply replaced that state, the first one's blocks would
            // stay counted and the total would end above 0.
            stream->zalloc = &BlockCount::Alloc;
            stream->zfree = &BlockCount::Free;
            stream->opaque = &blocks;
            ASSERT_EQ(cases[i].first(*own), Z_OK) << "case " << i;
            ASSERT_EQ(cases[i].second(*own), Z_OK) << "case " << i;
        }
        EXPECT_EQ(blocks.live, 0) << "case " << i << ": the object ends the open stream when it goes";
    }
}

} // namespace
