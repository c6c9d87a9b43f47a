/*
 * Follows a node's pictures and guide from a local HTTP server through scaling and storage to the
 * images it hands out. Tests put files into a served folder, make a node whose URLs point there,
 * run LoadPictures stage by stage and then look at the node, at the stored records and at the
 * number of requests. The nodes share one id, so what one stores is found by the next; tests use
 * this to imitate a restart, and clear the record where they need a fresh download.
 */
#include "codecs/CodecsClasses.h"
#include "kernel/container/Comparators.h"
#include "os/testing/ManualClock.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "tests/support/ExternalTool.h"
#include "tests/tvclient/CatalogueFixture.h"
#include "tests/tvclient/CatalogueServer.h"
#include "tvclient/model/UserImageRecord.h"
#include "ui/UiClasses.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Node and Records both use this id, which is what lets a test read back what a node has stored.
constexpr char16_t kFullId[] = u"tv2\\cat\\7";

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Computes the CRC-32 that PNG chunks carry, one bit at a time and lowest bit first.
uint32_t Crc32(const uint8_t* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in just when a set bit is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A real PNG whose header claims another size (the chunk's CRC made to match).
std::string WithAnnouncedSize(std::string png, uint32_t width, uint32_t height)
{
    // PNG numbers are big-endian: 20,000 is 0x4E20 and is written as 00 00 4E 20.
    const auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    // The signature takes 8 bytes and the header chunk's length and type 4 each, so the width
    // starts at 16 and the height at 20.
    put(16, width);
    put(20, height);
    // The CRC covers the chunk's type and its 13 data bytes, 17 from offset 12, and follows them
    // at 29. It must be computed after both sizes are in, or a decoder would reject the file for
    // its checksum and not its size.
    put(29, Crc32(reinterpret_cast<const uint8_t*>(png.data()) + 12, 17));
    return png;
}

std::string GuideText()
{
    // One programme is enough, but the text must be longer than sixteen bytes, or the guide would
    // not be stored.
    return R"(<channel><tvprogram start="1000000000" finish="1000003600" title="news"/></channel>)";
}

class CataloguePicturesTest : public CatalogueFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        CatalogueFixture::BeforeInitialize(registry);
        RegisterCodecsClasses(registry);
        RegisterUiClasses(registry);
    }
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        // The base set-up has to run first, as it provides the data folder.
        www_ = folder_ + "www/";
        std::filesystem::create_directories(www_);
    }
    void TearDown() override
    {
        // The server stops first, then the service is released, and the base ends the services
        // last.
        server_.reset();
        service_ = nullptr;
        CatalogueFixture::TearDown();
    }

    void Serve(const char* delay = nullptr)
    {
        server_ = std::make_unique<CatalogueServer>(www_, delay);
        // A port of 0 means the server did not start. Serve has to come before Node is given a
        // file name, because Url reads the port.
        ASSERT_GT(server_->port(), 0);
    }
    UStringPtr Url(const std::string& name) const
    {
        // Widening character by character is enough for the plain ASCII names used here.
        const std::string url = server_->Url("/" + name);
        return MakeUString(std::u16string(url.begin(), url.end()));
    }
    // A one-colour picture of ffmpeg's made into the served folder.
    void MakePicture(const std::string& name, const std::string& size, const std::string& colour = "red")
    {
        // Needs the folder but not the server; ffmpeg picks the format by the extension of the
        // name.
        RunTool("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=" + size + " -frames:v 1 " + www_ + name);
    }

    // A channel of the playlist service with the given picture URLs.
    QuellarPtr<ContentLocationInterface> Node(const std::string& logo, const std::string& preview = {},
        const std::string& guide = {}, bool live = true)
    {
        // Builds the node directly from a record instead of parsing a catalogue. An empty name
        // leaves that URL null, so the node has nothing to fetch of that kind.
        CatalogueNodeRecord record;
        record.kind = CatalogueNodeRecord::kChannel;
        record.fullId = MakeUString(kFullId);
        record.playUrl = MakeUString(u"xttpt://127.0.0.1:1/stream");
        record.live = live;
        if (!logo.empty())
            record.logoUrl = Url(logo);
        if (!preview.empty())
            record.previewUrl = Url(preview);
        if (!guide.empty())
            record.guideUrl = Url(guide);
        // Logo and preview each have to fit into 64 by 48; the sizes expected in the tests follow
        // from this.
        record.pictureSizes = { 64, 48, 64, 48 };
        // Replaces the service of an earlier node, so service_ belongs to the node made last.
        service_ = Service(0);
        QuellarPtr<ContentLocationInterface> node;
        service_->NewChild(node, &record);
        return node;
    }

    static uint8_t Load(ContentLocationInterface& node, int32_t stage, LocationHostInterface* host = nullptr)
    {
        // Starts at 9, which is neither answer, so a call that leaves the flag untouched fails the
        // comparison with 0 or 1.
        uint8_t nothingNew = 9;
        EXPECT_EQ(node.LoadPictures(stage, &nothingNew, host), 0);
        return nothingNew;
    }

    // The stored files of the node, read through a manager of their own as the next run would.
    static std::string Bytes(PictureJob* job)
    {
        // No job or no data gives an empty string, which the tests read as "nothing stored".
        QuellarPtr<DataBufferInterface> data;
        if (!job || !job->GetData(data))
            return {};
        return std::string(reinterpret_cast<const char*>(data->GetData()), data->GetDataSize());
    }
    struct Stored {
        QuellarPtr<FileInfoInterface> info;
        QuellarPtr<FileSettingsInterface> settings;
    };
    static Stored Records()
    {
        // Either pointer stays null when the manager or the file id cannot be had. The object can
        // also be used to change the store, as the tests do to clear a record.
        Stored stored;
        const auto manager = Create<FileSettingsManagerInterface>();
        QuellarPtr<FileIdInterface> id;
        if (manager && manager->CreateFileId(id, MakeUString(kFullId).get())) {
            manager->GetFileInfo(stored.info, id.get());
            manager->GetFileSettings(stored.settings, id.get());
        }
        return stored;
    }
    static std::string StoredLogo()
    {
        QuellarPtr<PictureJob> job;
        const Stored stored = Records();
        // The logo is kept with the file settings, while the preview is kept as the thumb of the
        // file information.
        return Bytes(stored.settings ? stored.settings->GetPicture(job).get() : nullptr);
    }
    static std::string StoredPreview()
    {
        QuellarPtr<PictureJob> job;
        const Stored stored = Records();
        return Bytes(stored.info ? stored.info->GetThumb(job).get() : nullptr);
    }
    std::string Identify(const std::string& bytes)
    {
        const std::string path = folder_ + "identified";
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the tool reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return RunTool("identify -format '%m %wx%h' " + path);
    }
    // Counts the requests since the previous call, not since the start: after one fetch it gives
    // 1, and 0 if nothing follows.
    size_t RequestCount() { return server_->Requests(300).size(); }

    std::string www_;
    std::unique_ptr<CatalogueServer> server_;
    QuellarPtr<ContentLocationTVBase> service_;
};

