/*
 * Checks reading of ZIP archives at each level at which they can be reached: as files through
 * "archive::member" URLs, through an extractor over a stream, and through the one-call extraction
 * functions. Info-ZIP's unzip supplies most of the expected bytes and listings, so the code is not
 * measured against itself. Archives in memory are wrapped in a CountingArchive, whose counters
 * show how often and how far the file was read. Damaged archives are made on the spot by patching
 * header fields of sound fixtures with ZipLayout. Tests that put several fixtures at one path must
 * call ReleaseCaches in between, because an opened directory is kept.
 */
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "services/zip/ArchiveInterfaces.h"
#include "services/zip/ZipArchiveExtractor.h"
#include "tests/services/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

class ZipArchiveTest : public ZipFixture {
protected:
    // The fixture copied into a temporary folder as "t.zip".
    std::string Place(const std::string& fixture, const std::string& name = "t.zip")
    {
        // An existing file of that name is overwritten, which lets loops place one fixture after
        // another at the same path.
        const std::filesystem::path path = folder.path() / name;
        std::filesystem::copy_file(ZipFixturePath(fixture), path, std::filesystem::copy_options::overwrite_existing);
        return path.string();
    }

    // An extractor over an archive held in memory.
    QuellarPtr<ArchiveExtractorInterface> Extractor(CountingArchive* archive)
    {
        auto extractor = Create<ArchiveExtractorInterface>();
        EXPECT_TRUE(extractor);
        // Open succeeds for archives with a broken directory too, so damage only shows when a
        // member is asked for.
        EXPECT_EQ(extractor->Open(archive ? archive->view() : nullptr), 0);
        return extractor;
    }
    QuellarPtr<ReadStreamInterface> Member(ArchiveExtractorInterface& extractor, const std::string& name)
    {
        // The pointer is null when the archive has no such member or its directory cannot be used.
        QuellarPtr<ReadStreamInterface> out;
        return extractor.OpenEntry(out, U(name).get());
    }

    struct PlanStep {
        int64_t seek; // -1 keeps the position
        // May be larger than what is left of the member; the read then comes out short.
        int32_t size;
    };
    // Each plan's reads, on a fresh member of the archive at `archivePath`, give the member's bytes;
    // read again from its start afterwards, the member fetches nothing more from the archive.
    void ExpectPlansRead(const std::filesystem::path& archivePath, const std::string& name, const std::string& expected,
        const std::vector<std::vector<PlanStep>>& plans)
    {
        const int64_t size = static_cast<int64_t>(expected.size());
        // One buffer serves all plans, so it has the size of the largest single read.
        int32_t largest = 0;
        for (const auto& plan : plans)
            for (const PlanStep& step : plan)
                largest = std::max(largest, step.size);
        std::vector<char> buffer(static_cast<size_t>(largest));
        for (size_t p = 0; p < plans.size(); ++p) {
            SCOPED_TRACE("plan " + std::to_string(p));
            // Each plan gets a new archive and member, so nothing decoded for one plan can help
            // the next. The raw pointer is for the counters; held owns the object.
            auto* archive = new CountingArchive(FileBytes(archivePath));
            const QuellarPtr<ReadStreamInterface> held(archive);
            // The extractor is a temporary that ends with this statement, so the member must keep
            // what it needs of the archive itself.
            const auto member = Member(*Extractor(archive), name);
            ASSERT_TRUE(member);
            const auto seekable = QueryAs<SeekableStreamInterface>(member);
            for (const PlanStep& step : plans[p]) {
                if (step.seek >= 0) {
                    EXPECT_EQ(seekable->Seek(step.seek), 0);
                }
                // Taken after the seek, because a step with -1 goes on where the previous read
                // stopped.
                const int64_t at = seekable->GetPosition();
                // A value no read can give, so a Read that leaves the count untouched is noticed.
                int32_t count = -7;
                ASSERT_EQ(member->Read(buffer.data(), step.size, &count), 0);
                // A read that meets the end part way still returns 0 with the shorter count:
                // 900,000 bytes asked for at 700,000 of a member of 1,500,000 give 800,000.
                // EndOfData is left to the next read.
                ASSERT_EQ(count, std::min<int64_t>(step.size, size - at));
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, expected.begin() + at));
            }
            // The comparison below only holds if the plan has already fetched all compressed
            // bytes, so every plan must read to the member's end at some point.
            const int32_t reads = archive->reads.load();
            EXPECT_EQ(seekable->Seek(0), 0);
            const ReadOutcome again = ReadToEnd(*member, 65'536);
            EXPECT_EQ(again.last, Result::EndOfData);
            EXPECT_TRUE(again.bytes == expected);
            EXPECT_EQ(archive->reads.load(), reads);
        }
    }

    TempFolder folder;
};

struct ListedEntry {
    std::string url;
    int32_t folder;
    int32_t attributes;
    int64_t size;
    bool operator==(const ListedEntry&) const = default;
};

// googletest prints entries through this operator, so a failed comparison of two listings can be
// read.
std::ostream& operator<<(std::ostream& out, const ListedEntry& entry)
{
    return out << entry.url << " folder " << entry.folder << " attributes " << entry.attributes << " size " << entry.size;
}

