/*
 * Drives the file settings manager through its public interfaces and checks records in its cache,
 * in the bank files on disk and across manager lifetimes. Tests get handles by file name from
 * InfoOf and SettingsOf, write through one handle and read through a new one, so a value has to
 * travel through the shared record or its bank. Flush, FlushSettings, ClearFileInfo and release of
 * the manager are the points where records move to disk or are dropped. Fake sources, streams and
 * media types supply known durations, sizes and frame counts for FillInfoFromSource. Further
 * fixtures add the fake type constructor or a capturing logger to the registry before the library
 * is initialized.
 */
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/StatusInterfaces.h"
#include "services/filesettings/FileBookmark.h"
#include "services/filesettings/FileRecordHandles.h"
#include "services/filesettings/FileSettingsManager.h"
#include "services/filesettings/UserStreamInfo.h"
#include "tests/services/FileBankFixture.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/VirtualSlot.h"

#include <sys/stat.h>

#include <thread>
#include <tuple>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class FileSettingsManagerTest : public FileBankFixture {
protected:
    // Asks the registry on each call. While a test holds one manager, further calls give the same
    // object, which the sharing test below relies on.
    QuellarPtr<FileSettingsManagerInterface> Manager() { return Create<FileSettingsManagerInterface>(); }

    // The id is made from the name and 0, so two calls with one name reach the same record. The
    // handle is returned by value; used as a temporary, it is gone at the end of the statement,
    // which leaves the record to the cache.
    QuellarPtr<FileInfoInterface> InfoOf(FileSettingsManagerInterface& manager, std::u16string_view name)
    {
        QuellarPtr<FileInfoInterface> info;
        manager.GetFileInfo(info, FileId::Make(name, 0).get());
        return info;
    }
    QuellarPtr<FileSettingsInterface> SettingsOf(FileSettingsManagerInterface& manager, std::u16string_view name)
    {
        QuellarPtr<FileSettingsInterface> settings;
        manager.GetFileSettings(settings, FileId::Make(name, 0).get());
        return settings;
    }
};

TEST_F(FileSettingsManagerTest, HandleOperationsKeepTheirNumbers)
{
    // Each number is the position of a method in its interface's virtual table. Adding, removing
    // or reordering a virtual method shifts the ones after it, and callers that use the old
    // numbers would then reach a different method.
    ExpectSlots({
        Slot("ReleaseCaches", &FileSettingsManagerInterface::ReleaseCaches, 2),
        Slot("GetFileInfo", &FileSettingsManagerInterface::GetFileInfo, 3),
        Slot("CreateFileId", &FileSettingsManagerInterface::CreateFileId, 6),
        Slot("ClearFileInfo", &FileSettingsManagerInterface::ClearFileInfo, 9),
        Slot("GetProgram", &FileInfoInterface::GetProgram, 8),
        Slot("SetProgram", &FileInfoInterface::SetProgram, 15),
        Slot("SetPreloaded", &FileInfoInterface::SetPreloaded, 16),
        Slot("IsValid", &FileInfoInterface::IsValid, 19),
        Slot("Settings IsValid", &FileSettingsInterface::IsValid, 3),
        Slot("GetPicture", &FileSettingsInterface::GetPicture, 16),
        Slot("SetAudioSkew", &FileSettingsInterface::SetAudioSkew, 17),
        Slot("SetPicture", &FileSettingsInterface::SetPicture, 29),
        Slot("Bookmark SetExtraTag", &FileBookmarkInterface::SetExtraTag, 12),
        Slot("Stream Set", &UserStreamInfoInterface::Set, 5),
        Slot("GetState", &MediaStateInterface::GetState, 3),
        Slot("Source GetStreams", &MediaSourceManagerInterface::GetStreams, 3),
        Slot("Stream GetOutputType", &MediaOutputTypeInterface::GetOutputType, 2),
        Slot("ToMediaType", &DSTypeConstructorInterface::ToMediaType, 2),
        Slot("Type GetRecord", &MediaTypeInterface::GetRecord, 3),
        Slot("GetSampleCount", &SamplePositionInterface::GetSampleCount, 2),
    });
}

