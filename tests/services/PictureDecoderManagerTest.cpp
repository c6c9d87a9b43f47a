/*
 * Tests how the picture manager finds a decoder for a stream and how it turns picture jobs into
 * images. Three fake decoders take the places 0 to 2 of the decoder class, and each accepts data
 * that starts with its own letter. The job a decoder makes carries that decoder's number as its
 * width, so a test can tell who answered. The decoders count their calls in static counters, which
 * SetUp has to reset before each test. A second fixture leaves out the player settings to show the
 * default cache limit.
 */
#include "kernel/services/Create.h"
#include "services/pictures/PictureDecoderManager.h"
#include "services/platform/PlayerSettingsInterface.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <array>
#include <cstring>

using namespace quellar;
using namespace quellar::testing;

namespace {

// An image of one pixel, the least that a decoded picture can be while its size, rows and bits
// still agree.
class FakeImage final
    : public ObjectBase
    , public ImageSurfaceInterface {
public:
    FakeImage()
        : ImageSurfaceInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ImageSurfaceInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    int32_t GetWidth() override { return 1; }
    int32_t GetHeight() override { return 1; }
    // Row 0 is the only row, so any other index gives null instead of a pointer outside the pixel.
    uint32_t* GetScanline(int32_t y) override { return y == 0 ? &pixel_ : nullptr; }
    void* GetBits() override { return &pixel_; }
    // One row is one 32-bit pixel, hence four bytes.
    int32_t GetStride() override { return 4; }
    int32_t IsTopDown() override { return 1; }
    // The pixel is a member of fixed size, so a request for other dimensions is refused.
    ResultCode Create(int32_t, int32_t, int32_t, void*, int32_t) override { return -5; }

private:
    uint32_t pixel_ = 0;
};

// A job that remembers which decoder made it.
class FakeJob final
    : public ObjectBase
    , public PictureJob {
public:
    explicit FakeJob(int32_t decoder)
        : PictureJob(ownRefBlock())
        , decoder_(decoder)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == PictureJob::kId || id == 961 || id == kAnyInterfaceId ? this : nullptr;
    }
    // Carries the decoder's number instead of a real width; the tests read it to see which decoder
    // made the job.
    int32_t GetWidth() override { return decoder_; }
    int32_t GetHeight() override { return 1; }
    QuellarPtr<ImageSurfaceInterface>& Decode(QuellarPtr<ImageSurfaceInterface>& out) override
    {
        // Each call makes a new image, so a decoded result is never the job object itself.
        out = QuellarPtr<ImageSurfaceInterface>(new FakeImage);
        return out;
    }
    QuellarPtr<DataBufferInterface>& GetData(QuellarPtr<DataBufferInterface>& out) override
    {
        out = nullptr;
        return out;
    }

private:
    const int32_t decoder_;
};

// Decoder `N` recognises data that begins with the byte 'A' + N. Every decoder reads the data's
// first byte, so each must be handed the data from its start.
template<int N>
class FakeDecoder final
    : public ObjectBase
    , public PictureDecoder
    , public ClassInfoView<"FakeDecoder", PictureDecoder::kId> {
public:
    FakeDecoder()
        : PictureDecoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The class has two interface bases, so the pointer for this id is taken from the
        // PictureDecoder side explicitly. Other ids are left to the class info base.
        if (id == PictureDecoder::kId || id == kAnyInterfaceId)
            return static_cast<PictureDecoder*>(this);
        return AnswerClassInfo(id);
    }
    QuellarPtr<PictureJob>& Open(QuellarPtr<PictureJob>& out, InterfaceView* stream) override
    {
        // Cleared first, so that a decoder which declines returns null and not a job left from an
        // earlier call.
        out = nullptr;
        // Counted before the data is looked at, so decoders that decline are counted as well.
        opened.fetch_add(1);
        const QuellarPtr<ReadStreamInterface> reader = QueryAs<ReadStreamInterface>(stream);
        uint8_t first = 0;
        int32_t count = 0;
        // The read must succeed and deliver a byte before the comparison counts. Decoder 2 accepts
        // 'A' + 2, which is 'C'.
        if (reader && reader->Read(&first, 1, &count) == 0 && count == 1 && first == 'A' + N)
            out = QuellarPtr<PictureJob>(new FakeJob(N));
        return out;
    }
    // Each N has a counter of its own, shared by all objects of that decoder type and kept from
    // one test to the next.
    static inline std::atomic<int> opened {0};
};

class PictureDecoderManagerTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        // The second argument is the place within the decoder class. All three places are filled
        // before the test asks for the manager.
        overrides_[0].emplace(PictureDecoder::kId, 0, &MakeObject<FakeDecoder<0>>);
        overrides_[1].emplace(PictureDecoder::kId, 1, &MakeObject<FakeDecoder<1>>);
        overrides_[2].emplace(PictureDecoder::kId, 2, &MakeObject<FakeDecoder<2>>);
        FakeDecoder<0>::opened = FakeDecoder<1>::opened = FakeDecoder<2>::opened = 0;
        manager_ = Create<PictureDecoderManagerInterface>();
        ASSERT_TRUE(manager_);
    }
    void TearDown() override
    {
        // The manager goes before the overrides it works with, and the overrides go before the
        // services end.
        manager_ = nullptr;
        for (auto& o : overrides_)
            o.reset();
        ServicesLibraryFixture::TearDown();
    }

    // Optional, because an override can be built only after the base SetUp and has to be undone
    // before the base TearDown.
    std::array<std::optional<ScopedClassOverride>, 3> overrides_;
    QuellarPtr<PictureDecoderManagerInterface> manager_;
};

TEST_F(PictureDecoderManagerTest, TheDecoderThatRecognisesTheDataGivesTheJobAfterOneReadOfTheStream)
{
    const Bytes picture = BytesOf("C-picture-bytes");
    // Counts the reads that one full pass takes, so that the test does not depend on the block
    // size the buffer uses.
    SourceHandle alone(picture);
    MakeBuffer()->ReadAll(alone.view());
    const int32_t readsOfOnePass = alone->reads.load();

    SourceHandle source(picture);
    QuellarPtr<PictureJob> job;
    manager_->OpenPicture(job, source.view());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetWidth(), 2) << "the third decoder's job";
    EXPECT_EQ(source->reads.load(), readsOfOnePass) << "the stream is read once";
    // Decoders 0 and 1 decline before decoder 2 accepts. The read count above stays at one pass,
    // so they all work from data that was read once.
    EXPECT_EQ(FakeDecoder<0>::opened + FakeDecoder<1>::opened + FakeDecoder<2>::opened, 3);

    SourceHandle text(BytesOf("plain text, no picture"));
    // The job from the first picture is still in the variable here, so a null result also shows
    // that it was cleared.
    EXPECT_FALSE(manager_->OpenPicture(job, text.view()));
    EXPECT_FALSE(manager_->OpenPicture(job, nullptr));
}

TEST_F(PictureDecoderManagerTest, ImagesAreReturnedAsTheyAreAndJobsAreDecoded)
{
    const QuellarPtr<ImageSurfaceInterface> image(new FakeImage);
    QuellarPtr<ImageSurfaceInterface> out;
    EXPECT_EQ(manager_->GetImage(out, image.get()).get(), image.get());
    // An image needs no decoding, so even the cached lookup gives it back, unlike the job below.
    EXPECT_EQ(manager_->GetCachedImage(out, image.get()).get(), image.get());

    const QuellarPtr<PictureJob> job(new FakeJob(0));
    EXPECT_FALSE(manager_->GetCachedImage(out, job.get())) << "nothing is cached";
    ASSERT_TRUE(manager_->GetImage(out, job.get()));
    // Compared through the common base type: the result is a separate image object, not the job
    // passed through.
    EXPECT_NE(static_cast<InterfaceView*>(out.get()), static_cast<InterfaceView*>(job.get()));
    EXPECT_FALSE(manager_->GetImage(out, nullptr));
    EXPECT_EQ(manager_->ClearCache(), 0);
    EXPECT_EQ(manager_->ClearCache2(), 0);
}

TEST_F(PictureDecoderManagerTest, TheCacheLimitIsThePlayerRecordsSecondWord)
{
    // The cast reaches an accessor of the concrete class. With the settings present the limit is
    // 0, which differs from the default checked further down.
    EXPECT_EQ(static_cast<PictureDecoderManager*>(manager_.get())->cacheLimit(), 0);
}

// The manager is one of the singletons made at Initialize, here on a platform without 582.
class PictureDecoderManagerWithoutSettings : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        // The null factory must be set after the base has registered its classes, so that it
        // replaces the platform's entry.
        registry.Replace(PlayerSettingsInterface::kId, 0, nullptr);
    }
};

TEST_F(PictureDecoderManagerWithoutSettings, TheCacheLimitIsTheDefault)
{
    const QuellarPtr<PictureDecoderManagerInterface> manager = Create<PictureDecoderManagerInterface>();
    ASSERT_TRUE(manager);
    // Without settings to ask, the manager falls back to 512 * 1024 = 524'288.
    EXPECT_EQ(static_cast<PictureDecoderManager*>(manager.get())->cacheLimit(), 524'288);
}

} // namespace
