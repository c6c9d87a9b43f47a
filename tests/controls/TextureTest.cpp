/*
 * Checks how texture controls place, tile, frame and clip a picture by painting them on a blanked
 * canvas and reading single pixels. Load gives the picture to the fake parser, loads the control
 * from attributes and sets its rectangle; Paint then clears the canvas and draws. Other tests
 * change properties after loading and watch the mode, the host's invalidations and a recording
 * listener. A second fixture covers scaling on a worker, changing the picture's pixels in place to
 * tell a result scaled earlier from the live picture.
 */
#include "controls/ControlTexture.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/value/BoxedValues.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/support/WorkerSettle.h"
#include "tests/ui/UiFixture.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::vector<std::pair<const char16_t*, const char16_t*>>;

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
// Paint resets the canvas to this value, so a pixel that still holds it was not touched by the
// texture.
constexpr uint32_t kBlank = 0;

// Remembers the pictures it was told about.
class RecordingListener final
    : public ObjectBase
    , public PictureChangeListenerInterface {
public:
    // Base classes are constructed in the order they are declared, so ObjectBase must stay first:
    // its reference block is handed to the listener interface here.
    RecordingListener()
        : PictureChangeListenerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == PictureChangeListenerInterface::kId ? this : nullptr;
    }
    // Only the pointer is stored, without a reference, so the entries serve for comparing
    // identities and not for use after the picture may be gone.
    void OnPictureChanged(InterfaceView* picture) override { pictures.push_back(picture); }

    std::vector<InterfaceView*> pictures;
};

class TextureTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        canvas = Create<CanvasInterface>();
        // The canvas is larger than the rectangles used below, which end at 110 at most, so tests
        // can also read pixels just outside them.
        ASSERT_EQ(canvas->Create(120, 120, 1, nullptr, 0), 0);
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
        texture = MakeControl<ControlTexture>();
    }
    void TearDown() override
    {
        // The derived asynchronous fixture drops the texture before it calls this, and a failed
        // set-up may never have made one, so the control can be empty here.
        if (texture)
            texture->SetHost(nullptr);
        texture = {};
        parser = nullptr;
        host = nullptr;
        canvas = nullptr;
        UiFixture::TearDown();
    }

    // An opaque picture of `fill` whose first row is `topRow`.
    static QuellarPtr<ImageSurfaceInterface> Picture(int32_t width, int32_t height, uint32_t fill, uint32_t topRow)
    {
        QuellarPtr<ImageSurfaceInterface> picture = Create<ImageSurfaceInterface>();
        picture->Create(width, height, 1, nullptr, 0);
        // A first row in another colour marks where each copy of the picture begins, which lets a
        // test find the tops of tiles.
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(picture->GetScanline(y), width, y == 0 ? topRow : fill);
        return picture;
    }
    // A frame picture: `border` outside the middle {3, 3, 7, 7}, `middle` inside.
    static QuellarPtr<ImageSurfaceInterface> Frame(uint32_t border, uint32_t middle)
    {
        auto picture = Picture(10, 10, border, border);
        // Four pixels from column 3 in rows 3 to 6 fill the middle, since the right and bottom
        // edges at 7 are exclusive. That leaves a border three pixels wide on every side.
        for (int32_t y = 3; y < 7; ++y)
            std::fill_n(picture->GetScanline(y) + 3, 4, middle);
        return picture;
    }
    ResultCode Load(ImageSurfaceInterface* picture, const Attributes& attributes, Rect rect)
    {
        // The parser's map holds the picture through a smart pointer. Many callers pass a
        // temporary whose own reference ends with the calling statement, yet the texture is
        // painted after that.
        parser->images[u"pic"] = QuellarPtr<>(picture);
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"texture").get());
        tag->SetAttribute(u"image", UText(u"pic").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        const ResultCode result = texture->LoadAttributes(tag.get(), parser.get());
        texture->SetRect(&rect, 0);
        return result;
    }
    void Paint()
    {
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            std::fill_n(canvas->GetScanline(y), canvas->GetWidth(), kBlank);
        ASSERT_EQ(texture->Paint(canvas.get(), 0, 0, nullptr), 0);
    }
    // Coordinates are not checked, so they must lie inside the 120 x 120 canvas.
    uint32_t Pixel(int32_t x, int32_t y) { return canvas->GetScanline(y)[x]; }
    // The view belongs to the control currently in the fixture. Fetch it again after a test has
    // replaced the texture.
    TexturePlacementInterface* Placement()
    {
        return static_cast<TexturePlacementInterface*>(texture->QueryInterface(TexturePlacementInterface::kId));
    }

    QuellarPtr<CanvasInterface> canvas;
    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    HeldControl<ControlTexture> texture;
};