TEST_F(FileSettingsManagerTest, OneSharedManagerWithItsFolders)
{
    const auto first = Manager();
    const auto second = Manager();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(QueryAs<CacheReleaseInterface>(first));
    // Written through one pointer and read through the other, so the two share records as well as
    // an address.
    EXPECT_EQ(InfoOf(*first, u"a")->SetSize(1000), 0);
    EXPECT_EQ(InfoOf(*second, u"a")->GetSize(), 1000);
    // Gives the settings side a changed record too, so that the flush has something to write in
    // both folders.
    EXPECT_EQ(SettingsOf(*first, u"a")->SetZoom(2), 0);
    ASSERT_EQ(first->Flush(), 0);
    // The bank number follows from the file id. The literal 60 for the name a pins that mapping:
    // if it changed, banks already on disk would no longer be found for their files.
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / "bank_60.xml"));
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / "bank_60.bin"));
    EXPECT_TRUE(std::filesystem::exists(SettingsDir() / "bank_60.xml"));
    struct stat status {};
    ASSERT_EQ(stat((InfoDir() / "bank_60.xml").c_str(), &status), 0);
    // The mask removes the file type bits from st_mode. What remains must be 0600, read and write
    // for the owner and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Follows one new file from empty to valid to expired. Information and settings have separate
// validity: the settings handle starts invalid although the same file already has information.
TEST_F(FileSettingsManagerTest, NewFilesAreEmptyAndBecomeValidWithData)
{
    const auto manager = Manager();
    const auto info = InfoOf(*manager, u"new.mp4");
    EXPECT_EQ(info->GetSize(), 0);
    QuellarPtr<PictureJob> thumb;
    EXPECT_FALSE(info->GetThumb(thumb));
    EXPECT_EQ(info->IsValid(), 0);
    info->SetSize(1000);
    EXPECT_EQ(info->IsValid(), 1);
    // Touch opens a window from now; the record then ends with it.
    info->Touch(60);
    EXPECT_EQ(info->GetTime(), kStart);
    // Touch(60) opened a window of 60 * 1000 clock units from kStart, so 60001 is the first unit
    // past its end.
    clock.SetWall(kStart + 60001);
    EXPECT_EQ(info->IsValid(), 0);

    const auto data = BufferOf("epg");
    // A negative time is not kept as given: -5 is read back as 0.
    info->SetProgram(data.get(), -5);
    // Starts at 7 so that the 0 expected below can only come from the call writing it.
    int64_t time = 7;
    QuellarPtr<DataBufferInterface> program;
    // Compares addresses, not bytes: the record hands back the very buffer it was given.
    EXPECT_EQ(info->GetProgram(program, &time).get(), data.get());
    EXPECT_EQ(time, 0);
    const auto settings = SettingsOf(*manager, u"new.mp4");
    EXPECT_EQ(settings->IsValid(), 0);
    settings->SetComments(MakeUString(u"c").get());
    EXPECT_EQ(settings->IsValid(), 1);
}

TEST_F(FileSettingsManagerTest, DroppedDirtyRecordsReachTheirBank)
{
    const auto manager = Manager();
    // Makes 32 different names, from fileA up to the character 0x60, each with its own duration.
    // The handles are temporaries, so nothing but the cache holds a record once its turn is over,
    // and the oldest ones are pushed out.
    for (int i = 0; i < 32; ++i)
        InfoOf(*manager, u"file" + std::u16string(1, static_cast<char16_t>(u'A' + i)))->SetDuration(100 + i);
    // The first file's record left the cache, through its bank: reading it back finds its value.
    EXPECT_EQ(InfoOf(*manager, u"fileA")->GetDuration(), 100);
    // The second file has its own value, 100 + 1, so records that come back from a bank must not
    // be mixed up.
    EXPECT_EQ(InfoOf(*manager, u"fileB")->GetDuration(), 101);
}

// Contrasts the two ways of saving. Flush writes the banks but keeps cached records in use, while
// FlushSettings lets them go, so the same handle has to look its record up again afterwards.
TEST_F(FileSettingsManagerTest, FlushSavesAndKeepsTheCache)
{
    const auto manager = Manager();
    const auto info = InfoOf(*manager, u"kept");
    info->SetSize(5);
    ASSERT_EQ(manager->Flush(), 0);
    // Computes the bank number from the same id that InfoOf makes; an id with another second
    // argument could name another bank.
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / ("bank_" + std::to_string(BankNumberOf(FileId::Make(u"kept", 0).get())) + ".xml")));
    // Still cached: a change to the file does not reach the handle.
    std::filesystem::remove_all(InfoDir());
    EXPECT_EQ(info->GetSize(), 5);
    // FlushSettings empties the caches and releases the banks: the record is read again from its
    // bank, whose files are gone.
    ASSERT_EQ(manager->FlushSettings(), 0);
    // The handle outlives the flush and stays usable. It answers 0, the value of a new record, and
    // not the 5 it showed before.
    EXPECT_EQ(info->GetSize(), 0);
}

