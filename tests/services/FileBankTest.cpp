/*
 * Pins down how file records are grouped into numbered banks and kept as pairs of an XML document
 * and a blob file. The tests work at three levels: single records and ids, one bank saved to and
 * loaded from memory or disk, and a FileBankStore that holds several banks. The document marks
 * which record has a blob and the blob file holds the bytes in the same order, so both must be
 * read in step. Times are passed in or come from a clock set to kStart, which keeps validity
 * windows exact.
 */
#include "services/filesettings/BankBlobs.h"
#include "services/filesettings/FileBankStore.h"
#include "services/filesettings/FileBookmark.h"
#include "services/filesettings/UserStreamInfo.h"
#include "tests/services/FileBankFixture.h"

#include <sys/stat.h>

#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Size 0 also matches a file element without fileid_size, so the loading tests can look records up
// by name alone.
QuellarPtr<FileIdInterface> Id(std::u16string_view name, int64_t size = 0)
{
    return FileId::Make(name, size);
}

// Names that fall into bank `bank`, in a fixed order.
std::vector<std::u16string> NamesInBank(int32_t bank, size_t count)
{
    // Tries file0, file1, file2 and so on, keeping those whose hash gives the wanted bank. The
    // loop ends only when count names are found, so bank must be a number that BankNumberOf can
    // return.
    std::vector<std::u16string> names;
    for (int i = 0; names.size() < count; ++i) {
        std::u16string name = u"file";
        for (char c : std::to_string(i))
            name.push_back(static_cast<char16_t>(c));
        if (BankNumberOf(Id(name).get()) == bank)
            names.push_back(name);
    }
    return names;
}

// The document without the writer's line breaks inside long start tags.
std::u16string Flattened(const std::u16string& text)
{
    // Drops a line break and its tabs unless the break follows '>', which ends a tag. So A="1",
    // break, two tabs, space, B="2" becomes A="1" B="2", and attribute runs can be searched as one
    // string.
    std::u16string flat;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, u"\r\n\t") == 0 && i > 0 && text[i - 1] != u'>') {
            i += 2;
            while (i + 1 < text.size() && text[i + 1] == u'\t')
                ++i;
            // The wrapped line starts with a space of its own.
            continue;
        }
        flat.push_back(text[i]);
    }
    return flat;
}

class FileBankTest : public FileBankFixture {
protected:
    // A bank's document and blob file, saved into memory.
    struct Saved {
        QuellarPtr<DataBufferInterface> document = Create<DataBufferInterface>();
        QuellarPtr<DataBufferInterface> blobs = Create<DataBufferInterface>();
        ResultCode result = 0;
    };

    template<class Bank>
    Saved SaveToMemory(Bank& bank, int64_t now = kStart)
    {
        Saved saved;
        // A writable view of the same buffer, so the blobs written through it are what saved.blobs
        // holds afterwards.
        const auto blobs = QueryAs<RandomWriteStreamInterface>(saved.blobs);
        saved.result = bank.SaveTo(saved.document.get(), blobs.get(), now);
        return saved;
    }

    template<class Bank>
    ResultCode LoadFromMemory(Bank& bank, const std::string& document, const std::string& blobs, int64_t now = kStart)
    {
        // Named variables keep both buffers alive for the whole load, since the bank is given raw
        // pointers.
        const auto doc = BufferOf(document);
        const auto bin = BufferOf(blobs);
        return bank.LoadFrom(doc.get(), bin.get(), now);
    }

    // The result is a raw pointer, so the smart pointer must outlive its use. In
    // *Info(NewInfo(u"n")) the temporary record lives until the end of the full expression, which
    // covers the StoreRecord call.
    static FileInfoRecord* Info(const QuellarPtr<InternalObjectInterface>& record)
    {
        return FileInfoRecord::From(record.get());
    }
    static FileSettingsRecord* Settings(const QuellarPtr<InternalObjectInterface>& record)
    {
        return FileSettingsRecord::From(record.get());
    }

    // The size argument belongs to the id; the record's own size is set to 1000. That makes the
    // record count as having data, and it tells a record that was found from a missing one, which
    // reads as size 0.
    QuellarPtr<InternalObjectInterface> NewInfo(std::u16string_view name, int64_t size = 0)
    {
        auto record = FileInfoRecord::Make(nullptr, Id(name, size));
        Info(record)->Edit().size = 1000;
        return record;
    }
};