TEST_F(TextureTest, PlacedSizesKeepOrIgnoreTheAspect)
{
    struct Case {
        Size box;
        Size picture;
        int32_t mode;
        Size placed;
        Size crop;
    };
    // The crop is the box measured in picture pixels: box x picture / placed on each axis. Fitting
    // 200 x 100 into 100 x 100 places it at 100 x 50, so the crop is 100 x 200 / 100 = 200 wide
    // and 100 x 100 / 50 = 200 high. Stretch covers the box and keeps the aspect, so its crop is
    // smaller than the picture. For an empty box, where that division has no result, the crop is
    // the picture's own size.
    const Case cases[] = {
        {{100, 100}, {200, 100}, ControlTexture::Fit, {100, 50}, {200, 200}},
        {{100, 100}, {200, 100}, ControlTexture::Stretch, {200, 100}, {100, 100}},
        {{100, 100}, {200, 100}, ControlTexture::Distort, {100, 100}, {200, 100}},
        {{100, 100}, {100, 200}, ControlTexture::Fit, {50, 100}, {200, 200}},
        // An empty picture takes the box and shows at least one pixel.
        {{100, 100}, {0, 0}, ControlTexture::Fit, {100, 100}, {1, 1}},
        {{100, 100}, {0, 50}, ControlTexture::Stretch, {100, 100}, {1, 50}},
        {{0, 0}, {20, 10}, ControlTexture::Fit, {0, 0}, {20, 10}},
    };
    TexturePlacementInterface* placement = Placement();
    ASSERT_NE(placement, nullptr);
    for (const Case& c : cases) {
        // Starting from -1 makes an output that was never written fail the comparison.
        Size placed {-1, -1};
        Size crop {-1, -1};
        placement->ComputePlacedSize(&placed, &c.box, &c.picture, c.mode, &crop);
        EXPECT_EQ(placed, c.placed) << c.mode << " " << c.picture.width << "x" << c.picture.height;
        EXPECT_EQ(crop, c.crop) << c.mode << " " << c.picture.width << "x" << c.picture.height;
    }
}

TEST_F(TextureTest, PlacedPicturesFollowTheirAlignmentAndStayInTheRectangle)
{
    // "valign" places a fitted picture horizontally, "halign" vertically.
    ASSERT_EQ(Load(Picture(50, 100, kRed, kRed).get(), {{u"mode", u"fit"}, {u"valign", u"1"}, {u"halign", u"-1"}},
                  {0, 0, 100, 100}),
        0);
    Paint();
    // The fitted picture is 50 wide in a box of 100, so all 50 spare columns end up on its left.
    // The uncovered half is also why the texture reports itself transparent below.
    EXPECT_EQ(Pixel(49, 0), kBlank);
    EXPECT_EQ(Pixel(50, 0), kRed);
    EXPECT_EQ(Pixel(99, 99), kRed);
    EXPECT_EQ(texture->IsTransparentIn(nullptr), 1);
    texture = MakeControl<ControlTexture>();
    ASSERT_EQ(Load(Picture(100, 50, kRed, kRed).get(), {{u"mode", u"fit"}, {u"valign", u"1"}, {u"halign", u"-1"}},
                  {0, 0, 100, 100}),
        0);
    Paint();
    EXPECT_EQ(Pixel(0, 0), kRed);
    EXPECT_EQ(Pixel(99, 49), kRed);
    EXPECT_EQ(Pixel(0, 50), kBlank);

    // Stretched 200x100 over a 100x100 box: centred and clipped to it.
    texture = MakeControl<ControlTexture>();
    // The placed picture is 100 pixels wider than the box, so centring cuts 50 from each side. The
    // pixels just outside the box must stay blank.
    ASSERT_EQ(Load(Picture(200, 100, kRed, kRed).get(), {{u"mode", u"stretch"}}, {10, 10, 110, 110}), 0);
    Paint();
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(Pixel(109, 109), kRed);
    EXPECT_EQ(Pixel(9, 10), kBlank);
    EXPECT_EQ(Pixel(110, 10), kBlank);
    EXPECT_EQ(Pixel(10, 110), kBlank);
}