TEST_F(CataloguePicturesTest, FetchedPicturesAreScaledToFitOrKeptAsTheyCame)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    MakePicture("big.png", "400x300");
    MakePicture("small.png", "40x30");
    MakePicture("wide.png", "400x100");
    Serve();

    auto node = Node("big.png");
    Load(*node, 1);
    // 400x300 shrinks by 0.16 to 64x48 and stays a PNG.
    EXPECT_EQ(Identify(StoredLogo()), "PNG 64x48");
    QuellarPtr<ImageSurfaceInterface> logo;
    ASSERT_TRUE(node->GetIcon(logo, host.get()));
    EXPECT_EQ(logo->GetWidth(), 64);

    node->ResetPictures(4);
    // The next node has the same id. With the logo still stored, it would be shown instead of
    // fetching small.png.
    Records().settings->SetPicture(nullptr);
    node = Node("small.png");
    Load(*node, 1);
    // 40x30 already fits, so the stored bytes are exactly those served, without another encoding.
    EXPECT_EQ(StoredLogo(), ReadFile(www_ + "small.png"));

    node = Node({}, "wide.png");
    EXPECT_EQ(Load(*node, 3), 0);
    // The proportions are kept: 400x100 becomes 64x16, not 64x48. A scaled preview is stored as
    // JPEG although it came as PNG.
    EXPECT_EQ(Identify(StoredPreview()), "JPEG 64x16");
    QuellarPtr<ImageSurfaceInterface> preview;
    ASSERT_TRUE(node->GetPreviewImage(preview, host.get()));
    EXPECT_EQ(preview->GetHeight(), 16);
}

