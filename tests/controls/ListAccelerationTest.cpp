/*
 * Checks when a list shows its rows through layers, whose layer manager it uses and who gets that
 * manager back. Load makes and attaches a list, Show puts it into the layout or takes it out, and
 * a recording manager counts the layers made and removed on the way. The manager comes either from
 * the display accelerator of a plug-in module or from a source that the test sets on the list. The
 * accelerator's state is static and shared by the tests, so SetUp and TearDown reset it.
 */
#include "controls/ControlList.h"
#include "controls/ControlTranslator.h"
#include "tests/controls/FrameFixture.h"
#include "tests/controls/TestList.h"
#include "tests/support/RecordingLayers.h"
#include "tests/support/TestModule.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

// A test list whose rows a layer manager can show: a plug-in module provides the display
// accelerator, which hands out the test's manager.
class ListAccelerationTest : public FrameFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FrameFixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        // The module creates the accelerator itself, so a test can reach it only through its
        // static members.
        module->Add(DisplayAcceleratorInterface::kId, &MakeObject<TestDisplayAccelerator>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    void SetUp() override
    {
        FrameFixture::SetUp();
        TestDisplayAccelerator::manager = manager.get();
        TestDisplayAccelerator::handedBack.clear();
    }
    void TearDown() override
    {
        // Tests that destroy their list themselves leave the handle empty, and Show would go
        // through it. A list that is still there leaves the layout first, so its layers go before
        // the manager is withdrawn.
        if (list) {
            Show(1, 1);
            list = {};
        }
        TestDisplayAccelerator::manager = nullptr;
        FrameFixture::TearDown();
    }

    void Load(Attributes attributes, int32_t count = 100)
    {
        list = MakeControl<TestList>();
        // The item count is in place before the list is attached and the layout notification makes
        // it build rows. The list is not shown yet: tests call Show themselves, after any changes
        // to the accelerator.
        list->count = count;
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(list->LoadAttributes(Tag(attributes).get(), parser.get()), 0);
        list->SetContext(host->services.get(), 1);
        Attach(list, {0, 0, 100, 200});
        host->services->Notify(2);
    }
    // Layout flag 0 shows the list, anything else takes it out of the layout.
    void Show(uint8_t flag, int32_t all) { list->SetLayoutFlag(list->host().get(), flag, all); }
    bool Subscribed(int32_t id)
    {
        // CheckSubscription answers 0 for an existing subscription.
        return host->services->CheckSubscription(list->notifyView(), id) == 0;
    }
    static int32_t RowAccelerated(const QuellarPtr<ControlInterface>& row)
    {
        // Answers -1 for a row that is no panel, which differs from both accelerated and not
        // accelerated. The cast relies on the rows of these tests being translators.
        auto* panel = static_cast<ControlTranslator*>(QueryAs<PanelInterface>(row.get()).get());
        return panel ? panel->accelerated() : -1;
    }
    // Both records only grow, so remaking three layers raises made and removed by three each and
    // leaves this count as it was.
    size_t LiveLayers() const { return manager->made.size() - manager->removed.size(); }

    // Held by the fixture for the whole test, because the accelerator is given only a plain
    // pointer.
    const QuellarPtr<RecordingLayerManager> manager{new RecordingLayerManager};
    HeldControl<TestList> list;
};