TEST_F(FileBankTest, BankNumbersFollowTheNameAndSizeHash)
{
    // The numbers are fixed because they become part of the file names, as in bank_7.xml. A
    // changed hash would look for stored records in the wrong files.
    struct Case {
        std::u16string_view name;
        int64_t size;
        int32_t bank;
    };
    for (const Case& c : { Case { u"a", 0, 60 }, Case { u"ab", 0, 23 }, Case { u"", 5, 55 } })
        EXPECT_EQ(BankNumberOf(Id(c.name, c.size).get()), c.bank) << std::string(c.name.begin(), c.name.end());
    // A null id is answered with bank 0 and is not an error.
    EXPECT_EQ(BankNumberOf(nullptr), 0);
    // High and low halves of the size both count.
    EXPECT_NE(BankNumberOf(Id(u"a", int64_t { 1 } << 32).get()), BankNumberOf(Id(u"a", 0).get()));
}

TEST_F(FileBankTest, FileIdsOrderByNameThenSize)
{
    FileIdComparator byId;
    EXPECT_LT(byId.Compare(Id(u"a", 0).get(), Id(u"a", 10).get()), 0);
    // Sizes compare as signed numbers: -1 sorts before 10, where an unsigned comparison would put
    // it last.
    EXPECT_GT(byId.Compare(Id(u"a", 10).get(), Id(u"a", -1).get()), 0);
    // Names that differ in case alone are different ids. The test fixes no order between them.
    EXPECT_NE(byId.Compare(Id(u"File").get(), Id(u"file").get()), 0);
    EXPECT_EQ(byId.Compare(Id(u"x", 3).get(), Id(u"x", 3).get()), 0);
}