TEST_F(TextureTest, BottomAlignedTilesEndAtTheBottomEdge)
{
    // Rows of 8 over a height of 26: full rows start at 2, 10 and 18 below the top.
    ASSERT_EQ(Load(Picture(4, 8, kRed, kBlue).get(), {{u"valign", u"1"}}, {0, 10, 20, 36}), 0);
    EXPECT_EQ(texture->valign(), 1);
    EXPECT_EQ(texture->halign(), -1);
    Paint();
    std::vector<int32_t> tileTops;
    for (int32_t y = 0; y < 40; ++y) {
        if (Pixel(0, y) == kBlue)
            tileTops.push_back(y);
    }
    // These are canvas rows, so the rectangle's top of 10 is added to the starts 2, 10 and 18. The
    // two rows above the first full tile show the end of a cut one, whose blue first row is
    // missing, so row 10 is red.
    EXPECT_EQ(tileTops, (std::vector<int32_t> {12, 20, 28}));
    EXPECT_EQ(Pixel(0, 10), kRed);
    EXPECT_EQ(Pixel(0, 35), kRed);
    EXPECT_EQ(Pixel(0, 36), kBlank);
}

TEST_F(TextureTest, NinePatchFramesRepeatInCellsOfThePreferredSize)
{
    // Without a preferred size the cells are the picture's size: two frames side by side.
    ASSERT_EQ(Load(Frame(kRed, kGreen).get(), {{u"center", u"3,3,4,4"}}, {0, 0, 20, 10}), 0);
    EXPECT_EQ(texture->GetMode(), ControlTexture::Center);
    EXPECT_EQ(texture->center(), (Rect {3, 3, 7, 7}));
    Paint();
    EXPECT_EQ(Pixel(5, 5), kGreen);
    EXPECT_EQ(Pixel(10, 5), kRed);
    EXPECT_EQ(Pixel(15, 5), kGreen);
    EXPECT_EQ(Pixel(20, 5), kBlank);

    // A preferred size of the whole rectangle: one frame, its middle stretched.
    texture = MakeControl<ControlTexture>();
    // The fake parser looks sizes up by their text, so the size has to be registered before the
    // load. Borders keep their 3 pixels, leaving 20 - 6 = 14 columns, 3 to 16, for the middle;
    // column 17 is border again.
    parser->sizes[u"20x10"] = Size {20, 10};
    ASSERT_EQ(Load(Frame(kRed, kGreen).get(), {{u"center", u"3,3,4,4"}, {u"prefSize", u"20x10"}}, {0, 0, 20, 10}), 0);
    Paint();
    for (int32_t x : {3, 10, 16})
        EXPECT_EQ(Pixel(x, 5), kGreen) << x;
    EXPECT_EQ(Pixel(17, 5), kRed);

    // "!center" leaves the middle alone, yet the frame still counts as opaque.
    texture = MakeControl<ControlTexture>();
    ASSERT_EQ(Load(Frame(kRed, kGreen).get(), {{u"center", u"3,3,4,4"}, {u"flags", u"!center"}}, {0, 0, 10, 10}), 0);
    // The "!" form sets every flag bit except the named one.
    EXPECT_EQ(texture->flags(), ~ControlTexture::MiddleBand);
    Paint();
    EXPECT_EQ(Pixel(5, 5), kBlank);
    EXPECT_EQ(Pixel(1, 5), kRed);
    texture->UpdateVisibleRect();
    const Rect inside {2, 2, 8, 8};
    EXPECT_EQ(texture->IsTransparentIn(&inside), 0);

    texture = MakeControl<ControlTexture>();
    // A malformed centre fails the load instead of falling back to a default.
    EXPECT_EQ(Load(Frame(kRed, kGreen).get(), {{u"center", u"3,x"}}, {0, 0, 10, 10}), -1);
}