TEST_F(CataloguePicturesTest, AHugePictureIsRefusedBeforeDecodingAndTheStageAdvances)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    MakePicture("tiny.png", "16x16");
    // The checksum is valid and only 16x16 pixels of data exist, so the announced size is what is
    // put to the test: 20,000 by 20,000 is 400 million pixels, or 1.6 GB at four bytes each.
    std::ofstream(www_ + "huge.png", std::ios::binary)
        << WithAnnouncedSize(ReadFile(www_ + "tiny.png"), 20'000, 20'000);
    std::ofstream(www_ + "junk.png", std::ios::binary) << "not a picture at all";
    Serve();
    for (const char* name : { "huge.png", "junk.png" }) {
        auto node = Node(name);
        // Starts as if stage 0 were done, so that the step to 2 can be credited to stage 1.
        node->SetState(1);
        EXPECT_EQ(Load(*node, 1), 1) << name;
        EXPECT_EQ(StoredLogo(), "") << name;
        // A refused picture still completes its stage; otherwise the node would ask for the same
        // bad file again and again.
        EXPECT_EQ(node->GetState(), 2) << name;
    }
}

TEST_F(CataloguePicturesTest, StagesAdvanceTheStateAndResetsLowerIt)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    MakePicture("logo.png", "40x30");
    MakePicture("preview.png", "40x30", "blue");
    std::ofstream(www_ + "guide.xml") << GuideText();
    Serve();
    auto node = Node("logo.png", "preview.png", "guide.xml");
    std::vector<int32_t> states;
    for (int32_t stage = 0; stage <= 4; ++stage) {
        Load(*node, stage);
        states.push_back(node->GetState());
    }
    // Stage n leaves the state at n + 1, and the last one sets INT_MAX to say that no stage is
    // left.
    EXPECT_EQ(states, (std::vector<int32_t> { 1, 2, 3, 4, INT_MAX }));

    struct Case {
        uint32_t mask;
        int32_t state;
        bool logo, guide, preview;
    };
    // The rows run on one node and build on each other. Bit 1 drops the preview, 2 the guide and 4
    // the logo, and the state falls to the stage that loads the dropped item: 3, 2 and 1.
    const Case cases[] = {
        { 1, 3, true, true, false },
        { 2, 2, true, false, false },
        { 4, 1, false, false, false },
        // Nothing left to drop: the state stays.
        { 7, 1, false, false, false },
    };
    for (const Case& c : cases) {
        node->ResetPictures(c.mask);
        EXPECT_EQ(node->GetState(), c.state) << c.mask;
        QuellarPtr<ImageSurfaceInterface> preview;
        QuellarPtr<> guide;
        EXPECT_EQ(node->GetPreviewImage(preview, host.get()) != nullptr, c.preview) << c.mask;
        EXPECT_EQ(node->GetGuide(guide) != nullptr, c.guide) << c.mask;
    }
    QuellarPtr<ImageSurfaceInterface> icon;
    node->GetIcon(icon, host.get());
    EXPECT_FALSE(icon);
    // With its logo gone, the channel falls back to the host's stock picture 7.
    EXPECT_EQ(host->stockAsked().back(), 7);
}

TEST_F(CataloguePicturesTest, GuidesAreStoredWhenLongerThanSixteenBytesAndFetchedAgainOnceStale)
{
    // Replaces the clock before anything is loaded, so that the stored time and the later checks
    // use the same one.
    os::testing::ManualClock clock;
    std::ofstream(www_ + "guide.xml") << GuideText();
    std::ofstream(www_ + "short.xml") << "<channel/>";
    Serve();

    auto node = Node({}, {}, "guide.xml");
    EXPECT_EQ(Load(*node, 2), 0);
    QuellarPtr<> guide;
    EXPECT_TRUE(node->GetGuide(guide));
    EXPECT_EQ(RequestCount(), 1u);
    // Fresh in either direction: from the store without a request.
    for (const int64_t step : { 2'700'000, -5'400'000 }) {
        // The first step makes the guide 45 minutes old; the second goes back 90, which puts the
        // clock 45 minutes before the fetch. Both are within the limit, so a clock set back does
        // not by itself cause a download.
        clock.Advance(step);
        // Drops the guide from the node but not from the store, which makes the next load consult
        // the store.
        node->ResetPictures(2);
        Load(*node, 2);
        EXPECT_TRUE(node->GetGuide(guide));
        EXPECT_EQ(RequestCount(), 0u) << step;
    }
    // One more millisecond back makes the distance 2,700,001, just over the limit, and the guide
    // is fetched again.
    clock.Advance(-1);
    node->ResetPictures(2);
    Load(*node, 2);
    EXPECT_TRUE(node->GetGuide(guide));
    EXPECT_EQ(RequestCount(), 1u);

    // Clears the stored guide, which the next node would otherwise find under the shared id.
    Records().info->SetProgram(nullptr, 0);
    node = Node({}, {}, "short.xml");
    for (int i = 0; i < 2; ++i)
        Load(*node, 2);
    // "<channel/>" has 10 bytes, too few to be stored, so each of the two loads has to ask the
    // server.
    EXPECT_EQ(RequestCount(), 2u);
    QuellarPtr<DataBufferInterface> stored;
    int64_t time = 0;
    EXPECT_FALSE(Records().info->GetProgram(stored, &time));
}