TEST_F(FileSettingsManagerTest, APictureStoredBeforeFlushSettingsReachesTheNextManager)
{
    // The decoder of this fixture takes anything with PNG's signature.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "logo bytes";
    // Whether the storing handle is still held when the caches are let go, and whether the
    // manager is let go after flushing (the next one then reads the banks).
    for (const bool handleHeld : {false, true}) {
        SCOPED_TRACE(handleHeld);
        // Each pass has its own name, so the second cannot succeed by finding the picture stored
        // by the first.
        const std::u16string name = handleHeld ? u"held" : u"released";
        {
            auto manager = Manager();
            auto settings = SettingsOf(*manager, name);
            ASSERT_EQ(settings->SetPicture(PictureOf(png).get()), 0);
            // When released here, the record has only the cache left to keep it. In the other pass
            // the handle is still alive during the flush, and the picture must be written all the
            // same.
            if (!handleHeld)
                settings = nullptr;
            ASSERT_EQ(manager->FlushSettings(), 0);
        }
        // The block above has ended, so the earlier manager and any held handle are released
        // before this one is asked for the picture.
        const auto next = Manager();
        QuellarPtr<PictureJob> picture;
        SettingsOf(*next, name)->GetPicture(picture);
        ASSERT_TRUE(picture);
        QuellarPtr<DataBufferInterface> data;
        // Compares the encoded bytes, signature included, so the picture must come back exactly as
        // stored and not encoded anew.
        EXPECT_EQ(BytesOf(picture->GetData(data).get()), png);
    }
}

TEST_F(FileSettingsManagerTest, ClearFileInfoDeletesOnlyInformationBanks)
{
    const auto manager = Manager();
    InfoOf(*manager, u"a")->SetSize(1);
    SettingsOf(*manager, u"a")->SetZoom(1);
    // Puts both kinds of bank on disk first; without this the checks after the clearing would
    // prove nothing.
    manager->Flush();
    ASSERT_TRUE(std::filesystem::exists(InfoDir() / "bank_60.xml"));
    // The expected answer is -2 although the files are deleted, so callers cannot read a nonzero
    // result as nothing done.
    EXPECT_EQ(manager->ClearFileInfo(), -2);
    EXPECT_FALSE(std::filesystem::exists(InfoDir() / "bank_60.xml"));
    EXPECT_FALSE(std::filesystem::exists(InfoDir() / "bank_60.bin"));
    EXPECT_TRUE(std::filesystem::exists(SettingsDir() / "bank_60.xml"));
    // The cached record has to go as well as the files; if it stayed, this would still answer 1.
    EXPECT_EQ(InfoOf(*manager, u"a")->GetSize(), 0);
}

TEST_F(FileSettingsManagerTest, AliasesShareTheCachedRecord)
{
    const auto manager = Manager();
    // The id carries 1234 while InfoOf looks the alias up with 0, so the alias is found under its
    // name alone and does not take over the second part of the original id.
    const auto original = FileId::Make(u"http://host/stream", 1234);
    QuellarPtr<FileInfoInterface> info;
    manager->GetFileInfo(info, original.get());
    info->SetDuration(42);
    // With no cached record for the id there is nothing to share. The call still answers 0, and
    // the lookup of x below finds an empty record.
    EXPECT_EQ(manager->AliasCachedRecords(FileId::Make(u"uncached", 0).get(), MakeUString(u"x").get()), 0);
    EXPECT_EQ(InfoOf(*manager, u"x")->GetDuration(), 0);
    manager->AliasCachedRecords(original.get(), MakeUString(u"alias").get());
    const auto alias = InfoOf(*manager, u"alias");
    EXPECT_EQ(alias->GetDuration(), 42);
    // Changing the value through the alias and seeing 43 through the first handle shows one record
    // under two names; a copy would have kept 42.
    alias->SetDuration(43);
    EXPECT_EQ(info->GetDuration(), 43);
}