TEST_F(TextureTest, ModeAndFlagPropertiesWaitForTheNextPaint)
{
    ASSERT_EQ(Load(Picture(4, 4, kRed, kRed).get(), {{u"mode", u"Fit"}, {u"property", u"t"}}, {0, 0, 40, 40}), 0);
    // The capital letter keeps "Fit" from matching, and an unmatched mode becomes Tile.
    EXPECT_EQ(texture->GetMode(), ControlTexture::Tile) << "texts compare exactly";
    EXPECT_EQ(texture->valign(), -1);
    texture->SetHost(host.get());
    QuellarPtr<QuellarSmartArray> watched;
    texture->GetWatchedProperties(watched);
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->Count(), 3);

    host->invalidated.clear();
    // Here -1 does not mean the value was refused: the mode has changed, as the next line shows,
    // and the host was simply not asked to repaint.
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.mode").get(), UText(u"distort").get()), -1);
    EXPECT_EQ(texture->GetMode(), ControlTexture::Distort);
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.mode").get(), UText(u"sideways").get()), -1);
    // An unknown mode text resets the mode to Tile and does not keep the previous Distort.
    EXPECT_EQ(texture->GetMode(), ControlTexture::Tile);
    QuellarPtr<QuellarInt> number = Create<QuellarInt>();
    number->Set(3);
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.flags").get(), number.get()), -1);
    EXPECT_EQ(texture->flags(), 3);
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.flags").get(), UText(u"7").get()), -1);
    EXPECT_EQ(texture->flags(), 3) << "a value of the wrong kind is ignored";
    EXPECT_TRUE(host->invalidated.empty());
}

TEST_F(TextureTest, AListenerHearsOfNewPicturesAndClonesKeepThePlacement)
{
    const auto first = Picture(4, 4, kRed, kRed);
    ASSERT_EQ(Load(first.get(), {{u"mode", u"normal"}, {u"property", u"t"}, {u"halign", u"1"}}, {0, 0, 40, 40}), 0);
    EXPECT_EQ(texture->halign(), 1);
    // An alignment left out is 0 in this mode, while the tiled textures above report -1 for
    // theirs.
    EXPECT_EQ(texture->valign(), 0);
    auto listener = QuellarPtr<RecordingListener>(new RecordingListener);
    // The listener is attached after the load, so the first picture is not among those it records.
    Placement()->SetPictureListener(listener.get());
    QuellarPtr<> held;
    EXPECT_EQ(Placement()->GetImage(held).get(), static_cast<InterfaceView*>(first.get()));

    const auto second = Picture(4, 4, kBlue, kBlue);
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.image").get(), second.get()), 0);
    // Setting the same picture again still answers 0 but must not notify, and neither must the
    // mode change that follows. That is why one entry is expected.
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.image").get(), second.get()), 0);
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.mode").get(), UText(u"normal").get()), -1);
    ASSERT_EQ(listener->pictures.size(), 1u);
    EXPECT_EQ(listener->pictures[0], static_cast<InterfaceView*>(second.get()));

    // "normal" draws like a bitmap, without the alignment.
    Paint();
    EXPECT_EQ(Pixel(0, 0), kBlue);
    // The picture is 4 pixels wide and stays at the rectangle's left edge. The content rectangle
    // below likewise has the picture's size, not the 40 x 40 of the control.
    EXPECT_EQ(Pixel(4, 0), kBlank);
    Rect content;
    EXPECT_EQ(*texture->GetContentRect(&content), (Rect {0, 0, 4, 4}));

    QuellarPtr<ControlInterface> copy;
    texture->Clone(copy);
    ASSERT_TRUE(copy);
    auto* cloned = static_cast<ControlTexture*>(copy.get());
    EXPECT_EQ(cloned->GetMode(), ControlTexture::Normal);
    EXPECT_EQ(cloned->halign(), 1);
    EXPECT_EQ(std::u16string(copy->GetTag()), u"texture");
}

} // namespace

