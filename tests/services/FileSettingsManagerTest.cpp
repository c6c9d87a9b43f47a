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
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class FileSettingsManagerTest : public FileBankFixture {
protected:
    QuellarPtr<FileSettingsManagerInterface> Manager() { return Create<FileSettingsManagerInterface>(); }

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
    });
}

TEST_F(FileSettingsManagerTest, OneSharedManagerWithItsFolders)
{
    const auto first = Manager();
    const auto second = Manager();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(QueryAs<CacheReleaseInterface>(first));
    EXPECT_EQ(InfoOf(*first, u"a")->SetSize(1000), 0);
    EXPECT_EQ(InfoOf(*second, u"a")->GetSize(), 1000);
    EXPECT_EQ(SettingsOf(*first, u"a")->SetZoom(2), 0);
    ASSERT_EQ(first->Flush(), 0);
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / "bank_60.xml"));
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / "bank_60.bin"));
    EXPECT_TRUE(std::filesystem::exists(SettingsDir() / "bank_60.xml"));
    struct stat status {};
    ASSERT_EQ(stat((InfoDir() / "bank_60.xml").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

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
    clock.SetWall(kStart + 60001);
    EXPECT_EQ(info->IsValid(), 0);

    const auto data = BufferOf("epg");
    info->SetProgram(data.get(), -5);
    int64_t time = 7;
    QuellarPtr<DataBufferInterface> program;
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
    for (int i = 0; i < 32; ++i)
        InfoOf(*manager, u"file" + std::u16string(1, static_cast<char16_t>(u'A' + i)))->SetDuration(100 + i);
    // The first file's record left the cache, through its bank: reading it back finds its value.
    EXPECT_EQ(InfoOf(*manager, u"fileA")->GetDuration(), 100);
    EXPECT_EQ(InfoOf(*manager, u"fileB")->GetDuration(), 101);
}

TEST_F(FileSettingsManagerTest, FlushSavesAndKeepsTheCache)
{
    const auto manager = Manager();
    const auto info = InfoOf(*manager, u"kept");
    info->SetSize(5);
    ASSERT_EQ(manager->Flush(), 0);
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / ("bank_" + std::to_string(BankNumberOf(FileId::Make(u"kept", 0).get())) + ".xml")));
    // Still cached: a change to the file does not reach the handle.
    std::filesystem::remove_all(InfoDir());
    EXPECT_EQ(info->GetSize(), 5);
    // FlushSettings empties the caches and releases the banks: the record is read again from its
    // bank, whose files are gone.
    ASSERT_EQ(manager->FlushSettings(), 0);
    EXPECT_EQ(info->GetSize(), 0);
}

TEST_F(FileSettingsManagerTest, ClearFileInfoDeletesOnlyInformationBanks)
{
    const auto manager = Manager();
    InfoOf(*manager, u"a")->SetSize(1);
    SettingsOf(*manager, u"a")->SetZoom(1);
    manager->Flush();
    ASSERT_TRUE(std::filesystem::exists(InfoDir() / "bank_60.xml"));
    EXPECT_EQ(manager->ClearFileInfo(), -2);
    EXPECT_FALSE(std::filesystem::exists(InfoDir() / "bank_60.xml"));
    EXPECT_FALSE(std::filesystem::exists(InfoDir() / "bank_60.bin"));
    EXPECT_TRUE(std::filesystem::exists(SettingsDir() / "bank_60.xml"));
    EXPECT_EQ(InfoOf(*manager, u"a")->GetSize(), 0);
}

TEST_F(FileSettingsManagerTest, AliasesShareTheCachedRecord)
{
    const auto manager = Manager();
    const auto original = FileId::Make(u"http://host/stream", 1234);
    QuellarPtr<FileInfoInterface> info;
    manager->GetFileInfo(info, original.get());
    info->SetDuration(42);
    EXPECT_EQ(manager->AliasCachedRecords(FileId::Make(u"uncached", 0).get(), MakeUString(u"x").get()), 0);
    EXPECT_EQ(InfoOf(*manager, u"x")->GetDuration(), 0);
    manager->AliasCachedRecords(original.get(), MakeUString(u"alias").get());
    const auto alias = InfoOf(*manager, u"alias");
    EXPECT_EQ(alias->GetDuration(), 42);
    alias->SetDuration(43);
    EXPECT_EQ(info->GetDuration(), 43);
}

TEST_F(FileSettingsManagerTest, HandlesOnSeveralThreadsShareOneLock)
{
    const auto manager = Manager();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // More files than the cache holds, so records are dropped into banks meanwhile.
                const std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + (i + t) % 40));
                InfoOf(*manager, name)->SetSize(1 + i);
                SettingsOf(*manager, name)->SetZoom(i);
                EXPECT_GT(InfoOf(*manager, name)->GetSize(), 0);
                if (i % 25 == 0)
                    manager->Flush();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(manager->FlushSettings(), 0);
}

// A media source that answers the time-position and seekable-stream interfaces.
class FakeSource final
    : public ObjectBase
    , public TimePositionInterface
    , public SeekableStreamInterface {
public:
    FakeSource()
        : TimePositionInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == TimePositionInterface::kId || id == kAnyInterfaceId)
            return static_cast<TimePositionInterface*>(this);
        if (id == SeekableStreamInterface::kId)
            return static_cast<SeekableStreamInterface*>(this);
        return nullptr;
    }
    Ticks GetDuration() override { return 90000; }
    ResultCode SeekTo(Ticks, int32_t) override { return 0; }
    int64_t GetSize() override { return 4096; }
    ResultCode Seek(int64_t) override { return 0; }
    // Both interfaces' GetPosition.
    int64_t GetPosition() override { return 0; }
};

TEST_F(FileSettingsManagerTest, FillInfoFromSourceTakesDurationAndSize)
{
    const auto manager = Manager();
    const auto info = InfoOf(*manager, u"src");
    const QuellarPtr<TimePositionInterface> source(new FakeSource);
    EXPECT_EQ(manager->FillInfoFromSource(info.get(), source.get()), -1);
    EXPECT_EQ(info->GetDuration(), 90000);
    EXPECT_EQ(info->GetSize(), 4096);
    EXPECT_EQ(manager->FillInfoFromSource(nullptr, source.get()), -1);
}

class FileSettingsManagerLogTest : public FileSettingsManagerTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FileSettingsManagerTest::BeforeInitialize(registry);
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }
};

TEST_F(FileSettingsManagerLogTest, ReleasingTheManagerLogsItsFoldersAndFlushes)
{
    auto* made = new FileSettingsManager;
    QuellarPtr<FileSettingsManagerInterface> manager(made);
    const std::u16string info = Text(made->infoFolder());
    const std::u16string settings = Text(made->settingsFolder());
    EXPECT_NE(info.find(u"QuellarTV/QuellarTV_FileInfo"), std::u16string::npos) << Utf8(info);
    InfoOf(*manager, u"ab")->SetSize(3);
    manager = nullptr;
    const auto logger = Create<LoggerInterface>();
    const auto lines = static_cast<CapturingLogger*>(logger.get())->loggedLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], u"FileSetttings Path:INFO: " + info);
    EXPECT_EQ(lines.back(), u"FileSetttings Path:SETTINGS: " + settings);
    EXPECT_TRUE(std::filesystem::exists(InfoDir() / "bank_23.xml"));
}

} // namespace