// Four threads use the same manager, overlapping file names and both kinds of record, while
// flushes run in between. The final values depend on timing, so the test checks only what holds in
// any order.
TEST_F(FileSettingsManagerTest, HandlesOnSeveralThreadsShareOneLock)
{
    const auto manager = Manager();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads run. The
        // manager may be captured by reference since the threads are joined before it goes out of
        // scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // More files than the cache holds, so records are dropped into banks meanwhile.
                const std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + (i + t) % 40));
                // Writes 1 + i, never 0, so that whichever thread wrote last the size read back is
                // positive. A 0 would mean that a record was lost on its way between cache and
                // bank.
                InfoOf(*manager, name)->SetSize(1 + i);
                SettingsOf(*manager, name)->SetZoom(i);
                EXPECT_GT(InfoOf(*manager, name)->GetSize(), 0);
                if (i % 25 == 0)
                    manager->Flush();
            }
        });
    }
    // The workers have to finish before the last flush, so that no handle is still writing when
    // the caches are emptied.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(manager->FlushSettings(), 0);
}

// A media type object that is only its record.
class FakeMediaType final
    : public ObjectBase
    , public MediaTypeInterface {
public:
    // Fills in the major type and leaves the rest of the record zero; the tests tell video from
    // audio by this field.
    explicit FakeMediaType(const Guid& major)
        : MediaTypeInterface(ownRefBlock())
    {
        record_.majortype = major;
    }
    void Destroy() override { DestroyObject(this); }
    // One pointer answers all three ids, which works because a media type can be used as a media
    // format too.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaTypeInterface::kId || id == MediaFormatInterface::kId || id == kAnyInterfaceId
            ? static_cast<MediaTypeInterface*>(this)
            : nullptr;
    }
    QuellarPtr<MediaTypeInterface>& ToMediaType(QuellarPtr<MediaTypeInterface>& out) override
    {
        return out = QuellarPtr<MediaTypeInterface>(this);
    }
    // Points into this object, so the record is valid only while a reference to the object is
    // held.
    const MediaTypeRecord* GetRecord() override { return &record_; }
    // Leaves the caller's value untouched, as do the two methods below. Code under test has to
    // take the type from GetRecord.
    Guid* GetMajorType(Guid* out) override { return out; }
    Guid* GetSubType(Guid* out) override { return out; }
    Guid* GetFormatType(Guid* out) override { return out; }
    int32_t IsAudio() override { return 0; }
    int32_t IsVideo() override { return 0; }

private:
    MediaTypeRecord record_ {};
};

// The type constructor of the media library as far as the manager uses it: a description that
// is a media type object already is taken as it is.
class FakeTypeConstructor final
    : public ObjectBase
    , public DSTypeConstructorInterface
    , public ClassInfoView<"QuellarDSTypeConstructor", DSTypeConstructorInterface::kId> {
public:
    FakeTypeConstructor()
        : DSTypeConstructorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Ids other than its own interface go on to the class information view, which the class also
    // has to answer.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DSTypeConstructorInterface::kId || id == kAnyInterfaceId)
            return static_cast<DSTypeConstructorInterface*>(this);
        return AnswerClassInfo(id);
    }
    // Queries the given object instead of building a new type, so a FakeMediaType comes back as
    // itself.
    TypePtr& ToMediaType(TypePtr& out, InterfaceView* object) override { return out = QueryAs<MediaTypeInterface>(object); }
    TypePtr& FromVideoFormat(TypePtr& out, VideoFormatInterface*) override { return out = nullptr; }
    TypePtr& FromAudioFormat(TypePtr& out, AudioFormatInterface*) override { return out = nullptr; }
    TypePtr& CopyMediaType(TypePtr& out, const MediaTypeRecord*) override { return out = nullptr; }
    TypePtr& NewAudioType(TypePtr& out, uint32_t, const uint8_t*, const Guid*) override { return out = nullptr; }
    TypePtr& NewVideoTypeFromHeader(TypePtr& out, uint32_t, const uint8_t*, int32_t, int32_t) override
    {
        return out = nullptr;
    }
    TypePtr& NewVideoType(TypePtr& out, uint32_t, const uint8_t*, const VideoFormatRecord*) override
    {
        return out = nullptr;
    }
    TypePtr& NewTextType(TypePtr& out, const Guid*, uint32_t) override { return out = nullptr; }
    TypePtr& NewDataStreamType(TypePtr& out, const Guid*, uint32_t) override { return out = nullptr; }
    TypePtr& NewSideStreamType(TypePtr& out) override { return out = nullptr; }
    TypePtr& NewSideVideoType(TypePtr& out) override { return out = nullptr; }
};