namespace {

class AsyncTextureTest : public TextureTest {
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        // The fixture keeps its own reference so that tests can change the pixels of the very
        // object the texture shows. Fitted into 100 x 100, the picture becomes 100 x 50 and is
        // centred, covering rows 25 to 74.
        picture = Picture(200, 100, kRed, kRed);
        ASSERT_EQ(Load(picture.get(), {{u"mode", u"fit"}, {u"async", u"true"}, {u"property", u"t"}}, {0, 0, 100, 100}),
            0);
        EXPECT_EQ(texture->async(), 1);
    }
    void TearDown() override
    {
        // The texture goes before the picture it draws from. The base class then finds no texture
        // and skips detaching a host, so a test here that attaches one must detach it itself.
        texture = {};
        picture = nullptr;
        TextureTest::TearDown();
    }
    // Returns once the worker has served every request made so far.
    void Settle()
    {
        // A worker exists only after a paint, so call Paint first. The assertion also keeps the
        // next line from dereferencing null.
        ASSERT_NE(texture->worker(), nullptr);
        SettleWorker(*texture->worker());
    }
    // The object stays the same while its pixels change. After this, blue on the canvas means the
    // live pixels were used, and red means a result scaled before the change.
    void Recolour(uint32_t colour)
    {
        for (int32_t y = 0; y < picture->GetHeight(); ++y)
            std::fill_n(picture->GetScanline(y), picture->GetWidth(), colour);
    }

    QuellarPtr<ImageSurfaceInterface> picture;
};

TEST_F(AsyncTextureTest, AfterTheWorkersPassThePreScaledPictureIsDrawn)
{
    // Loading alone starts no worker, even with "async" set; the first paint does.
    EXPECT_EQ(texture->worker(), nullptr);
    Paint();
    EXPECT_EQ(Pixel(0, 25), kRed) << "the held picture until the worker is done";
    EXPECT_EQ(Pixel(0, 24), kBlank);
    ASSERT_NE(texture->worker(), nullptr);
    EXPECT_EQ(texture->worker()->GetPriority(), 1);
    Settle();
    // The same picture object asks for nothing new: the result made from its old pixels shows.
    Recolour(kBlue);
    Paint();
    EXPECT_EQ(Pixel(0, 25), kRed);
    EXPECT_EQ(Pixel(99, 74), kRed);
    EXPECT_EQ(Pixel(0, 75), kBlank);
}

TEST_F(AsyncTextureTest, AResultForAnOlderGenerationIsNeverDrawn)
{
    Paint();
    Settle();
    // Taking the picture away and setting the same object again makes the earlier red result
    // outdated, although the pointer ends up unchanged.
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.image").get(), nullptr), 0);
    Paint();
    EXPECT_EQ(texture->OnPropertyChanged(UText(u"t.image").get(), picture.get()), 0);
    // The live pixels turn blue before the paint, so red could come only from the outdated result.
    Recolour(kBlue);
    Paint();
    EXPECT_EQ(Pixel(0, 25), kBlue);
}

TEST_F(AsyncTextureTest, ReleasingTheWorkerEndsItAndTheNextPaintStartsAnother)
{
    Paint();
    texture->Notify(4);
    // The texture gives up its worker at once, and the notification that follows does not need
    // one. The next paint has to create a new worker, and red after the recolouring shows that a
    // scaled result is drawn again.
    EXPECT_EQ(texture->worker(), nullptr);
    texture->Notify(7);
    Paint();
    ASSERT_NE(texture->worker(), nullptr);
    Settle();
    Recolour(kBlue);
    Paint();
    EXPECT_EQ(Pixel(0, 25), kRed);
}

} // namespace