// A null enumerator gives an empty list, so a failed Enumerate shows as a difference from the
// expected entries and not as a crash.
std::vector<ListedEntry> Listed(QuellarPtr<EnumeratorInterface> entries)
{
    std::vector<ListedEntry> listed;
    while (entries && entries->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto entry = QueryAs<DirectoryEntryInterface>(entries->Current(current));
        UStringPtr url;
        listed.push_back({ Text8(entry->GetURL(url).get()), entry->IsFolder(), entry->GetAttributes(), entry->GetSize() });
    }
    return listed;
}

// Names and sizes as Info-ZIP's "unzip -Zl" lists them, in directory order.
std::vector<std::pair<std::string, int64_t>> UnzipListing(const std::string& archive)
{
    std::vector<std::pair<std::string, int64_t>> entries;
    std::istringstream lines(RunTool("unzip -Zl '" + archive + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mode, version, system, size, flags, packed, method, date, time, name;
        // An entry line has ten fields and starts with a mode of ten characters such as
        // -rw-r--r--; the header and summary lines fail one of the two tests. The name is read up
        // to the next blank, so archives listed this way need names without spaces.
        if (!(fields >> mode >> version >> system >> size >> flags >> packed >> method >> date >> time >> name)
            || mode.size() != 10)
            continue;
        entries.emplace_back(name, std::stoll(size));
    }
    return entries;
}

} // namespace

TEST_F(ZipArchiveTest, MembersReadAsUnzipExtractsThem)
{
    for (const char* fixture : { "t0.zip", "t9.zip", "tpy.zip", "t7z.zip" }) {
        SCOPED_TRACE(fixture);
        const std::string archive = Place(fixture);
        for (const char* member : { "readme.txt", "dir/file.txt", "dir/sub/data.bin" }) {
            const auto stream = Open(archive + "::" + member);
            ASSERT_TRUE(stream) << member;
            // Pieces of 1000 bytes make most members take several reads, and the last one must end
            // with EndOfData and not with an error.
            const ReadOutcome read = ReadToEnd(*stream, 1000);
            EXPECT_EQ(read.last, Result::EndOfData);
            EXPECT_EQ(read.bytes, UnzipMember(archive, member)) << member;
        }
        // Letter case of the member and "\" separators do not matter.
        const auto upper = Open(archive + "::DIR\\FILE.TXT");
        ASSERT_TRUE(upper);
        EXPECT_EQ(ReadToEnd(*upper).bytes, UnzipMember(archive, "dir/file.txt"));
        EXPECT_FALSE(Open(archive + "::dir/missing.txt"));
        // The next fixture is copied over the same t.zip. Without this the directory kept from the
        // previous one could answer for it.
        ReleaseCaches();
    }
}

TEST_F(ZipArchiveTest, ArchiveExtensionIsCaseSensitive)
{
    const std::string archive = Place("t9.zip", "t.ZIP");
    auto zip = Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 0);
    ASSERT_TRUE(zip);
    // The text before "::" must end in one of the known extensions in lower case, and the
    // separator has to be there: "a.zip" alone is refused, and so is "z::x.zip", where the
    // extension stands on the wrong side.
    EXPECT_EQ(zip->Accepts(U(archive + "::dir/file.txt").get()), Result::Failed);
    EXPECT_EQ(zip->Accepts(U("a.zip::x").get()), Result::Ok);
    EXPECT_EQ(zip->Accepts(U("a.csa2::x").get()), Result::Ok);
    EXPECT_EQ(zip->Accepts(U("a.zip").get()), Result::Failed);
    EXPECT_EQ(zip->Accepts(U("z::x.zip").get()), Result::Failed);
    EXPECT_EQ(zip->Accepts(nullptr), Result::Failed);
    // NativeFS takes the URL and finds no such file.
    EXPECT_FALSE(Open(archive + "::dir/file.txt"));
}

TEST_F(ZipArchiveTest, EnumeratesEntriesInDirectoryOrder)
{
    for (const char* fixture : { "t9.zip", "t7z.zip" }) {
        SCOPED_TRACE(fixture);
        const std::string archive = Place(fixture);
        std::vector<ListedEntry> expected;
        std::vector<ListedEntry> underDir;
        std::vector<ListedEntry> bare;
        for (const auto& [name, size] : UnzipListing(archive)) {
            // A name ending in "/" is a folder. The attributes are expected to be 365 for files
            // and folders alike, whatever mode the archive stores.
            const ListedEntry entry { archive + "::" + name, name.back() == '/' ? 1 : 0, 365, size };
            expected.push_back(entry);
            // The prefix takes in everything below dir, so deeper entries such as dir/sub/data.bin
            // are listed too and not just direct children.
            if (name.starts_with("dir/"))
                underDir.push_back(entry);
            bare.push_back({ name, entry.folder, 365, size });
        }
        // Guards the comparisons below: if unzip's output could not be parsed, both sides might be
        // empty and still agree.
        ASSERT_EQ(expected.size(), 5u);
        QuellarPtr<EnumeratorInterface> entries;
        const auto folders = QueryAs<DirectoryEnumInterface>(files);
        ASSERT_TRUE(folders);
        EXPECT_EQ(Listed(folders->Enumerate(entries, U(archive + "::").get(), nullptr)), expected);
        EXPECT_EQ(Listed(folders->Enumerate(entries, U(archive + "::dir/").get(), nullptr)), underDir);

        auto extractor = Create<ArchiveExtractorInterface>();
        const auto stream = Open(archive);
        ASSERT_TRUE(stream);
        extractor->Open(stream.get());
        // Asked directly, the extractor knows no archive path, so its entries carry bare names
        // where the file system's carry the full URL.
        const auto lister = QueryAs<DirectoryEnumInterface>(extractor);
        ASSERT_TRUE(lister);
        EXPECT_EQ(Listed(lister->Enumerate(entries, nullptr, nullptr)), bare);
        ReleaseCaches();
    }
    QuellarPtr<EnumeratorInterface> none;
    EXPECT_FALSE(QueryAs<DirectoryEnumInterface>(files)->Enumerate(none, U(folder.path().string() + "/absent.zip::").get(), nullptr));
}