// A stream stage of a source: its output type and, when it has one, its frame count.
class FakeStream final
    : public ObjectBase
    , public MediaOutputTypeInterface
    , public SamplePositionInterface {
public:
    // The frame count is stored even when countsFrames is false; the flag decides whether the
    // stream admits to having one.
    FakeStream(const Guid& major, int64_t frames, bool countsFrames)
        : MediaOutputTypeInterface(ownRefBlock())
        , SamplePositionInterface(ownRefBlock())
        , type_(new FakeMediaType(major))
        , frames_(frames)
        , countsFrames_(countsFrames)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaOutputTypeInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaOutputTypeInterface*>(this);
        // Refusing the interface is how a stream without a frame count is modelled. GetSampleCount
        // itself would still answer, so the flag must be tested here.
        if (id == SamplePositionInterface::kId && countsFrames_)
            return static_cast<SamplePositionInterface*>(this);
        return nullptr;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        // Hands the type out as a plain format, so getting at its record takes a further
        // conversion to a media type.
        return out = QuellarPtr<MediaFormatInterface>(type_.get());
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return -1; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    int64_t GetSampleCount() override { return frames_; }
    ResultCode SetSamplePosition(int64_t) override { return -1; }
    int64_t GetSamplePosition() override { return 0; }

private:
    const QuellarPtr<MediaTypeInterface> type_;
    const int64_t frames_;
    const bool countsFrames_;
};

// A media source that answers the time-position and seekable-stream interfaces and, as a
// source manager, gives its streams.
class FakeSource final
    : public ObjectBase
    , public MediaPositionInterface
    , public SeekableStreamInterface
    , public MediaSourceManagerInterface {
public:
    // Without an argument streams_ stays null and the source gives only duration and size.
    explicit FakeSource(QuellarPtr<QuellarSmartArray> streams = nullptr)
        : MediaPositionInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
        , MediaSourceManagerInterface(ownRefBlock())
        , streams_(std::move(streams))
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaPositionInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaPositionInterface*>(this);
        if (id == SeekableStreamInterface::kId)
            return static_cast<SeekableStreamInterface*>(this);
        // Tests for a list, not for its content: an empty list still makes the object a source
        // manager, which the case without streams needs.
        if (id == MediaSourceManagerInterface::kId && streams_)
            return static_cast<MediaSourceManagerInterface*>(this);
        return nullptr;
    }
    // This duration and the size 4096 below are the numbers that the tests expect to find in the
    // file information.
    Ticks GetDuration() override { return 90000; }
    ResultCode SetPosition(Ticks, int32_t) override { return 0; }
    int64_t GetSize() override { return 4096; }
    ResultCode Seek(int64_t) override { return 0; }
    // Both interfaces' GetPosition.
    int64_t GetPosition() override { return 0; }
    ResultCode Connect(InterfaceView*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override { return out = streams_; }
    ResultCode SetEventTarget(InterfaceView*) override { return NotImplementedStub(); }
    ResultCode Open(const QuellarUString*) override { return NotImplementedStub(); }
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }

private:
    const QuellarPtr<QuellarSmartArray> streams_;
};

class FillInfoFromSourceTest : public FileSettingsManagerTest {
protected:
    // The fake has to be registered before initialization, after the base fixture has made its own
    // registrations.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FileSettingsManagerTest::BeforeInitialize(registry);
        registry.Register<FakeTypeConstructor>(DSTypeConstructorInterface::kId, 0);
    }

    using StreamList = std::vector<std::tuple<Guid, int64_t, bool>>;

    // Streams of a major type and a frame count, which they give only when the flag is set.
    static QuellarPtr<QuellarSmartArray> Streams(const StreamList& streams)
    {
        auto list = Create<QuellarSmartArray>();
        for (const auto& [major, frames, counts] : streams) {
            // The local handle ends with each turn, so from then on the list is what keeps the
            // stream alive.
            const QuellarPtr<MediaOutputTypeInterface> stream(new FakeStream(major, frames, counts));
            list->Add(stream.get());
        }
        return list;
    }

    static constexpr Guid kVideo = FourCCGuid(FourCC("vids"));
    static constexpr Guid kAudio = FourCCGuid(FourCC("auds"));
};