TEST_F(FileBankTest, ValidityWindows)
{
    constexpr int64_t t = kStart;
    auto info = FileInfoRecord::Make(nullptr, Id(u"i"));
    auto settings = FileSettingsRecord::Make(nullptr, Id(u"s"));
    // Only Time and Timeout, or only empty arrays: no data.
    Info(info)->Edit().time = t;
    Info(info)->Edit().timeout = 60;
    EXPECT_FALSE(Info(info)->IsValid(t));
    // A fresh settings record already holds its list objects, but empty lists do not count as
    // data.
    EXPECT_FALSE(Settings(settings)->IsValid(t + 1));
    Info(info)->Edit().size = 1;
    Settings(settings)->Edit().zoom = 1;
    Settings(settings)->Edit().time = t;
    Settings(settings)->Edit().timeout = 60;

    struct Case {
        int64_t now;
        bool info;
        bool settings;
    };
    // Times are in milliseconds and the timeout is in seconds, so 60 ends the window at t + 60000.
    // An info record is valid at both ends, a settings record at neither: at t and at t + 60000
    // the two differ.
    for (const Case& c : { Case { t - 1, false, false }, Case { t, true, true }, Case { t + 1, true, true },
             Case { t + 60000, true, false }, Case { t + 60001, false, false } }) {
        EXPECT_EQ(Info(info)->IsValid(c.now), c.info) << c.now - t;
        EXPECT_EQ(Settings(settings)->IsValid(c.now), c.settings) << c.now - t;
    }
    // No timeout, no time or a negative now: never expires.
    Info(info)->Edit().timeout = 0;
    EXPECT_TRUE(Info(info)->IsValid(t + 1'000'000'000));
    Info(info)->Edit().timeout = 60;
    Info(info)->Edit().time = -1;
    EXPECT_TRUE(Info(info)->IsValid(t + 1'000'000'000));
    // A huge time and timeout from a file saturate instead of overflowing.
    Info(info)->Edit().time = INT64_MAX - 5;
    Info(info)->Edit().timeout = INT32_MAX;
    // INT64_MAX - 5 plus the timeout in milliseconds does not fit in 64 bits. Wrapped round, the
    // end would lie before the start and this moment would be invalid.
    EXPECT_TRUE(Info(info)->IsValid(INT64_MAX - 1));
    // Fails for the other reason: t lies before the record's start.
    EXPECT_FALSE(Info(info)->IsValid(t));
}

TEST_F(FileBankTest, InfoDocumentAttributesComeInTableOrderWithDefaults)
{
    FileInfoBank bank(nullptr);
    // 77 is the id's size and appears as fileid_size, apart from the Size attribute, which is the
    // 1000 set by NewInfo.
    auto record = NewInfo(u"movie.mp4", 77);
    Info(record)->Edit().numFrames = 250;
    Info(record)->Edit().resolutionX = 320;
    Info(record)->Edit().resolutionY = 240;
    Info(record)->Edit().duration = -3;
    Info(record)->Edit().preloaded = 4;
    bank.StoreRecord(*Info(record));
    const Saved saved = SaveToMemory(bank);
    ASSERT_GE(saved.result, 0);
    const std::string bytes = BytesOf(saved.document.get());
    ASSERT_GE(bytes.size(), 2u);
    // The byte-order mark of little-endian UTF-16. DocumentText skips these two bytes without
    // looking at them.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    const std::u16string text = Flattened(DocumentText(bytes));
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>", 0), 0u);
    EXPECT_NE(text.find(u"<files>"), std::u16string::npos) << Utf8(text);
    EXPECT_NE(text.find(u"<file fileid_name=\"movie.mp4\" fileid_size=\"77\" NumFrames=\"250\" ResolutionX=\"320\""),
        std::u16string::npos)
        << Utf8(text);
    // Time and Timeout were not set above. The record carries kStart and the default of 1296000
    // seconds, which is 15 days.
    EXPECT_NE(text.find(u"ResolutionY=\"240\" Duration=\"-3\" Size=\"1000\" Preloaded=\"4\" Time=\"1767225600000\" "
                        u"Timeout=\"1296000\""),
        std::u16string::npos)
        << Utf8(text);
    // No thumb and no programme means no blob at all, not blobs of size zero.
    EXPECT_EQ(BytesOf(saved.blobs.get()), "");

    // An empty bank: the root alone and no blobs.
    FileSettingsBank empty(nullptr);
    const Saved none = SaveToMemory(empty);
    const std::u16string emptyText = DocumentText(BytesOf(none.document.get()));
    EXPECT_NE(emptyText.find(u"<files/>"), std::u16string::npos) << Utf8(emptyText);
    EXPECT_EQ(emptyText.find(u"<file "), std::u16string::npos);
    EXPECT_EQ(BytesOf(none.blobs.get()), "");
}

TEST_F(FileBankTest, BlobsFollowTheirMarksAndCarryTheirCheck)
{
    const auto zero = Create<DataBufferInterface>();
    const auto out = Create<DataBufferInterface>();
    // A blob is a size and a check, four bytes each with the low byte first, followed by the data.
    // In the good headers here the two add up to 0x88, so an empty buffer gives 0 and 0x88.
    ASSERT_GE(WriteBlob(zero.get(), QueryAs<RandomWriteStreamInterface>(out).get()), 0);
    EXPECT_EQ(BytesOf(out.get()), std::string("\0\0\0\0\x88\0\0\0", 8));
    EXPECT_EQ(WriteBlob(nullptr, QueryAs<RandomWriteStreamInterface>(out).get()), -1);

    FileInfoBank bank(nullptr);
    // Two records without blobs come before the rich one. The blob file says nothing of whose blob
    // it holds, so the marks in the document alone lead the first blob to "rich".
    bank.StoreRecord(*Info(NewInfo(u"plain1")));
    bank.StoreRecord(*Info(NewInfo(u"plain2")));
    auto rich = NewInfo(u"rich");
    Info(rich)->Edit().thumb = PictureOf("\xFF\xD8thumb");
    Info(rich)->Edit().program = BufferOf("prog");
    Info(rich)->Edit().programTime = 9;
    bank.StoreRecord(*Info(rich));
    const Saved saved = SaveToMemory(bank);
    ASSERT_GE(saved.result, 0);
    // Seven bytes of thumb give check 0x81, four of programme give 0x84. The length is spelled out
    // because the literal contains zero bytes, at which a plain conversion to a string would stop.
    EXPECT_EQ(BytesOf(saved.blobs.get()),
        std::string("\x07\0\0\0\x81\0\0\0\xFF\xD8thumb\x04\0\0\0\x84\0\0\0prog", 8 + 7 + 8 + 4));

    // Read back: both blobs land where they belong.
    FileInfoBank reread(nullptr);
    ASSERT_EQ(LoadFromMemory(reread, BytesOf(saved.document.get()), BytesOf(saved.blobs.get())), 0);
    EXPECT_EQ(reread.RecordCount(), 3);
    const auto copy = reread.LoadRecord(Id(u"rich").get(), nullptr);
    QuellarPtr<DataBufferInterface> thumbData;
    ASSERT_TRUE(Info(copy)->values().thumb);
    Info(copy)->values().thumb->GetData(thumbData);
    EXPECT_EQ(BytesOf(thumbData.get()), "\xFF\xD8thumb");
    EXPECT_EQ(BytesOf(Info(copy)->values().program.get()), "prog");
    EXPECT_EQ(Info(copy)->values().programTime, 9);
}

TEST_F(FileBankTest, DamagedBlobsStopTheLoadAndKeepWhatCameBefore)
{
    const std::string document = "<files>"
                                 "<file fileid_name=\"one\" Size=\"1\"/>"
                                 "<file fileid_name=\"two\" Size=\"2\" Program=\"\" ProgramTime=\"1\"/>"
                                 "<file fileid_name=\"three\" Size=\"3\"/>"
                                 "</files>";
    struct Case {
        const char* what;
        std::string blobs;
    };
    // For size 2 the check should be 0x86, so 0x87 is wrong. In the second case 0x7FFFFFF0 plus
    // 0x80000098 wraps to 0x88 in 32 bits: the check holds, and the size has to be compared with
    // the bytes left. Its literal is split before "ab" because a and b would otherwise be read as
    // hex digits of the escape.
    for (const Case& c : {
             Case { "wrong check", std::string("\x02\0\0\0\x87\0\0\0ab", 10) },
             Case { "size beyond the file", std::string("\xF0\xFF\xFF\x7F\x98\0\0\x80" "ab", 10) },
             Case { "truncated data", std::string("\x04\0\0\0\x84\0\0\0ab", 10) },
             Case { "truncated header", std::string("\x04\0\0", 3) },
         }) {
        FileInfoBank bank(nullptr);
        EXPECT_EQ(LoadFromMemory(bank, document, c.blobs), -1) << c.what;
        // The load ends at the damaged blob of "two", so "three" never arrives although it needs
        // no blob.
        EXPECT_EQ(bank.RecordCount(), 2) << c.what;
        // A failed load does not count as a change, so it gives the bank no reason to write.
        EXPECT_FALSE(bank.IsDirty());
    }
    // A "Program" mark without "ProgramTime" consumes its blob and sets nothing.
    FileInfoBank bank(nullptr);
    // The 18 bytes are two blobs of 8 + 1, holding x and y. If the mark on "p" did not use up x,
    // "q" would receive x and each later blob would be off by one.
    ASSERT_EQ(LoadFromMemory(bank,
                  "<files><file fileid_name=\"p\" Size=\"1\" Program=\"\"/>"
                  "<file fileid_name=\"q\" Size=\"1\" Program=\"\" ProgramTime=\"-4\"/></files>",
                  std::string("\x01\0\0\0\x87\0\0\0x\x01\0\0\0\x87\0\0\0y", 18)),
        0);
    EXPECT_FALSE(Info(bank.LoadRecord(Id(u"p").get(), nullptr))->values().program);
    const auto q = bank.LoadRecord(Id(u"q").get(), nullptr);
    EXPECT_EQ(BytesOf(Info(q)->values().program.get()), "y");
    // A negative ProgramTime is read as 0, and the programme is still kept.
    EXPECT_EQ(Info(q)->values().programTime, 0);
}

TEST_F(FileBankTest, BrokenDocumentsLoadNothing)
{
    // In turn: tags left open, a wrong root element, an empty document, and bytes that are not
    // XML.
    for (const char* document : { "<files><file fileid_name=\"a\" Size=\"1\">", "<other><file fileid_name=\"a\" "
                                                                                  "Size=\"1\"/></other>",
             "", "\x01\x02 not xml" }) {
        FileInfoBank bank(nullptr);
        bank.StoreRecord(*Info(NewInfo(u"kept")));
        EXPECT_LT(LoadFromMemory(bank, document, ""), 0) << document;
        // What the bank held stays; nothing of the document arrived.
        EXPECT_EQ(bank.RecordCount(), 1) << document;
    }
}

TEST_F(FileBankTest, ReadRecordsOutsideTheirWindowAreDropped)
{
    FileInfoBank bank(nullptr);
    // "old" ended at 1000 + 60 * 1000 = 61000 ms, long before kStart, and "nodata" has nothing but
    // its id. The other two stay.
    const std::string document = "<files>"
                                 "<file fileid_name=\"old\" Size=\"1\" Time=\"1000\" Timeout=\"60\"/>"
                                 "<file fileid_name=\"nodata\"/>"
                                 "<file fileid_name=\"notime\" Size=\"1\"/>"
                                 "<file fileid_name=\"junk\" Size=\"x1\" NumFrames=\"5\" Time=\"zz\"/>"
                                 "</files>";
    ASSERT_EQ(LoadFromMemory(bank, document, ""), 0);
    EXPECT_EQ(bank.RecordCount(), 2);
    const auto notime = bank.LoadRecord(Id(u"notime").get(), nullptr);
    // Without a Time attribute the record's window begins at the moment of loading.
    EXPECT_EQ(Info(notime)->values().time, kStart);
    EXPECT_EQ(Info(notime)->values().timeout, 1296000);
    const auto junk = bank.LoadRecord(Id(u"junk").get(), nullptr);
    // A number that cannot be read becomes 0 and does not reject the record. NumFrames is then the
    // data that keeps "junk" valid.
    EXPECT_EQ(Info(junk)->values().size, 0);
    EXPECT_EQ(Info(junk)->values().numFrames, 5);
}

TEST_F(FileBankTest, SettingsSurviveASaveAndReload)
{
    FileSettingsBank bank(nullptr);
    auto record = FileSettingsRecord::Make(nullptr, Id(u"show.ts", 12));
    // A reference into the record itself, so the assignments below fill the record that is stored
    // later.
    FileSettingsValues& v = Settings(record)->Edit();
    v.audioSkew = -40;
    v.textSkew = 70;
    v.zoom = 3;
    v.deltaX = -1;
    v.deltaY = 2;
    v.aspectRateX = 16;
    v.aspectRateY = 9;
    v.attachedAudioFile = MakeUString(u"dub.ogg");
    v.comments = MakeUString(u"note <&>");
    v.activeVideoStream = QuellarPtr<UserStreamInfoInterface>(new UserStreamInfo(MakeUString(u"show.ts"), 2));
    v.activeAudioStreams->Add(QuellarPtr<UserStreamInfoInterface>(new UserStreamInfo(MakeUString(u"a.ts"), 5)).get());
    v.activeAudioStreams->Add(QuellarPtr<UserStreamInfoInterface>(new UserStreamInfo(MakeUString(u"b.ts"), -1)).get());
    v.picture = PictureOf("\x89PNGpicture");
    const QuellarPtr<FileBookmarkInterface> mark(new FileBookmark);
    mark->SetComments(MakeUString(u"chapter").get());
    mark->SetStart(1234);
    mark->SetTotal(99999);
    mark->SetIcon(PictureOf("\xFF\xD8icon").get());
    auto extra = Create<XMLTagInterface>();
    extra->SetName(MakeUString(u"ExtraTag").get());
    extra->SetAttribute(u"k", MakeUString(u"v").get());
    mark->SetExtraTag(extra.get());
    v.bookmarks->Add(mark.get());
    // A bookmark with nothing set. It must survive as an entry of its own and must not claim an
    // icon blob.
    v.bookmarks->Add(QuellarPtr<FileBookmarkInterface>(new FileBookmark).get());
    bank.StoreRecord(*Settings(record));

    const Saved saved = SaveToMemory(bank);
    ASSERT_GE(saved.result, 0);
    // The picture's blob comes before the bookmark icons'.
    EXPECT_EQ(BytesOf(saved.blobs.get()).substr(8, 11), "\x89PNGpicture");
    FileSettingsBank reread(nullptr);
    // Settings windows exclude their start: the reload comes a moment after the save.
    ASSERT_EQ(LoadFromMemory(reread, BytesOf(saved.document.get()), BytesOf(saved.blobs.get()), kStart + 1), 0)
        << Utf8(DocumentText(BytesOf(saved.document.get())));
    const auto copy = reread.LoadRecord(Id(u"show.ts", 12).get(), nullptr);
    const FileSettingsValues& r = Settings(copy)->values();
    EXPECT_EQ(r.audioSkew, -40);
    EXPECT_EQ(r.textSkew, 70);
    EXPECT_EQ(r.zoom, 3);
    EXPECT_EQ(std::pair(r.deltaX, r.deltaY), std::pair(-1, 2));
    EXPECT_EQ(std::pair(r.aspectRateX, r.aspectRateY), std::pair(16, 9));
    EXPECT_EQ(Text(r.attachedAudioFile), u"dub.ogg");
    EXPECT_EQ(Text(r.comments), u"note <&>");
    ASSERT_TRUE(r.activeVideoStream);
    UStringPtr name;
    EXPECT_EQ(Text(r.activeVideoStream->GetFileName(name)), u"show.ts");
    EXPECT_EQ(r.activeVideoStream->GetStreamNumber(), 2);
    ASSERT_TRUE(r.activeAudioStreams);
    ASSERT_EQ(r.activeAudioStreams->Count(), 2);
    QuellarPtr<> item;
    // -1 is a stream number like others and survives the trip, unlike 0, which makes the reader
    // skip an entry.
    EXPECT_EQ(QueryAs<UserStreamInfoInterface>(r.activeAudioStreams->GetAt(item, 1))->GetStreamNumber(), -1);
    // A list that was empty when saved comes back as null, not as an empty array, so readers must
    // check the pointer before counting.
    EXPECT_FALSE(r.activeTextStreams);
    ASSERT_TRUE(r.picture);
    ASSERT_EQ(r.bookmarks->Count(), 2);
    const auto first = QueryAs<FileBookmarkInterface>(r.bookmarks->GetAt(item, 0));
    EXPECT_EQ(Text(first->GetComments(name)), u"chapter");
    EXPECT_EQ(first->GetStart(), 1234);
    EXPECT_EQ(first->GetTotal(), 99999);
    QuellarPtr<PictureJob> icon;
    QuellarPtr<DataBufferInterface> iconData;
    ASSERT_TRUE(first->GetIcon(icon));
    EXPECT_EQ(BytesOf(icon->GetData(iconData).get()), "\xFF\xD8icon");
    QuellarPtr<XMLTagInterface> tag;
    ASSERT_TRUE(first->GetExtraTag(tag));
    EXPECT_EQ(Text(tag->GetName(name)), u"ExtraTag");
    EXPECT_EQ(Text(tag->GetAttribute(u"k", -1)), u"v");
    const auto second = QueryAs<FileBookmarkInterface>(r.bookmarks->GetAt(item, 1));
    // The variables still hold the first mark's icon and text, so null here has to come from the
    // getters.
    EXPECT_FALSE(second->GetIcon(icon));
    EXPECT_FALSE(second->GetComments(name));
}

TEST_F(FileBankTest, StreamEntriesWithoutNameOrNumberZeroAreSkipped)
{
    FileSettingsBank bank(nullptr);
    // The video stream has number 0 and is dropped. Of the list, "z" has number 0, the third entry
    // has no file name and OTHER is not a STREAM element. That leaves "n", whose missing number
    // becomes -1.
    ASSERT_EQ(LoadFromMemory(bank,
                  "<files><file fileid_name=\"f\" Time=\"1767225600000\" ActiveVideoStreamFileName=\"v\" ActiveVideoStreamStreamName=\"0\">"
                  "<ActiveTextStreams><STREAM FileName=\"z\" StreamName=\"0\"/><STREAM FileName=\"n\"/>"
                  "<STREAM StreamName=\"4\"/><OTHER FileName=\"o\" StreamName=\"1\"/></ActiveTextStreams>"
                  "</file></files>",
                  "", kStart + 1),
        0);
    const auto copy = bank.LoadRecord(Id(u"f").get(), nullptr);
    const FileSettingsValues& r = Settings(copy)->values();
    EXPECT_FALSE(r.activeVideoStream);
    ASSERT_EQ(r.activeTextStreams->Count(), 1);
    QuellarPtr<> item;
    const auto entry = QueryAs<UserStreamInfoInterface>(r.activeTextStreams->GetAt(item, 0));
    UStringPtr name;
    EXPECT_EQ(Text(entry->GetFileName(name)), u"n");
    EXPECT_EQ(entry->GetStreamNumber(), -1);
}

TEST_F(FileBankTest, CopiesCloneBookmarksAndShareStreamLists)
{
    auto record = FileSettingsRecord::Make(nullptr, Id(u"f"));
    const QuellarPtr<FileBookmarkInterface> mark(new FileBookmark);
    Settings(record)->Edit().bookmarks->Add(mark.get());
    const auto copy = Settings(record)->Copy(nullptr);
    // A copy starts out dirty, even before anything in it is changed.
    EXPECT_TRUE(Settings(copy)->IsDirty());
    QuellarPtr<> item;
    const auto copied = QueryAs<FileBookmarkInterface>(Settings(copy)->values().bookmarks->GetAt(item, 0));
    // Moves the copy's bookmark alone: the original mark must still start at 0.
    copied->SetStart(50);
    EXPECT_EQ(mark->GetStart(), 0);
    // The same array object, not an equal one. Adding a stream through one record would therefore
    // show in the other.
    EXPECT_EQ(Settings(copy)->values().activeAudioStreams.get(), Settings(record)->values().activeAudioStreams.get());
}

TEST_F(FileBankTest, OnlyThe32MostRecentRecordsAreSaved)
{
    // The limit holds per bank, so all 33 names must fall into one bank, one more than it saves.
    const auto names = NamesInBank(7, 33);
    FileBankStore store;
    const std::filesystem::path info = dir_ / "info";
    const std::filesystem::path settings = dir_ / "settings";
    ASSERT_EQ(store.SetFolders(MakeUString(std::u16string(u"") + info.u16string() + u"/").get(),
                  MakeUString(settings.u16string() + u"/").get()),
        0);
    // Folders can be set once. The second call is refused, and the files below still appear in the
    // first folder.
    EXPECT_EQ(store.SetFolders(MakeUString(u"/x/").get(), MakeUString(u"/y/").get()), -1);
    // Storing in this order makes names[0] the oldest record, the one that has to give way.
    for (const auto& name : names)
        store.StoreInfo(*Info(NewInfo(name)));
    store.SaveAll();
    const std::string bytes = ReadFileBytes(info / "bank_7.xml");
    const std::u16string text = DocumentText(bytes);
    // The quotes belong to the search: without them file1 would also be found inside file10.
    EXPECT_EQ(text.find(u"\"" + names[0] + u"\""), std::u16string::npos);
    const size_t second = text.find(u"\"" + names[1] + u"\"");
    const size_t last = text.find(u"\"" + names[32] + u"\"");
    ASSERT_NE(second, std::u16string::npos);
    ASSERT_NE(last, std::u16string::npos);
    // Older records are written before newer ones, so the order of use can be read from the file.
    EXPECT_LT(second, last);
    struct stat status {};
    ASSERT_EQ(stat((info / "bank_7.xml").c_str(), &status), 0);
    // Both files can be read and written by their owner and by nobody else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((info / "bank_7.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(info / "bank_7.xml.tmp"));

    FileInfoBank reread(Create<FileSystemInterface>());
    EXPECT_EQ(reread.Load(MakeUString((info / "bank_7.xml").u16string()).get(),
                  MakeUString((info / "bank_7.bin").u16string()).get()),
        0);
    EXPECT_EQ(reread.RecordCount(), 32);
    // A missing record is not a null result: LoadRecord hands back a record with default values,
    // so the size tells the two apart.
    EXPECT_EQ(Info(reread.LoadRecord(Id(names[0]).get(), nullptr))->values().size, 0);
    EXPECT_EQ(Info(reread.LoadRecord(Id(names[1]).get(), nullptr))->values().size, 1000);
}

TEST_F(FileBankTest, SavingACleanBankOpensNoFile)
{
    FileInfoBank bank(Create<FileSystemInterface>());
    const auto xml = MakeUString((dir_ / "bank_1.xml").u16string());
    const auto bin = MakeUString((dir_ / "bank_1.bin").u16string());
    // Load fails for want of files but still gives the bank its paths. Save takes none and later
    // writes to these.
    EXPECT_EQ(bank.Load(xml.get(), bin.get()), -1);
    EXPECT_EQ(bank.Save(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bank_1.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bank_1.xml.tmp"));
    // A missing pair loads nothing, and the first store then writes a fresh pair.
    bank.StoreRecord(*Info(NewInfo(u"n")));
    EXPECT_GE(bank.Save(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "bank_1.xml"));
    EXPECT_FALSE(bank.IsDirty());
}

TEST_F(FileBankTest, ADamagedPairOnDiskIsReplacedByTheNextSave)
{
    const auto xml = MakeUString((dir_ / "bank_3.xml").u16string());
    const auto bin = MakeUString((dir_ / "bank_3.bin").u16string());
    { std::ofstream(dir_ / "bank_3.xml") << "<files><file fileid_name=\"a\" Size=\"1\" Thumb=\"\"/><file"; }
    { std::ofstream(dir_ / "bank_3.bin") << std::string("\x10\0\0\0", 4); }
    // The document breaks off inside its second tag, and the blob file ends after four bytes,
    // short of a full header. Complete as it is, the first element must not be taken either.
    FileInfoBank bank(Create<FileSystemInterface>());
    EXPECT_LT(bank.Load(xml.get(), bin.get()), 0);
    EXPECT_EQ(bank.RecordCount(), 0);
    bank.StoreRecord(*Info(NewInfo(u"fresh")));
    // The failed load does not block the bank: Save writes over both bad files, and the reload
    // below finds the one new record.
    ASSERT_GE(bank.Save(), 0);
    FileInfoBank reread(Create<FileSystemInterface>());
    EXPECT_EQ(reread.Load(xml.get(), bin.get()), 0);
    EXPECT_EQ(reread.RecordCount(), 1);
    EXPECT_EQ(Info(reread.LoadRecord(Id(u"fresh").get(), nullptr))->values().size, 1000);
}

TEST_F(FileBankTest, AFailedSaveKeepsTheOldPairAndStaysDirty)
{
    FileInfoBank bank(Create<FileSystemInterface>());
    const auto xml = MakeUString((dir_ / "bank_2.xml").u16string());
    const auto bin = MakeUString((dir_ / "bank_2.bin").u16string());
    // The result is not checked because no files exist yet; the call is there to set the paths.
    bank.Load(xml.get(), bin.get());
    bank.StoreRecord(*Info(NewInfo(u"first")));
    ASSERT_GE(bank.Save(), 0);
    const std::string oldDocument = ReadFileBytes(dir_ / "bank_2.xml");
    const std::string oldBlobs = ReadFileBytes(dir_ / "bank_2.bin");

    // The blob file's temporary name is taken by a folder: its creation fails.
    std::filesystem::create_directory(dir_ / "bank_2.bin.tmp");
    bank.StoreRecord(*Info(NewInfo(u"second")));
    EXPECT_LT(bank.Save(), 0);
    EXPECT_TRUE(bank.IsDirty());
    // Both old files must be unchanged byte for byte. A new document beside old blobs would have
    // marks that no longer match.
    EXPECT_EQ(ReadFileBytes(dir_ / "bank_2.xml"), oldDocument);
    EXPECT_EQ(ReadFileBytes(dir_ / "bank_2.bin"), oldBlobs);
    // The document's temporary file must not be left behind when the blob file is what failed.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bank_2.xml.tmp"));

    // A leftover temporary file is not read.
    std::filesystem::remove(dir_ / "bank_2.bin.tmp");
    // "second" was kept in memory by the failed save, so a plain retry writes it once the folder
    // is out of the way.
    ASSERT_GE(bank.Save(), 0);
    { std::ofstream(dir_ / "bank_2.xml.tmp") << "<files><file fileid_name=\"ghost\" Size=\"1\"/></files>"; }
    FileInfoBank reread(Create<FileSystemInterface>());
    EXPECT_EQ(reread.Load(xml.get(), bin.get()), 0);
    // "first" and "second". A third record would mean that the ghost in the temporary file had
    // been read.
    EXPECT_EQ(reread.RecordCount(), 2);
    EXPECT_EQ(Info(reread.LoadRecord(Id(u"ghost").get(), nullptr))->values().size, 0);
}

TEST_F(FileBankTest, TheTwelfthBankDropsTheOldestWhichSavesItself)
{
    FileBankStore store;
    const std::filesystem::path info = dir_ / "info";
    ASSERT_EQ(store.SetFolders(MakeUString(info.u16string() + u"/").get(), MakeUString(u"/nowhere/").get()), 0);
    // One record for each of the banks 0 to 11. Storing into the twelfth pushes out bank 0, which
    // is written to disk without any call to SaveAll.
    for (int32_t bank = 0; bank < 12; ++bank)
        store.StoreInfo(*Info(NewInfo(NamesInBank(bank, 1).front())));
    // Bank 0 went first; nothing else is on disk before a save.
    EXPECT_TRUE(std::filesystem::exists(info / "bank_0.xml"));
    // Exactly one bank makes room, so bank 1 is still in memory and unsaved.
    EXPECT_FALSE(std::filesystem::exists(info / "bank_1.xml"));
    const auto name = NamesInBank(0, 1).front();
    // Bank 0 has left memory, so this lookup has to read its files again. A size of 0 would mean
    // that the record was lost.
    EXPECT_EQ(Info(store.LoadInfo(Id(name).get()))->values().size, 1000);
}

} // namespace