TEST_F(ListAccelerationTest, AnAcceleratedListShowsEachRowThroughALayerOfTheAcceleratorsManager)
{
    Load({{u"accelerated", u"true"}});
    ASSERT_TRUE(list->accelerated());
    Show(0, 1);
    EXPECT_EQ(list->acceleratorObject().get(), static_cast<LayerManagerInterface*>(manager.get()));
    EXPECT_EQ(manager->area, (Rect{0, 0, 100, 200}));
    // The list has 100 items, but only the five rows that it has built get a layer.
    ASSERT_EQ(list->rows().size(), 5u);
    for (const auto& entry : list->rows())
        EXPECT_EQ(RowAccelerated(entry.row), 1);
    EXPECT_EQ(LiveLayers(), 5u);
    EXPECT_TRUE(Subscribed(3));

    // A row's change stays in its layer: nothing is repainted under it.
    host->invalidated.clear();
    // Row 0 now draws into its own layer, so the host must not hear of the change.
    list->ButtonOf(0)->Invalidate();
    EXPECT_TRUE(host->invalidated.empty());

    const Rect moved{0, 20, 100, 220};
    list->SetRect(&moved, 0);
    EXPECT_EQ(manager->area, moved);

    // Notification 3: the display changed; the rows are laid out again and remade at the next
    // layout notification, each with a new layer.
    const size_t made = manager->made.size();
    host->services->Notify(3);
    host->services->Notify(2);
    EXPECT_EQ(list->rows().size(), 5u);
    // The live count alone would also fit five untouched layers; the higher total proves that new
    // ones were made.
    EXPECT_GT(manager->made.size(), made);
    EXPECT_EQ(LiveLayers(), 5u);

    Show(1, 1);
    EXPECT_FALSE(Subscribed(3));
    EXPECT_EQ(LiveLayers(), 0u);
}

TEST_F(ListAccelerationTest, InvalidatingTheListRemakesEveryRowsLayer)
{
    Load({{u"accelerated", u"true"}}, 3);
    Show(0, 1);
    ASSERT_EQ(LiveLayers(), 3u);
    const size_t made = manager->made.size();
    list->Invalidate();
    // No notification is needed here: the layers are replaced within the call, three made and
    // three old ones removed.
    EXPECT_EQ(manager->made.size(), made + 3);
    EXPECT_EQ(LiveLayers(), 3u);
}

TEST_F(ListAccelerationTest, ADestroyedListHandsTheManagerItTookBackToTheAccelerator)
{
    Load({{u"accelerated", u"true"}}, 3);
    Show(0, 1);
    Show(1, 1);
    // The parent and the host let go first, so that clearing the handle really ends the list. The
    // manager must then appear in handedBack exactly once.
    parent->RemoveChild(list.view(), 0);
    list->SetHost(nullptr);
    list = {};
    EXPECT_EQ(TestDisplayAccelerator::handedBack,
        (std::vector<LayerManagerInterface*>{static_cast<LayerManagerInterface*>(manager.get())}));
}

TEST_F(ListAccelerationTest, ASourceLendsItsManagerWhichTheListNeitherMovesNorHandsBack)
{
    Load({}, 3);
    ASSERT_FALSE(list->accelerated());
    const auto lent = QuellarPtr<RecordingLayerManager>(new RecordingLayerManager);
    const auto next = QuellarPtr<CountingAccelerated>(new CountingAccelerated);
    // Setting a source is enough to make the list accelerated, although its tag did not ask for
    // it. The accelerator's own manager then makes no layer at all.
    list->acceleratorView()->SetAcceleratorSource(static_cast<LayerManagerInterface*>(lent.get()));
    list->acceleratorView()->SetAcceleratorListener(next.get());
    EXPECT_TRUE(list->accelerated());
    Show(0, 1);
    EXPECT_EQ(lent->made.size(), 3u);
    EXPECT_TRUE(manager->made.empty());
    const Rect moved{0, 20, 100, 220};
    list->SetRect(&moved, 0);
    EXPECT_EQ(lent->area, (Rect{0, 0, 300, 200})) << "the source's area is not the list's";

    // The list passes the rebuild on to the listener behind it, once for each call.
    list->acceleratorView()->RebuildAccelerated(0);
    EXPECT_EQ(next->rebuilds, 1);

    Show(1, 1);
    // The list is already out of the layout, so its layers are gone from the lent manager by the
    // time the source is taken away.
    list->acceleratorView()->SetAcceleratorSource(nullptr);
    EXPECT_FALSE(list->accelerated());
    EXPECT_EQ(lent->removed.size(), lent->made.size());
    parent->RemoveChild(list.view(), 0);
    list->SetHost(nullptr);
    // Destroyed here and not in TearDown, because the last check is about what its destruction
    // hands back.
    list = {};
    EXPECT_TRUE(TestDisplayAccelerator::handedBack.empty());
}

} // namespace
