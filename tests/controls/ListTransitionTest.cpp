/*
 * Checks how a list works with an animator that shows the change from one picture of the list to
 * another. FakeAnimator is found through the style named cube, records the calls it gets and
 * returns answers set by the test. PrepareTransition takes a snapshot of the list and
 * StartTransition hands it over with a second picture, so they have to be called in that order.
 * While the animator says it is running, the list sends redraws and pixel moves to it and holds
 * back selection scrolling.
 */
#include "controls/ControlList.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "tests/controls/FrameFixture.h"
#include "tests/controls/TestList.h"
#include "ui/canvas/CanvasGeometry.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// The animator stand-in: it records what the list hands it and answers as a test chooses.
class FakeAnimator final
    : public MobileGlyphPosition
    , public TransitionInterface {
public:
    // The surfaces are kept as bare addresses for comparison and hold no reference, so they must
    // not be dereferenced later.
    struct Begin {
        ImageSurfaceInterface* first;
        ImageSurfaceInterface* second;
        Rect firstRect;
        Rect secondRect;
    };

    FakeAnimator()
        : TransitionInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == TransitionInterface::kId || id == AnimationInterface::kId)
            return static_cast<TransitionInterface*>(this);
        return MobileGlyphPosition::QueryInterface(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"cube"; }
    ResultCode Paint(CanvasInterface*, int32_t, int32_t, const Rect*) override
    {
        ++paints;
        return paintAnswer;
    }

    ResultCode Run(uint8_t) override { return 0; }
    ResultCode Finish(uint8_t) override { return 0; }
    ResultCode BeginTransition(ImageSurfaceInterface*, const Rect*, ImageSurfaceInterface* first, const Rect*,
        ImageSurfaceInterface* second, const Rect*, const Rect* firstRect, const Rect* secondRect, uint8_t) override
    {
        begins.push_back({first, second, *firstRect, *secondRect});
        return 0;
    }
    ResultCode StopTransition() override
    {
        ++stops;
        return 0;
    }
    int32_t DrawFrame(CanvasInterface* canvas, int32_t, int32_t, const Rect*, const Rect* rect) override
    {
        // Calls without a canvas or a rectangle leave no record, so frames holds only requests
        // that name an area.
        if (canvas && rect)
            frames.push_back(*rect);
        return 0;
    }
    ResultCode AddDirtyRect(const Rect* rect) override
    {
        if (rect)
            added.push_back(*rect);
        return 0;
    }
    Rect* TakeDirtyRect(Rect* out) override
    {
        *out = pending;
        // Taking the area also empties it, so a second call finds nothing left to redraw.
        pending = Rect{0, 0, 0, 0};
        return out;
    }
    int32_t QueryScroll(const Rect*, const Rect*) override
    {
        ++queries;
        // A fixed answer that ScrollPixels is expected to pass on.
        return 1;
    }
    QuellarPtr<ImageSurfaceInterface>& GetTargetPicture(QuellarPtr<ImageSurfaceInterface>& out) override
    {
        return out = target;
    }
    int32_t IsRunning() override { return running; }

    int32_t paints = 0;
    // Starts as 1, the answer by which a control reports that it did not paint.
    ResultCode paintAnswer = 1;
    std::vector<Begin> begins;
    int32_t stops = 0;
    std::vector<Rect> frames;
    std::vector<Rect> added;
    Rect pending{0, 0, 0, 0};
    int32_t queries = 0;
    QuellarPtr<ImageSurfaceInterface> target;
    int32_t running = 0;
};

class ListTransitionTest : public FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        animator = HeldControl<FakeAnimator>(new FakeAnimator);
        // Lets the attribute animator with the value cube resolve to this very object, so the test
        // can read its records.
        parser->styles[u"cube"] = QuellarPtr<ControlInterface>(animator.view());
    }
    void TearDown() override
    {
        // The list goes first, as it may still use the animator, and both go before the fixture
        // they were hosted in.
        list = {};
        animator = {};
        FrameFixture::TearDown();
    }

    void Load(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        list = MakeControl<TestList>();
        list->count = 100;
        ASSERT_EQ(list->LoadAttributes(Tag(attributes).get(), parser.get()), 0);
        list->SetContext(host->services.get(), 1);
        Attach(list, kPlace);
        host->services->Notify(2);
    }
    static QuellarPtr<ImageSurfaceInterface> Picture(int32_t width, int32_t height)
    {
        auto image = Create<ImageSurfaceInterface>();
        image->Create(width, height, 1, nullptr, 0);
        return image;
    }

    // Away from the origin on purpose: mixing up coordinates of the list and of its parent would
    // change the results. Its size is 100 by 200.
    static constexpr Rect kPlace{20, 30, 120, 230};
    HeldControl<TestList> list;
    HeldControl<FakeAnimator> animator;
};

TEST_F(ListTransitionTest, WithoutAnAnimatorOrASnapshotTheTransitionsAreRefused)
{
    Load({{u"vscroll", u"vbar"}});
    // The list has a bar but no animator, so both calls are refused with -1.
    EXPECT_EQ(list->PrepareTransition(0, 1), -1);
    EXPECT_EQ(list->StartTransition(1), -1);
    parent->RemoveAllChildren(0);
    Load({{u"vscroll", u"vbar"}, {u"animator", u"cube"}});
    EXPECT_EQ(list->StartTransition(1), -1) << "no snapshot yet";
    EXPECT_TRUE(animator->begins.empty());
}