TEST_F(FillInfoFromSourceTest, TakesDurationSizeAndTheFirstVideoStreamsFrameCount)
{
    const auto manager = Manager();
    const auto info = InfoOf(*manager, u"src");
    // The order is chosen so that wrong picks show: taking the first stream gives 44 and the last
    // video stream 7, while only the first video stream gives 320. The variable has one interface
    // type because FakeSource has several interface bases.
    const QuellarPtr<MediaPositionInterface> source(
        new FakeSource(Streams({ { kAudio, 44, true }, { kVideo, 320, true }, { kVideo, 7, true } })));
    // The expected answer is -1 although the information is filled in, and a null target gives -1
    // too, so the result does not tell the two apart.
    EXPECT_EQ(manager->FillInfoFromSource(info.get(), source.get()), -1);
    EXPECT_EQ(info->GetDuration(), 90000);
    EXPECT_EQ(info->GetSize(), 4096);
    EXPECT_EQ(info->GetNumFrames(), 320);
    EXPECT_EQ(manager->FillInfoFromSource(nullptr, source.get()), -1);
}

// Video streams that give no count, or a negative one, are passed over; with none left the
// frame count stays as it was.
TEST_F(FillInfoFromSourceTest, PassesOverVideoStreamsWithoutAFrameCount)
{
    struct Case {
        const char* name;
        StreamList streams;
        int64_t frames;
    };
    // An expected 77 means that the preset was left alone. The zero case separates a count of 0,
    // which is accepted and ends the search, from -1, where the next stream's 12 is taken.
    const Case cases[] = {
        { "no sample position, then a count", { { kVideo, 5, false }, { kVideo, 9, true } }, 9 },
        { "negative count, then a count", { { kVideo, -1, true }, { kVideo, 12, true } }, 12 },
        { "a zero count counts", { { kVideo, 0, true }, { kVideo, 12, true } }, 0 },
        { "only audio", { { kAudio, 30, true } }, 77 },
        { "no streams", {}, 77 },
    };
    const auto manager = Manager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = InfoOf(*manager, u"case");
        // The cases share one file record, so the preset is written anew each time; otherwise a
        // count from an earlier case would remain.
        ASSERT_EQ(info->SetNumFrames(77), 0);
        const QuellarPtr<MediaPositionInterface> source(new FakeSource(Streams(c.streams)));
        EXPECT_EQ(manager->FillInfoFromSource(info.get(), source.get()), -1);
        EXPECT_EQ(info->GetNumFrames(), c.frames);
    }
}

TEST_F(FileSettingsManagerTest, FillInfoFromSourceWithoutStreamsTakesDurationAndSize)
{
    const auto manager = Manager();
    const auto info = InfoOf(*manager, u"src");
    // With no list the source does not answer as a source manager, and that must not stop duration
    // and size from being taken.
    const QuellarPtr<MediaPositionInterface> source(new FakeSource);
    EXPECT_EQ(manager->FillInfoFromSource(info.get(), source.get()), -1);
    EXPECT_EQ(info->GetDuration(), 90000);
    EXPECT_EQ(info->GetSize(), 4096);
    EXPECT_EQ(manager->FillInfoFromSource(nullptr, source.get()), -1);
}

class FileSettingsManagerLogTest : public FileSettingsManagerTest {
protected:
    // Replaces nothing in the base set-up but adds a logger that keeps its lines, so they can be
    // read after the manager is gone.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FileSettingsManagerTest::BeforeInitialize(registry);
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }
};

TEST_F(FileSettingsManagerLogTest, ReleasingTheManagerLogsItsFoldersAndFlushes)
{
    // Made directly and not through Create, so the reference in manager is the one the test
    // controls. The raw pointer gives access to the folder getters, which are called on the class
    // itself.
    auto* made = new FileSettingsManager;
    QuellarPtr<FileSettingsManagerInterface> manager(made);
    // Both folder texts are copied now because made must not be used once manager is cleared.
    const std::u16string info = Text(made->infoFolder());
    const std::u16string settings = Text(made->settingsFolder());
    EXPECT_NE(info.find(u"QuellarTV/QuellarTV_FileInfo"), std::u16string::npos) << Utf8(info);
    // Leaves a changed record that no explicit flush saves, so a bank file at the end can only
    // come from the release.
    InfoOf(*manager, u"ab")->SetSize(3);
    manager = nullptr;
    const auto logger = Create<LoggerInterface>();
    const auto lines = static_cast<CapturingLogger*>(logger.get())->loggedLines();
    // Must stop the test here when lines are missing, since the next check indexes two from the
    // end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], u"FileSetttings Path:INFO: " + info);
    EXPECT_EQ(lines.back(), u"FileSetttings Path:SETTINGS: " + settings);
    // The name ab belongs to bank 23, unlike a in bank 60.
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / "bank_23.xml"));
}

} // namespace