TEST_F(ZipArchiveTest, SeekingInADeflatedMemberReusesTheDecodedBytes)
{
    const std::string expected = UnzipMember(ZipFixturePath("t9.zip"), "dir/file.txt");
    auto* archive = new CountingArchive(FileBytes(ZipFixturePath("t9.zip")));
    const QuellarPtr<ReadStreamInterface> held(archive);
    const auto extractor = Extractor(archive);
    const auto member = Member(*extractor, "dir/file.txt");
    ASSERT_TRUE(member);
    const auto seekable = QueryAs<SeekableStreamInterface>(member);
    ASSERT_TRUE(seekable);
    // The size comes from the directory, so it is known before anything was decoded.
    EXPECT_EQ(seekable->GetSize(), static_cast<int64_t>(expected.size()));

    EXPECT_EQ(ReadToEnd(*member, 3000).bytes, expected);
    const int32_t readsAfterFirstPass = archive->reads.load();
    EXPECT_EQ(seekable->Seek(0), 0);
    EXPECT_EQ(ReadToEnd(*member, 777).bytes, expected);
    // The second pass uses another piece size and must still be served from the bytes decoded in
    // the first.
    EXPECT_EQ(archive->reads.load(), readsAfterFirstPass);

    EXPECT_EQ(seekable->Seek(100), 0);
    // A seek outside the member returns 0 and leaves the position where it was, so callers have to
    // look at GetPosition to notice it. The size itself is still a valid target, as the seek to
    // the end below shows.
    EXPECT_EQ(seekable->Seek(static_cast<int64_t>(expected.size()) + 1), 0);
    EXPECT_EQ(seekable->GetPosition(), 100);
    EXPECT_EQ(seekable->Seek(-1), 0);
    EXPECT_EQ(seekable->GetPosition(), 100);

    char buffer[16];
    int32_t count = -7;
    EXPECT_EQ(member->Read(buffer, 0, &count), 0);
    EXPECT_EQ(count, 0);
    // A null buffer skips: the count is reported and the position moves from 100 to 110 without
    // any bytes being copied.
    EXPECT_EQ(member->Read(nullptr, 10, &count), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(seekable->GetPosition(), 110);
    EXPECT_EQ(member->Read(buffer, 5, &count), 0);
    EXPECT_EQ(std::string(buffer, 5), expected.substr(110, 5));
    EXPECT_EQ(seekable->Seek(static_cast<int64_t>(expected.size())), 0);
    // Only a read that starts at the end gives EndOfData, with a count of 0.
    EXPECT_EQ(member->Read(buffer, sizeof buffer, &count), Result::EndOfData);
    EXPECT_EQ(count, 0);
}

// A member of several decoding steps, read by plans that start before, at and beyond the decoded
// extent, in one large read and in small ones: every plan gives unzip's bytes, and bytes decoded
// once are never fetched from the archive again.
TEST_F(ZipArchiveTest, LargeMembersReadAlikeWhateverTheReadSizesAndSeeks)
{
    std::string text;
    uint32_t state = 99;
    // A linear congruential generator with a fixed start gives the same text in every run. The
    // changing numbers keep the text from shrinking to almost nothing, so that decoding it takes
    // real work.
    while (text.size() < 1'500'000) {
        state = state * 1103515245u + 12345u;
        text += std::to_string(state % 1000) + (state % 7 == 0 ? "\n" : " channel ");
    }
    WriteFileBytes(folder.path() / "big.txt", text);
    // zip runs inside the folder so that the member is stored as plain "big.txt" without a path.
    RunTool("cd '" + folder.path().string() + "' && zip -q -X big.zip big.txt");
    const std::string expected = UnzipMember(folder.path() / "big.zip", "big.txt");
    // Confirms the reference first: if zip or unzip changed the text, the plans would fail for a
    // reason outside the reader.
    ASSERT_EQ(expected, text);
    // In order: one read larger than the member; three reads in a row; a first read beyond
    // anything decoded, followed by going back to the start; and a read from 300,000 to 1,100,000
    // that begins inside the decoded part, which ends at 1,004,096, and runs past it.
    ExpectPlansRead(folder.path() / "big.zip", "big.txt", expected,
        {
            { { -1, 2'000'000 } },
            { { -1, 100 }, { -1, 1'000'000 }, { -1, 600'000 } },
            { { 700'000, 900'000 }, { 0, 700'000 }, { 0, 1'500'000 } },
            { { 1'000'000, 4096 }, { 300'000, 800'000 }, { -1, 2'000'000 } },
        });
}

// A member too large to keep decoded holds its compressed bytes and a window of decoded ones: reads
// behind the window, forward jumps and reads to the end give the member's bytes, and once every
// compressed byte was fetched the archive is never read again.
TEST_F(ZipArchiveTest, VeryLargeMembersReadAlikeBehindTheirWindow)
{
    std::string text;
    uint32_t state = 7;
    while (text.size() < (17u << 20)) {
        state = state * 1103515245u + 12345u;
        text += std::to_string(state % 100000) + (state % 5 == 0 ? "\n" : " programme ");
    }
    WriteFileBytes(folder.path() / "huge.txt", text);
    RunTool("cd '" + folder.path().string() + "' && zip -q -X huge.zip huge.txt");
    // The first plan jumps to 10,000,000, steps back 10,000 and reads across its former position,
    // then returns to 2,000,000 and reads on to the end. The second goes back after the end was
    // reached, and the third jumps far forward, almost to the start, and forward again. 1 << 25 is
    // larger than the member, so such a read takes all that is left.
    ExpectPlansRead(folder.path() / "huge.zip", "huge.txt", text,
        {
            { { -1, 4096 }, { 1'000, 300'000 }, { 10'000'000, 4096 }, { 9'990'000, 20'000 }, { 2'000'000, 1 << 24 } },
            { { -1, 1 << 25 }, { 5'000'000, 700'000 }, { -1, 4096 }, { 0, 1 << 25 } },
            { { 16'000'000, 4096 }, { 100, 100 }, { 16'000'000, 1 << 25 } },
        });
}

// Extraction reads a member in one pass: a member of several decoding steps and one too large
// to keep decoded (whose window a second pass would decode again from its start) are each decoded
// once, into the buffer that holds unzip's bytes.
TEST_F(ZipArchiveTest, ExtractionDecodesAMemberOnce)
{
    struct Case {
        const char* name;
        size_t size;
    };
    const Case cases[] = {{"several-steps.txt", 1'500'000}, {"beyond-the-window.txt", 17u << 20}};
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        std::string text;
        // Seeded with the size, so the two members hold different texts and cannot be mistaken for
        // each other.
        uint32_t state = static_cast<uint32_t>(c.size);
        while (text.size() < c.size) {
            state = state * 1103515245u + 12345u;
            text += std::to_string(state % 100000) + (state % 5 == 0 ? "\n" : " listing ");
        }
        WriteFileBytes(folder.path() / c.name, text);
        texts.push_back(std::move(text));
    }
    RunTool("cd '" + folder.path().string() + "' && zip -q -X members.zip " + cases[0].name + " " + cases[1].name);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto* archive = new CountingArchive(FileBytes(folder.path() / "members.zip"));
        const QuellarPtr<ReadStreamInterface> held(archive);
        // Made as the concrete class instead of through Create, because the test needs its
        // bytesDecoded counter.
        auto* extractor = new ZipArchiveExtractor;
        const QuellarPtr<ArchiveExtractorInterface> extractorHeld(extractor);
        ASSERT_EQ(extractor->Open(archive->view()), 0);
        QuellarPtr<DataBufferInterface> extracted;
        extractor->ExtractToDataBuffer(extracted, U(cases[i].name).get());
        ASSERT_TRUE(extracted);
        // Checked before the comparison, which reads as many bytes from the buffer as the text
        // has.
        ASSERT_EQ(extracted->GetDataSize(), static_cast<int32_t>(texts[i].size()));
        EXPECT_TRUE(std::equal(texts[i].begin(), texts[i].end(), extracted->GetData()));
        // The counter covers all decoding, so a separate pass just to measure or verify the member
        // would raise it above the size: two full passes over 1,500,000 bytes would give
        // 3,000,000.
        EXPECT_EQ(extractor->bytesDecoded(), static_cast<int64_t>(texts[i].size()));
    }
}

TEST_F(ZipArchiveTest, FindsTheEndRecordOnlyInsideTheSearchWindow)
{
    // The end record is searched for backwards from the file's end, because an archive comment of
    // unknown length may follow it.
    const std::string straddle = Place("straddle.zip");
    const auto found = Open(straddle + "::dir/file.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(ReadToEnd(*found).bytes, "found across a block boundary\n");

    const std::string far = Place("farcomment.zip", "far.zip");
    // unzip still reads this archive, so it is valid. The failing Open below comes from the
    // limited search and not from a broken fixture.
    EXPECT_EQ(UnzipMember(far, "dir/file.txt"), "hidden behind a long comment\n");
    EXPECT_FALSE(Open(far + "::dir/file.txt"));
}

TEST_F(ZipArchiveTest, LongNamesAndDamagedDirectoriesStayInBounds)
{
    const std::string longName = Place("longname.zip");
    // 296 letters and ".txt" make a name of 300 characters.
    const std::string name = std::string(296, 'n') + ".txt";
    const auto member = Open(longName + "::" + name);
    ASSERT_TRUE(member);
    EXPECT_EQ(ReadToEnd(*member).bytes, "behind a long name\n");
    // The entry behind the long one is found only if the directory walk steps over the whole name.
    const auto next = Open(longName + "::short.txt");
    ASSERT_TRUE(next);
    EXPECT_EQ(ReadToEnd(*next).bytes, "after the long name\n");

    const ZipLayout real(FileBytes(ZipFixturePath("t9.zip")));
    struct Damage {
        const char* what;
        std::function<void(ZipLayout&)> apply;
    };
    const Damage damages[] = {
        { "directory cut after its first entry",
            [](ZipLayout& zip) {
                // The end record is put back behind just 60 bytes of directory. Its offset is
                // still right, but its entry count and directory size promise more than is there.
                const std::string end = zip.bytes.substr(zip.endRecord);
                zip.bytes.resize(zip.directory + 60);
                zip.bytes += end;
            } },
        { "file cut inside the directory", [](ZipLayout& zip) { zip.bytes.erase(zip.directory + 30, 300); } },
        { "count of 65535", [](ZipLayout& zip) { zip.Put16(zip.endRecord + 8, 0xFFFF); } },
        { "directory offset past the end", [](ZipLayout& zip) { zip.Put32(zip.endRecord + 16, 0xFFFFFFF0); } },
        { "name length of 65535", [](ZipLayout& zip) { zip.Put16(zip.directory + 28, 0xFFFF); } },
        { "no entries", [](ZipLayout& zip) { zip.Put16(zip.endRecord + 8, 0); } },
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each case works on its own copy, so damages do not add up.
        ZipLayout zip = real;
        damage.apply(zip);
        auto* archive = new CountingArchive(zip.bytes);
        const QuellarPtr<ReadStreamInterface> held(archive);
        const auto extractor = Extractor(archive);
        // No member may be served, including those whose own entries were left intact: a directory
        // that does not hold together is refused as a whole.
        EXPECT_FALSE(Member(*extractor, "readme.txt"));
        EXPECT_FALSE(Member(*extractor, "dir/file.txt"));
    }
}

TEST_F(ZipArchiveTest, DamagedMembersAnswerMinusOneAndAreLogged)
{
    const std::string expected = UnzipMember(ZipFixturePath("t9.zip"), "dir/file.txt");
    ZipLayout altered(FileBytes(ZipFixturePath("t9.zip")));
    // Offsets in a directory entry used here and below: 16 the CRC-32, 20 the compressed size, 24
    // the uncompressed size and 42 the position of the local header.
    const size_t header = altered.Header("dir/file.txt");
    // One changed bit in the stored checksum leaves the data itself sound, so only the check at
    // the member's end can fail.
    altered.Put32(header + 16, altered.Le32(header + 16) ^ 1);
    const std::filesystem::path archive = folder.path() / "crc.zip";
    WriteFileBytes(archive, altered.bytes);

    const auto member = Open(archive.string() + "::dir/file.txt");
    ASSERT_TRUE(member);
    const ReadOutcome read = ReadToEnd(*member, 4096);
    EXPECT_EQ(read.last, Result::Failed);
    // Full pieces read before the end are delivered and the one that would complete the member is
    // held back. A member of 10,000 bytes would give 8192 of them.
    EXPECT_EQ(read.bytes, expected.substr(0, expected.size() / 4096 * 4096));
    EXPECT_TRUE(Logged(u"ZIP member unreadable: " + DecodeCodePage0(archive.string()) + u"::dir/file.txt"));

    // Cut short: the directory promises fewer compressed bytes than the member needs (where no
    // local header states the sizes, which would disagree).
    ZipLayout cut(FileBytes(ZipFixturePath("descriptor.zip")));
    const size_t cutHeader = cut.Header("dir/file.txt");
    cut.Put32(cutHeader + 20, 4000);
    auto* counted = new CountingArchive(cut.bytes);
    const QuellarPtr<ReadStreamInterface> held(counted);
    const auto extractor = Extractor(counted);
    const auto shortMember = Member(*extractor, "dir/file.txt");
    ASSERT_TRUE(shortMember);
    // Reset after opening, because finding the directory at the end of the file has already moved
    // this mark far beyond the member.
    counted->furthest = 0;
    const ReadOutcome shortRead = ReadToEnd(*shortMember, 4096);
    EXPECT_EQ(shortRead.last, Result::Failed);
    EXPECT_GT(shortRead.bytes.size(), 0u);
    EXPECT_LT(shortRead.bytes.size(), expected.size());
    EXPECT_EQ(shortRead.bytes, expected.substr(0, shortRead.bytes.size()));
    // With 4000 compressed bytes promised, nothing behind them may be fetched, even though the
    // data goes on in the file.
    EXPECT_LE(counted->furthest, static_cast<int64_t>(cut.DataStart("dir/file.txt") + 4000));

    // Declared sizes far beyond what the data can hold, and data past the end of the file. A
    // compressed size beyond the file only stops at the file's end: the deflate stream ends first.
    struct Damage {
        const char* what;
        size_t field;
        uint32_t value;
        // What the final read returns: Failed for damage that matters, EndOfData where the member
        // can still be read in full.
        ResultCode last;
    };
    const Damage damages[] = {
        { "uncompressed size of 4 GB", 24, 0xFFFFFFF0, Result::Failed },
        // Only the central entry states the sizes of a member with a data descriptor.
        { "compressed size of 4 GB", 20, 0xFFFFFFFF, Result::EndOfData },
        { "local header past the end", 42, 0xFFFFFF00, Result::Failed },
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        ZipLayout zip(FileBytes(ZipFixturePath("descriptor.zip")));
        zip.Put32(zip.Header("dir/file.txt") + damage.field, damage.value);
        auto* bytes = new CountingArchive(zip.bytes);
        const QuellarPtr<ReadStreamInterface> keep(bytes);
        const auto reader = Extractor(bytes);
        const auto damaged = Member(*reader, "dir/file.txt");
        ASSERT_TRUE(damaged);
        const ReadOutcome outcome = ReadToEnd(*damaged, 65536);
        EXPECT_EQ(outcome.last, damage.last);
        // One read of 65536 bytes asks for more than the damaged members can give, so a failure
        // leaves no bytes at all.
        EXPECT_EQ(outcome.bytes, damage.last == Result::EndOfData ? expected : std::string());
        // Extraction never sizes its buffer by a size the data does not back.
        QuellarPtr<DataBufferInterface> extracted;
        UnzipToDataBuffer(extracted, bytes->view(), U("dir/file.txt").get());
        EXPECT_EQ(static_cast<bool>(extracted), damage.last == Result::EndOfData);
    }
}

TEST_F(ZipArchiveTest, DamageFailsTheReadThatReachesTheMembersEnd)
{
    struct Damage {
        const char* what;
        const char* fixture;
        const char* member;
        std::function<void(ZipLayout&)> apply;
        // Otherwise unzip trusts the local header and extracts another length than the central
        // entry states: the member as the directory describes it does not exist.
        bool unzipReportsIt;
    };
    // Finds a member's local header through its directory entry. Offsets in the local header
    // differ from those in the directory: the method is at 8, the two sizes at 18 and 22, and the
    // name starts at 30.
    auto local = [](const ZipLayout& zip, const char* member) -> size_t { return zip.Le32(zip.Header(member) + 42); };
    const Damage damages[] = {
        { "stored data with a flipped bit", "t0.zip", "dir/file.txt",
            [](ZipLayout& zip) { zip.bytes[zip.DataStart("dir/file.txt") + 1000] ^= 0x10; }, true },
        { "stored sizes cut short in both headers", "t0.zip", "dir/file.txt",
            [&](ZipLayout& zip) {
                // The member is stored, so both sizes are equal and can be set to the same value.
                // With both headers agreeing on 100 bytes less, only the CRC-32 still shows that
                // something is missing.
                const uint32_t size = zip.Le32(zip.Header("dir/file.txt") + 24) - 100;
                for (const size_t sizes : { zip.Header("dir/file.txt") + 20, local(zip, "dir/file.txt") + 18 }) {
                    zip.Put32(sizes, size);
                    zip.Put32(sizes + 4, size);
                }
            },
            true },
        { "a local header copied into another member's data", "t0.zip", "readme.txt",
            [&](ZipLayout& zip) {
                // Copies the local header and the first 16 bytes after it into the data of
                // data.bin, then points the directory entry at the copy. The header looks right
                // there, but the bytes behind it soon belong to the other member.
                const size_t from = local(zip, "readme.txt");
                const size_t length = zip.DataStart("readme.txt") + 16 - from;
                const size_t to = zip.DataStart("dir/sub/data.bin") + 100;
                zip.bytes.replace(to, length, zip.bytes.substr(from, length));
                zip.Put32(zip.Header("readme.txt") + 42, static_cast<uint32_t>(to));
            },
            true },
        { "another name in the local header", "t9.zip", "dir/file.txt",
            [&](ZipLayout& zip) { zip.bytes[local(zip, "dir/file.txt") + 30] = 'D'; }, true },
        { "another method in the local header", "t9.zip", "dir/file.txt",
            [&](ZipLayout& zip) { zip.Put16(local(zip, "dir/file.txt") + 8, 0); }, true },
        { "a flipped CRC-32 of a member with a data descriptor", "descriptor.zip", "dir/file.txt",
            [](ZipLayout& zip) { zip.bytes[zip.Header("dir/file.txt") + 16] ^= 1; }, true },
        { "compressed data cut short before a data descriptor", "descriptor.zip", "dir/file.txt",
            [](ZipLayout& zip) {
                const size_t header = zip.Header("dir/file.txt");
                // The local header of such a member does not state its sizes, so no other field
                // contradicts the shortened one; the deflate data just runs out early.
                zip.Put32(header + 20, zip.Le32(header + 20) - 200);
            },
            true },
        { "central sizes smaller than the stored data", "t0.zip", "dir/file.txt",
            [](ZipLayout& zip) {
                const size_t header = zip.Header("dir/file.txt");
                zip.Put32(header + 20, zip.Le32(header + 20) - 100);
                zip.Put32(header + 24, zip.Le32(header + 24) - 100);
            },
            false },
        { "central size 0 of a deflated member", "t9.zip", "dir/file.txt",
            [](ZipLayout& zip) { zip.Put32(zip.Header("dir/file.txt") + 24, 0); }, false },
        { "central size 0 of a member with a data descriptor", "descriptor.zip", "dir/file.txt",
            [](ZipLayout& zip) { zip.Put32(zip.Header("dir/file.txt") + 24, 0); }, false },
    };
    int index = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        ZipLayout zip(FileBytes(ZipFixturePath(damage.fixture)));
        damage.apply(zip);
        // A new file name per case keeps a directory held from an earlier case from answering for
        // this one.
        const std::filesystem::path path = folder.path() / ("damaged" + std::to_string(index++) + ".zip");
        WriteFileBytes(path, zip.bytes);
        const std::string url = path.string() + "::" + damage.member;
        // Read after the damage was applied, so this is the size the directory now claims, which
        // for some cases is not the real one.
        const uint32_t stated = zip.Le32(zip.Header(damage.member) + 24);
        // The damage has to be visible to unzip as well: either its test exits with a code other
        // than 0, or it extracts a different number of bytes than the directory states.
        if (damage.unzipReportsIt)
            EXPECT_NE(RunTool("unzip -tq '" + path.string() + "' >/dev/null 2>&1; echo $?"), "0\n");
        else
            EXPECT_NE(RunTool("unzip -p '" + path.string() + "' '"
                          + damage.member + "' | wc -c"),
                std::to_string(stated) + "\n");

        // In pieces: the read that would reach the end fails instead, so no piece of a damaged
        // member ends it as good.
        const auto pieces = Open(url);
        ASSERT_TRUE(pieces);
        const ReadOutcome read = ReadToEnd(*pieces, 1000);
        EXPECT_EQ(read.last, Result::Failed);
        // At least the last piece must be missing. A stated size of 0 leaves no room for a good
        // piece, so nothing may be delivered.
        if (stated > 0)
            EXPECT_LT(read.bytes.size(), stated);
        else
            EXPECT_TRUE(read.bytes.empty());
        // At once, and after a seek past the damage.
        for (const int64_t from : { int64_t { 0 }, std::max<int64_t>(int64_t { stated } - 10, 0) }) {
            const auto whole = Open(url);
            ASSERT_TRUE(whole);
            ASSERT_EQ(QueryAs<SeekableStreamInterface>(whole)->Seek(from), 0);
            // One byte more than the stated size makes the read reach the end from either start.
            // With 300 stated bytes the second start is 290; with 0 both are 0 and the buffer
            // holds one byte.
            std::string buffer(stated + 1, '\0');
            int32_t count = -7;
            // The read after the seek fails as well, although the bytes it asks for may be sound,
            // because the check covers the whole member and not just the part that was read.
            EXPECT_EQ(whole->Read(buffer.data(), static_cast<int32_t>(buffer.size()), &count), Result::Failed);
            EXPECT_EQ(count, 0);
        }
        const auto file = Open(url);
        const auto buffer = Create<DataBufferInterface>();
        // ReadAll has to pass the failure on as a negative result, so a caller cannot take part of
        // the member for the whole.
        EXPECT_LT(buffer->ReadAll(file.get()), 0);
    }
}

TEST_F(ZipArchiveTest, MembersWithDataDescriptorsReadAsUnzipExtractsThem)
{
    // The sizes and checksum of these members follow their data, so the reader has to take them
    // from the directory and not from the local header.
    const std::string archive = Place("descriptor.zip");
    for (const char* member : { "readme.txt", "dir/file.txt" }) {
        const auto stream = Open(archive + "::" + member);
        ASSERT_TRUE(stream);
        const ReadOutcome read = ReadToEnd(*stream, 1000);
        EXPECT_EQ(read.last, Result::EndOfData);
        EXPECT_EQ(read.bytes, UnzipMember(archive, member)) << member;
    }
}

TEST_F(ZipArchiveTest, UnsupportedMembersOpenButCannotBeRead)
{
    for (const char* fixture : { "bzip2.zip", "encrypted.zip" }) {
        SCOPED_TRACE(fixture);
        // A separate name per fixture keeps the two log lines apart.
        const std::string archive = Place(fixture, std::string("u-") + fixture);
        const auto member = Open(archive + "::dir/file.txt");
        ASSERT_TRUE(member);
        char buffer[64];
        int32_t count = -7;
        EXPECT_EQ(member->Read(buffer, sizeof buffer, &count), Result::Failed);
        EXPECT_EQ(count, 0);
        // A second try must fail in the same way and not start to deliver undecodable bytes.
        EXPECT_EQ(member->Read(buffer, sizeof buffer, &count), Result::Failed);
        EXPECT_TRUE(Logged(u"ZIP member unreadable: " + DecodeCodePage0(archive) + u"::dir/file.txt"));
    }
    const auto lines = logger()->loggedLines();
    // Two archives were read twice each and two lines are expected, so a member is reported once
    // and not on every failed read.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::u16string& line) { return line.starts_with(u"ZIP member unreadable: "); }),
        2);
}

TEST_F(ZipArchiveTest, MembersOutliveTheBankAndModeThirtyTwoReloads)
{
    const std::string archive = Place("t9.zip");
    const std::string expected = UnzipMember(archive, "dir/file.txt");
    const auto early = Open(archive + "::dir/file.txt");
    ASSERT_TRUE(early);
    // Drops the kept directory while the member is open; the member must hold the archive on its
    // own account.
    ReleaseCaches();
    EXPECT_EQ(ReadToEnd(*early).bytes, expected);

    // The banked directory keeps reading the file it opened until mode 32 drops it.
    const auto banked = Open(archive + "::readme.txt");
    ASSERT_TRUE(banked);
    const std::filesystem::path replacement = folder.path() / "replacement.zip";
    std::filesystem::copy_file(ZipFixturePath("straddle.zip"), replacement);
    // Renaming puts a new file at the path and leaves the old one readable for whoever has it
    // open. Overwriting it in place would change the bytes under the open archive and test
    // something else.
    std::filesystem::rename(replacement, archive);
    // Mode 0 still goes through the directory opened before the exchange, so the old content comes
    // back.
    const auto stale = Open(archive + "::dir/file.txt", 0);
    ASSERT_TRUE(stale);
    EXPECT_EQ(ReadToEnd(*stale).bytes, expected);
    const auto fresh = Open(archive + "::dir/file.txt", 32);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(ReadToEnd(*fresh).bytes, "found across a block boundary\n");
}

TEST_F(ZipArchiveTest, TwoThreadsReadTwoMembersOfOneArchive)
{
    const std::string archive = Place("tpy.zip");
    const std::string members[2] = { "dir/file.txt", "dir/sub/data.bin" };
    const std::string expected[2] = { UnzipMember(archive, members[0]), UnzipMember(archive, members[1]) };
    // Each thread writes only its own row, so no lock is needed; the results are compared after
    // both have been joined.
    std::string got[2][4];
    {
        std::vector<std::thread> threads;
        for (int side = 0; side < 2; ++side) {
            threads.emplace_back([&, side] {
                for (int round = 0; round < 4; ++round) {
                    const auto stream = Open(archive + "::" + members[side]);
                    // A failed open leaves the slot empty, which the comparison after the threads
                    // reports. An ASSERT here would only leave the lambda, not the test.
                    if (stream)
                        got[side][round] = ReadToEnd(*stream, 100 + 37 * side).bytes;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (int side = 0; side < 2; ++side) {
        for (int round = 0; round < 4; ++round)
            EXPECT_EQ(got[side][round], expected[side]) << members[side] << " round " << round;
    }
}

TEST_F(ZipArchiveTest, ExtractsMembersByArchiveURLAndFromStreams)
{
    const std::string archive = Place("tpy.zip");
    const auto manager = Create<ArchiveExtractorManagerInterface>();
    ASSERT_TRUE(manager);
    QuellarPtr<DataBufferInterface> extracted;
    manager->ExtractMember(extracted, U(archive).get(), U("dir/file.txt").get());
    ASSERT_TRUE(extracted);
    const std::string expected = UnzipMember(archive, "dir/file.txt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(extracted->GetData()),
                  static_cast<size_t>(extracted->GetDataSize())),
        expected);
    // The buffer is still filled from the call above, so the return value, and not its old
    // content, must tell that nothing was found.
    EXPECT_FALSE(manager->ExtractMember(extracted, U(archive).get(), U("dir/none").get()));
    EXPECT_FALSE(manager->ExtractMember(extracted, U(Place("not-a-zip.7z", "n.7z")).get(), U("readme.txt").get()));
    EXPECT_FALSE(manager->ExtractMember(extracted, nullptr, U("readme.txt").get()));

    auto* bytes = new CountingArchive(FileBytes(ZipFixturePath("t7z.zip")));
    const QuellarPtr<ReadStreamInterface> held(bytes);
    QuellarPtr<DataBufferInterface> unzipped;
    // Another letter case than in the archive, so the lookup by stream must ignore case just as
    // the URLs do.
    UnzipToDataBuffer(unzipped, bytes->view(), U("DIR/SUB/DATA.BIN").get());
    ASSERT_TRUE(unzipped);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unzipped->GetData()), static_cast<size_t>(unzipped->GetDataSize())),
        UnzipMember(ZipFixturePath("t7z.zip"), "dir/sub/data.bin"));
    auto* notZip = new CountingArchive(FileBytes(ZipFixturePath("not-a-zip.7z")));
    const QuellarPtr<ReadStreamInterface> heldNotZip(notZip);
    EXPECT_FALSE(UnzipToDataBuffer(unzipped, notZip->view(), U("readme.txt").get()));
}

TEST_F(ZipArchiveTest, FixturesAreSoundArchivesForUnzip)
{
    // The damaged cases are made from these in the tests; the files themselves, the bzip2 and the
    // encrypted one included, are valid archives for Info-ZIP.
    for (const char* fixture : { "t0.zip", "t9.zip", "tpy.zip", "t7z.zip", "descriptor.zip", "bzip2.zip", "encrypted.zip",
             "longname.zip", "straddle.zip", "farcomment.zip" }) {
        // The password is given to every archive, so unzip does not stop to ask for it at the
        // encrypted one; the others have no use for it.
        const std::string output = RunTool("unzip -tq -P secret '" + ZipFixturePath(fixture).string() + "'");
        // Looks for the success message itself, so a tool that is missing or prints something else
        // also counts as a failure.
        EXPECT_NE(output.find("No errors detected"), std::string::npos) << fixture << ": " << output;
    }
}