TEST_F(ListTransitionTest, ThePictureLeavesTheAnimatorOutAndFramesTheRegions)
{
    Load({{u"vscroll", u"vbar"}, {u"animator", u"cube"}});
    EXPECT_EQ(list->PrepareTransition(0, 1), 0);
    // Preparing stops whatever transition was under way and takes the picture without painting the
    // animator into it.
    EXPECT_EQ(animator->stops, 1);
    EXPECT_EQ(animator->paints, 0);
    EXPECT_EQ(animator->frames, std::vector<Rect>{kPlace});
    const QuellarPtr<ImageSurfaceInterface>& picture = list->transitionSnapshot();
    ASSERT_TRUE(picture);
    // The picture has the size of the list and leaves out its place in the parent.
    EXPECT_EQ(picture->GetWidth(), 100);
    EXPECT_EQ(picture->GetHeight(), 200);

    // Mode 1 frames the current item's band too. Without a current item the band is one pixel
    // high: too low to show, it keeps its size at the list's corner; a band scrolled out of the
    // list falls back the same way.
    animator->frames.clear();
    EXPECT_EQ(list->PrepareTransition(1, 0), 0);
    EXPECT_EQ(animator->frames, (std::vector<Rect>{{20, 30, 110, 31}, kPlace}));
    EXPECT_EQ(list->transitionRect(), (Rect{20, 30, 110, 31}));
    list->SetCurrentIndex(0, 0, 0, 0);
    // Scrolled by 400, the band of item 0 moves from 30 to -370 and is framed there. For the
    // transition it falls back to the corner of the list with its height of 40, which gives 30 to
    // 70. Its right edge is 110 because of the bar.
    list->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(400).get());
    animator->frames.clear();
    EXPECT_EQ(list->PrepareTransition(1, 0), 0);
    EXPECT_EQ(animator->frames, (std::vector<Rect>{{20, -370, 110, -330}, kPlace}));
    EXPECT_EQ(list->transitionRect(), (Rect{20, 30, 110, 70}));
}

TEST_F(ListTransitionTest, StartHandsTheOldPictureFirstOrLastByDirectionAndUsesTheSnapshotUp)
{
    Load({{u"vscroll", u"vbar"}, {u"animator", u"cube"}});
    struct Case {
        int32_t direction;
        bool oldFirst;
    };
    // Direction 1 puts the old picture first and -1 puts it second; the other place gets a
    // different surface.
    for (const Case& c : {Case{1, true}, Case{-1, false}}) {
        ASSERT_EQ(list->PrepareTransition(0, 1), 0);
        // Only the address is kept, as StartTransition gives up the list's snapshot.
        ImageSurfaceInterface* old = list->transitionSnapshot().get();
        animator->begins.clear();
        EXPECT_EQ(list->StartTransition(c.direction), 0);
        ASSERT_EQ(animator->begins.size(), 1u);
        const FakeAnimator::Begin& begin = animator->begins[0];
        EXPECT_EQ(begin.first == old, c.oldFirst);
        EXPECT_EQ(begin.second == old, !c.oldFirst);
        EXPECT_NE(begin.first, begin.second);
        EXPECT_EQ(begin.firstRect, kPlace);
        EXPECT_EQ(begin.secondRect, list->transitionRect());
        EXPECT_FALSE(list->transitionSnapshot());
        // The snapshot is used up by a start, so each round has to prepare again, and a second
        // start is refused.
        EXPECT_EQ(list->StartTransition(c.direction), -1);
    }
}

TEST_F(ListTransitionTest, ARunningTransitionTakesTheInvalidationsAndPixelMovesAndHoldsSelectionScrolls)
{
    Load({{u"vscroll", u"vbar"}, {u"animator", u"cube"}});
    animator->running = 1;
    host->invalidated.clear();
    const Rect area{30, 40, 60, 80};
    // The area is collected by the animator and must not reach the host, which would repaint over
    // the running transition.
    list->InvalidateRect(list->content().get(), &area);
    EXPECT_EQ(animator->added, std::vector<Rect>{area});
    EXPECT_TRUE(host->invalidated.empty());

    const Point to{30, 20};
    // The animator is asked once, and its answer of 1 comes back as the result of the call.
    EXPECT_EQ(list->ScrollPixels(list->content().get(), &area, &to), 1);
    EXPECT_EQ(animator->queries, 1);

    list->SetCurrentIndex(20, 0, 1, 0);
    EXPECT_EQ(list->scrollY(), 0) << "selection waits for the transition";
    // The last argument overrides the wait: item 20 starts at 20 * 40 = 800.
    list->SetCurrentIndex(20, 0, 1, 1);
    EXPECT_EQ(list->scrollY(), 800) << "unless forced";

    // The live content goes into the animator's picture; the animator paints in the list's place.
    animator->pending = Rect{20, 30, 120, 80};
    animator->target = Picture(100, 200);
    // With 0 the animator reports that it painted, and the list's own Paint answers 0 in turn.
    animator->paintAnswer = 0;
    animator->frames.clear();
    const auto canvas = Create<CanvasInterface>();
    ASSERT_GE(canvas->AttachSurface(Picture(300, 400).get()), 0);
    EXPECT_EQ(list->Paint(canvas.get(), 0, 0, nullptr), 0);
    EXPECT_EQ(animator->frames, (std::vector<Rect>{{20, 30, 120, 80}}));
    EXPECT_EQ(animator->paints, 1);
    // Ends the pretended transition, so that the teardown meets an idle animator.
    animator->running = 0;
}

} // namespace