// A guide of 10,000 half-hour programmes, as a service may send for half a year, from three hours
// before now: every day of it is there, today's among them.
TEST_F(CataloguePicturesTest, ALongGuideKeepsAllItsDays)
{
    // Half an hour in milliseconds.
    constexpr int64_t kStep = 1'800'000;
    // The integer division drops the part of the current half hour already gone; six steps are the
    // three hours.
    const int64_t start = os::WallClockNowMs() / kStep * kStep - 6 * kStep;
    {
        std::ofstream guide(www_ + "long.xml");
        guide << "<guide id=\"ch1\">\n";
        for (int64_t i = 0; i < 10'000; ++i)
            guide << "  <tvprogram start=\"" << start + i * kStep << "\" finish=\"" << start + (i + 1) * kStep
                  << "\" title=\"Programme " << i + 1 << "\"/>\n";
        guide << "</guide>\n";
    }
    Serve();
    auto node = Node({}, {}, "long.xml");
    Load(*node, 2);
    QuellarPtr<> guide;
    node->GetGuide(guide);
    const auto program = QueryAs<TVProgramInterface>(guide);
    ASSERT_TRUE(program);
    QuellarPtr<QuellarSmartArray> days;
    program->GetDays(days);
    ASSERT_TRUE(days);
    // 10,000 half hours are 5,000 hours, or 208 days and 8 hours. The exact number of calendar
    // days depends on where midnight falls, so only the lower bound is checked.
    EXPECT_GE(days->Count(), 208);
    int32_t entries = 0;
    for (int32_t i = 0; i < days->Count(); ++i) {
        QuellarPtr<> day;
        if (const auto found = QueryAs<TVProgramDayInterface>(days->GetAt(day, i)))
            entries += found->GetCount();
    }
    // The sum over the days shows that no programme is lost and none is counted in two days.
    EXPECT_EQ(entries, 10'000);
}

TEST_F(CataloguePicturesTest, AStoredPreviewOfALiveChannelIsFetchedAgainAtStageFourOnceOld)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    os::testing::ManualClock clock;
    MakePicture("preview.png", "40x30");
    Serve();
    for (const bool live : { true, false }) {
        auto node = Node({}, "preview.png", {}, live);
        Load(*node, 3);
        // Ages the stored preview to just over ten seconds.
        clock.Advance(10'001);
        Load(*node, 3);
        Load(*node, 4);
        // Stage 3 is content with the preview it has; stage 4 fetches it again if the channel is
        // live. That makes 2 requests, against 1 for a channel that is not live.
        EXPECT_EQ(RequestCount(), live ? 2u : 1u) << live;
        // Clears the stored preview, so the second round begins with a download too.
        Records().info->SetThumb(nullptr);
    }
}

TEST_F(CataloguePicturesTest, StoredLogosShowAtStageZeroWithoutARequest)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    MakePicture("logo.png", "40x30");
    Serve();
    // This node exists just to fill the store and is gone after the statement.
    Load(*Node("logo.png"), 1);
    EXPECT_EQ(RequestCount(), 1u);

    // A new node shares nothing with the first but the id, so its logo can come only from the
    // store.
    auto node = Node("logo.png");
    EXPECT_EQ(Load(*node, 0), 0);
    QuellarPtr<ImageSurfaceInterface> icon;
    ASSERT_TRUE(node->GetIcon(icon, host.get()));
    EXPECT_EQ(icon->GetWidth(), 40);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(CataloguePicturesTest, TheImagesOfTheModelsRecordsLoadOneAtATimeAndAreStored)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    MakePicture("side.png", "20x10");
    MakePicture("top.png", "40x30");
    std::ofstream(www_ + "huge.png", std::ios::binary)
        << WithAnnouncedSize(ReadFile(www_ + "side.png"), 20'000, 20'000);
    Serve();
    // Makes a bank of image records keyed by file name, together with plain pointers to them in
    // the order of the names. The bank holds the records, so it has to outlive the use of the
    // pointers.
    const auto records = [&](std::initializer_list<const char*> names) {
        auto bank = Create<BankInterface>();
        bank->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
        std::vector<UserImageRecord*> made;
        for (const char* name : names) {
            const std::string text(name);
            const auto key = MakeUString(std::u16string(text.begin(), text.end()));
            auto* record = new UserImageRecord(key, Url(name), Create<QuellarSmartArray>());
            bank->Set(key.get(), record);
            made.push_back(record);
        }
        return std::make_pair(bank, made);
    };
    const auto [bank, made] = records({ "huge.png", "side.png", "top.png" });
    auto node = Node({});
    node->SetExtraPictures(bank.get());

    // Stage 0 looks in the store alone: it finds nothing new, marks the records as tried there and
    // sends no request.
    EXPECT_EQ(Load(*node, 0), 1);
    EXPECT_EQ(node->GetState(), 1);
    EXPECT_EQ(RequestCount(), 0u);
    for (UserImageRecord* record : made)
        EXPECT_EQ(record->LoadState(), UserImageRecord::kStoredTried);

    // The huge one is refused and the walk goes on to the next.
    EXPECT_EQ(Load(*node, 1), 0);
    EXPECT_FALSE(made[0]->Picture());
    ASSERT_TRUE(made[1]->Picture());
    EXPECT_EQ(made[1]->Picture()->GetWidth(), 20);
    EXPECT_EQ(made[1]->LoadState(), UserImageRecord::kDownloaded);
    // One call stops after the first image it gets, so the third record is still empty and the
    // state stays at 1 for another round.
    EXPECT_FALSE(made[2]->Picture());
    EXPECT_EQ(node->GetState(), 1);

    EXPECT_EQ(Load(*node, 1), 0);
    ASSERT_TRUE(made[2]->Picture());
    EXPECT_EQ(made[2]->Picture()->GetHeight(), 30);
    // It takes one more call, which finds nothing left to load, to move the state to done.
    EXPECT_EQ(Load(*node, 1), 1);
    EXPECT_EQ(node->GetState(), ContentLocationTVBase::kPicturesDone);
    // Called to discard the requests so far, so that the count below covers the new node alone.
    RequestCount();

    // A new process finds the stored image at stage 0 without a request.
    const auto [again, fresh] = records({ "top.png" });
    node = Node({});
    node->SetExtraPictures(again.get());
    EXPECT_EQ(Load(*node, 0), 0);
    ASSERT_TRUE(fresh[0]->Picture());
    EXPECT_EQ(fresh[0]->Picture()->GetWidth(), 40);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(CataloguePicturesTest, APreviewFetchedAfterCancellingIsNotStored)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    MakePicture("preview.png", "40x30");
    // The delay holds the answer back, which leaves time to cancel while the download is under
    // way.
    Serve("3");
    auto node = Node({}, "preview.png");
    std::thread loader([&] { Load(*node, 3); });
    size_t seen = 0;
    // Waits until the request has reached the server. Cancelling earlier could stop the load
    // before it began, which would not test a picture that arrives late.
    for (int i = 0; i < 100 && seen == 0; ++i)
        seen = server_->Requests(100).size();
    EXPECT_EQ(seen, 1u);
    node->CancelLoadingFor(host.get());
    // The loader must have ended before the checks, since it uses the same node and could still
    // write to the store.
    loader.join();
    EXPECT_EQ(StoredPreview(), "");
    QuellarPtr<ImageSurfaceInterface> preview;
    EXPECT_FALSE(node->GetPreviewImage(preview, host.get()));
}

TEST_F(CataloguePicturesTest, ThumbnailsComposeTheLogoWithThePreviewOrAlone)
{
    // Makes a surface of one colour, with alpha in the top byte, so single pixels tell which
    // picture covers a spot.
    const auto picture = [](int32_t width, int32_t height, uint32_t colour) {
        auto image = Create<ImageSurfaceInterface>();
        EXPECT_EQ(image->Create(width, height, 0, nullptr, 0), 0);
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(image->GetScanline(y), width, colour);
        return image;
    };
    Serve();
    auto node = Node({});
    const auto logo = picture(60, 60, 0xFFFF0000);
    // The logo goes where stage 0 would put it: through the store.
    const auto png = [] {
        QuellarPtr<> made;
        // PNG loses nothing, so the colours can be compared exactly after the round trip through
        // the store.
        ProcessServices()->CreateInstanceByName(made, PictureEncoder::kId, "PNGPictureEncoder");
        return QueryAs<PictureEncoder>(made);
    }();
    QuellarPtr<PictureJob> encoded;
    Records().settings->SetPicture(png->Encode(encoded, logo.get()).get());
    Load(*node, 0);

    QuellarPtr<ImageSurfaceInterface> thumbnail;
    ASSERT_TRUE(node->GetThumbnail(thumbnail, host.get()));
    // The logo alone is centred on a transparent ground of 80x60. (80 - 60) / 2 = 10, so it covers
    // columns 10 to 69, and the pixels on either side of those edges are checked.
    EXPECT_EQ(thumbnail->GetWidth(), 80);
    EXPECT_EQ(thumbnail->GetHeight(), 60);
    EXPECT_EQ(thumbnail->GetScanline(0)[9] >> 24, 0u);
    EXPECT_EQ(thumbnail->GetScanline(0)[10], 0xFFFF0000u);
    EXPECT_EQ(thumbnail->GetScanline(59)[69], 0xFFFF0000u);
    EXPECT_EQ(thumbnail->GetScanline(59)[70] >> 24, 0u);

    node->SetPreviewImage(picture(160, 96, 0xFF0000FF).get(), 0);
    ASSERT_TRUE(node->GetThumbnail(thumbnail, host.get()));
    // 96 / 8 = 12 more on each side; the logo is (96 + 12) * 5 / 8 = 67 high and as wide.
    EXPECT_EQ(thumbnail->GetWidth(), 172);
    EXPECT_EQ(thumbnail->GetHeight(), 108);
    EXPECT_EQ(thumbnail->GetScanline(0)[0], 0xFF0000FFu);
    // The preview fills the upper left, columns 0 to 159 and rows 0 to 95, and the logo the lower
    // right corner. It starts at column 172 - 67 = 105 and row 108 - 67 = 41; the pixels just
    // before these, outside both pictures, stay transparent.
    EXPECT_EQ(thumbnail->GetScanline(107)[104] >> 24, 0u);
    EXPECT_EQ(thumbnail->GetScanline(107)[105], 0xFFFF0000u);
    EXPECT_EQ(thumbnail->GetScanline(41)[171], 0xFFFF0000u);
    EXPECT_EQ(thumbnail->GetScanline(40)[171] >> 24, 0u);
}

TEST_F(CataloguePicturesTest, IconsFallBackToTheHostsPictures)
{
    Serve();
    QuellarPtr<ImageSurfaceInterface> icon;
    auto node = Node({});
    node->GetIcon(icon, host.get());
    // A channel without a logo asks the host for stock picture 7.
    EXPECT_EQ(host->stockAsked(), (std::vector<int32_t> { 7 }));

    const std::string catalogue = R"(<channels><channel id="1"><name>A</name></channel></channels>)";
    const auto document = Document(catalogue);
    QuellarPtr<QuellarSmartArray> children;
    static_cast<ContentLocationTVBase*>(node.get())->ParseCatalog(children, document.get(), nullptr, true,
        host.get(), false);
    node->GetIcon(icon, host.get());
    // Once the node has parsed a catalogue of its own, it asks for picture 6 instead.
    EXPECT_EQ(host->stockAsked().back(), 6);

    service_->GetIcon(icon, host.get());
    // The service asks by name. The list has this one entry, so the node's earlier requests did
    // not go that way.
    EXPECT_EQ(host->namedAsked(), (std::vector<std::u16string> { u"file_tv_folder" }));
    uint8_t nothingNew = 0;
    // Called directly because the Load helper expects 0, while a service, which has no pictures to
    // load, returns 1.
    EXPECT_EQ(service_->LoadPictures(1, &nothingNew, host.get()), 1);
    EXPECT_EQ(nothingNew, 1);
}

} // namespace
