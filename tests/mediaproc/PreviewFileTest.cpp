/*
 * Plays a recording through the preview chain, from a file on disk to a picture set on a property
 * host. The fixture writes the recording with the muxer, and the test starts an item on its path.
 * The manager announces the picture through a queue, and the test hands the queued events back to
 * the manager on its own thread. The host is then expected to hold one picture, which is compared
 * with the fixture's last frame.
 */
#include "kernel/stream/DataBufferInterface.h"
#include "media/stage/XStreamInterfaces.h"
#include "mediaproc/preview/MobilePreviewManager.h"
#include "net/NetClasses.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/mediaproc/PreviewTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A recording of ffmpeg's pictures played by a preview through the real sources: the file's
// source reads it on its own thread and the picture reaches the skin.
class PreviewFileTest : public PreviewFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        PreviewFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
        RegisterPlatformClasses(registry);
    }

    void SetUp() override
    {
        PreviewFixture::SetUp();
        manager = Create<MobilePreviewManagerInterface>();
        ASSERT_TRUE(manager);
        queue = QuellarPtr<PreviewEventQueue>(new PreviewEventQueue);
        host = QuellarPtr<PreviewPropertyHost>(new PreviewPropertyHost);
        manager->SetEventTarget(queue.get());
    }

    void TearDown() override
    {
        // The manager was given the queue by raw pointer, so it is released while the queue still
        // exists, and these references are dropped before the base fixture tears down.
        manager = nullptr;
        queue = nullptr;
        host = nullptr;
        PreviewFixture::TearDown();
    }

    // An X-stream file holding the fixture's pictures as I420, 40 ms apart, the last one first.
    // The clock stands still, so the channel plays its first picture and waits for the second.
    std::string Record()
    {
        const auto muxer = Create<XMuxerInterface>();
        const auto file = Create<DataBufferInterface>();
        EXPECT_TRUE(muxer && file);
        muxer->SetOutput(file.get());
        EXPECT_EQ(muxer->Start(), 0);
        EXPECT_EQ(muxer->AddStream(1, BitmapType(12, kWidth, kHeight, 0, FourCC("I420")).get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->BeginData(), 0);
        for (int i = 0; i < 10; ++i) {
            // Sample 0 takes picture (0 + 9) % 10 = 9 and sample 1 takes picture 0, so the one
            // picture played is the one CompareWithLastFrame expects.
            const size_t picture = size_t(i + 9) % 10;
            EXPECT_EQ(muxer->WriteSample(1, frames.data() + picture * kFrameBytes, int32_t(kFrameBytes),
                          Ticks(i) * 40 * kTicksPerMs, SampleFlags::SyncPoint),
                0);
        }
        EXPECT_EQ(muxer->Finish(), 0);
        muxer->SetOutput(nullptr);
        const std::string path = (folder.path() / "channel.xs").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file->GetData()), std::streamsize(file->GetDataSize()));
        return path;
    }

    TempFolder folder;
    QuellarPtr<MobilePreviewManagerInterface> manager;
    QuellarPtr<PreviewEventQueue> queue;
    QuellarPtr<PreviewPropertyHost> host;
};

TEST_F(PreviewFileTest, PictureOfARecordingReachesTheSkin)
{
    const std::string path = Record();
    QuellarPtr<MobilePreviewItemInterface> item;
    manager->CreateItem(item);
    ASSERT_TRUE(item);
    // Each byte of the path becomes one UTF-16 unit, so the path has to be plain ASCII.
    const UStringPtr url = MakeUString(std::u16string(path.begin(), path.end()));
    const UStringPtr property = MakeUString(u"thumbnail-main.image");
    ASSERT_EQ(item->Start(url.get(), 1, property.get(), host.get()), 0);

    ASSERT_TRUE(Eventually([&] { return queue->Count() > 0; }));
    for (const auto& event : queue->Take())
        manager->HandleEvent(event.get());
    ASSERT_EQ(host->set.size(), 1u);
    EXPECT_EQ(host->set[0].name, u"thumbnail-main.image");
    ASSERT_TRUE(host->set[0].picture);
    const Match match = CompareWithLastFrame(host->set[0].picture.get());
    EXPECT_LE(match.worst, 3);
    EXPECT_TRUE(match.opaque);
    EXPECT_EQ(manager->RemoveItem(item.get()), 0);
}

} // namespace
