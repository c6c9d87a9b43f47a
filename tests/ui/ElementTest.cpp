/*
 * Exercises a single control element outside any container: placement from anchors, visibility,
 * loading from skin attributes, subscriptions that follow its name, repainting after moves,
 * cloning and interface lookup. A recording host takes the place of a parent, and tests that need
 * one attach it themselves. The element's hooks and the host's lists record each effect, so tests
 * clear them before the step they want to measure.
 */
#include "services/xml/XMLInterfaces.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

class ElementTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        element = MakeControl<TestElement>();
        host = QuellarPtr<TestRootHost>(new TestRootHost);
    }

    void TearDown() override
    {
        // The element is dropped before the host it may still be attached to.
        element = {};
        host = nullptr;
        UiFixture::TearDown();
    }

    // A skin element with the given attributes.
    static QuellarPtr<XMLTagInterface> Tag(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        // The tag is made through the XML service's own interface, so LoadGeometry and
        // LoadAttributes read it as they would a parsed skin element.
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"test").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        return tag;
    }

    HeldControl<TestElement> element;
    QuellarPtr<TestRootHost> host;
};

TEST_F(ElementTest, AnchorsPlaceTheRectangleInsideTheParent)
{
    const Rect parent{10, 20, 110, 220};
    Rect out;
    // A new element has anchors that span its parent, so it takes over the parent's rectangle.
    EXPECT_EQ(*element->CalcRect(&out, &parent), (Rect{10, 20, 110, 220}));
    // The parent is 100 by 200 at (10, 20): left is 10 + 5 + 50 = 65, top is 20 + 5 = 25, right is
    // 10 + 100 = 110 and bottom is 20 + 100 = 120.
    element->SetAnchors({5, 5, 128, 0}, {0, 0, 256, 128});
    EXPECT_EQ(*element->CalcRect(&out, &parent), (Rect{65, 25, 110, 120}));

    // Fractions of negative spans are floored, not truncated.
    element->SetAnchors({0, 0, 128, 0}, {0, 0, 128, 0});
    const Rect wide{0, 0, 5, 0};
    const Rect reversed{0, 0, -5, 0};
    // Half of 5 is 2.5 and gives 2; half of -5 is -2.5 and gives -3. Plain integer division would
    // give -2 for the second.
    EXPECT_EQ(element->CalcRect(&out, &wide)->left, 2);
    EXPECT_EQ(element->CalcRect(&out, &reversed)->left, -3);
}

TEST_F(ElementTest, SetRectTellsResizedOrMovedOnlyOnChange)
{
    const Rect first{0, 0, 10, 10};
    element->SetRect(&first, 0);
    // The first rectangle counts as a resize from empty, so that record is cleared before the
    // unchanged call is measured.
    element->resized.clear();
    element->SetRect(&first, 0);
    EXPECT_TRUE(element->resized.empty());
    EXPECT_TRUE(element->moved.empty());
    const Rect bigger{0, 0, 20, 10};
    element->SetRect(&bigger, 0);
    EXPECT_EQ(element->resized.size(), 1u);
    EXPECT_TRUE(element->moved.empty());
    // The size is still 20 by 10 and only the origin differs, so this is a move, not a resize. The
    // hook receives the rectangle held before the change as the second of its pair.
    const Rect shifted{5, 5, 25, 15};
    element->SetRect(&shifted, 0);
    EXPECT_EQ(element->resized.size(), 1u);
    ASSERT_EQ(element->moved.size(), 1u);
    EXPECT_EQ(element->moved[0].second, bigger);
    EXPECT_EQ(element->visibleRect(), shifted);
}

TEST_F(ElementTest, HidingEmptiesTheVisibleRectangleWithoutRepainting)
{
    element->SetHost(host.get());
    const Rect r{1, 2, 30, 40};
    element->SetRect(&r, 0);
    EXPECT_EQ(element->Show(0), 0);
    // The second call changes nothing and says so with 1, while a real change answers 0.
    EXPECT_EQ(element->Show(0), 1);
    EXPECT_EQ(element->visibleRect(), (Rect{0, 0, 0, 0}));
    EXPECT_TRUE(host->invalidated.empty());
    EXPECT_EQ(element->Show(1), 0);
    EXPECT_EQ(element->visibleRect(), r);
    const Rect outside{100, 100, 110, 110};
    // The qualified name calls the base version directly instead of the test class's own. An area
    // outside the element is answered with 1, and a null area means no restriction.
    EXPECT_EQ(element->MobileGlyphPosition::Paint(nullptr, 0, 0, &outside), 1);
    EXPECT_EQ(element->MobileGlyphPosition::Paint(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(element->SetLocalProperty(nullptr, nullptr, nullptr), -2);
}

TEST_F(ElementTest, GeometryAttributesChooseTheAnchors)
{
    const QuellarPtr<FakeSkinParser> parser(new FakeSkinParser);
    // The parser answers from these tables: a size is width and height, a position is two offsets
    // followed by two fractions in 256ths. The cases subtract or add the 40 by 20 size to get the
    // opposite corner: bottom-right {-5, -6} gives top-left {-45, -26}, and top-right {-1, 2}
    // gives x from -41 to -1 and y from 2 to 22.
    parser->sizes[u"40x20"] = {40, 20};
    parser->positions[u"br"] = {-5, -6, 256, 256};
    parser->positions[u"tr"] = {-1, 2, 256, 0};
    parser->positions[u"bl"] = {3, -4, 0, 256};
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes;
        ControlAnchor topLeft;
        ControlAnchor bottomRight;
    } cases[] = {
        {"bottom-right alone", {{u"prefSize", u"40x20"}, {u"bottomright", u"br"}}, {-45, -26, 256, 256},
            {-5, -6, 256, 256}},
        {"top-right with bottom-left", {{u"prefSize", u"40x20"}, {u"topright", u"tr"}, {u"bottomleft", u"bl"}},
            {3, -24, 0, 256}, {43, -4, 0, 256}},
        {"top-right alone", {{u"prefSize", u"40x20"}, {u"topright", u"tr"}}, {-41, 2, 256, 0}, {-1, 22, 256, 0}},
        {"parent", {{u"position", u"parent"}}, {0, 0, 0, 0}, {0, 0, 256, 256}},
    };
    for (const Case& c : cases) {
        // The odd anchors are set afresh for each case, so a result left over from the previous
        // one cannot pass for a new one.
        element->SetAnchors({9, 9, 9, 9}, {9, 9, 9, 9});
        EXPECT_EQ(element->LoadGeometry(Tag(c.attributes).get(), parser.get()), 0) << c.what;
        EXPECT_EQ(element->topLeft(), c.topLeft) << c.what;
        EXPECT_EQ(element->bottomRight(), c.bottomRight) << c.what;
    }
    EXPECT_TRUE(parser->errors.empty());

    element->SetAnchors({9, 9, 9, 9}, {9, 9, 9, 9});
    // The tables have no entry for "center" and no corner is given, so the call fails with one
    // reported error. The anchors must still be the 9s set above: a failure leaves no half-made
    // placement.
    EXPECT_LT(element->LoadGeometry(Tag({{u"position", u"center"}}).get(), parser.get()), 0);
    EXPECT_EQ(parser->errors, (std::vector<std::u16string>{u"Can't determine geometry"}));
    EXPECT_EQ(element->topLeft(), (ControlAnchor{9, 9, 9, 9}));
    EXPECT_EQ(element->bottomRight(), (ControlAnchor{9, 9, 9, 9}));
}

TEST_F(ElementTest, AttributesGiveTheNameAndStopAfterABadSize)
{
    const QuellarPtr<FakeSkinParser> parser(new FakeSkinParser);
    EXPECT_EQ(element->LoadAttributes(Tag({{u"property", u"play"}}).get(), parser.get()), 0);
    ASSERT_TRUE(element->name());
    EXPECT_EQ(TestRootHost::Text(element->name().get()), u"play");
    const int32_t changes = element->nameChanges;
    // The size is read before the name, so the unknown "huge" ends loading and "other" is not
    // applied. The name-change hook has nevertheless run once more when the call returns.
    EXPECT_LT(element->LoadAttributes(Tag({{u"prefSize", u"huge"}, {u"property", u"other"}}).get(), parser.get()), 0);
    EXPECT_EQ(TestRootHost::Text(element->name().get()), u"play");
    EXPECT_EQ(element->nameChanges, changes + 1);
}

TEST_F(ElementTest, RenamingSwapsTheWatchedSubscriptions)
{
    element->watchSuffixes = {u".click", u".state"};
    element->SetName(UText(u"old").get());
    element->SetHost(host.get());
    EXPECT_EQ(host->subscribeCalls, (std::vector<std::u16string>{u"old.click", u"old.state"}));
    // Cleared so that the rename is measured alone; the unsubscribe list is not cleared, which is
    // why it reaches 4 at the end: two old names and then two new ones.
    host->subscribeCalls.clear();
    element->lastWatchedCount = 0;
    element->SetName(UText(u"new").get());
    EXPECT_EQ(host->unsubscribeCalls, (std::vector<std::u16string>{u"old.click", u"old.state"}));
    EXPECT_EQ(host->subscribeCalls, (std::vector<std::u16string>{u"new.click", u"new.state"}));
    // The order is: unsubscribe the old names, run the name-change hook, subscribe the new names.
    // The hook sees a count of 0, so it must not count on the new subscriptions being there yet.
    EXPECT_EQ(element->subscribedAtNameChange, 0) << "the name changes before the new names are subscribed";
    element->SetHost(nullptr);
    EXPECT_EQ(host->unsubscribeCalls.size(), 4u);
}

TEST_F(ElementTest, MoveToRepaintsOnlyWhatTheMoveUncovers)
{
    element->SetHost(host.get());
    const Rect g{0, 0, 100, 100};
    const Rect clip{-50, -50, 200, 200};
    element->MoveTo(&g, -10, 0, &clip);
    ASSERT_EQ(host->scrolled.size(), 1u);
    EXPECT_EQ(host->scrolled[0].source, g);
    // Moving 10 to the left puts the pixels at {-10, 0, 90, 100}. The host moves them, so the
    // strip from 90 to 100 on the right is all that needs painting.
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{90, 0, 100, 100}}));

    host->invalidated.clear();
    host->scrollAnswer = 1;
    const Rect narrow{-5, -50, 200, 200};
    element->MoveTo(&g, -10, 0, &narrow);
    // When the host answers 1 the pixels were not moved, so the old area and the new one are both
    // repainted. The new one is cut by the clip, from a left edge of -10 to -5.
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{0, 0, 100, 100}, {-5, 0, 90, 100}}));

    // A diagonal move between overlapping rectangles never asks to move pixels.
    host->invalidated.clear();
    host->scrolled.clear();
    element->MoveTo(&g, 10, 10, &clip);
    EXPECT_TRUE(host->scrolled.empty());
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{0, 0, 100, 100}, {10, 10, 110, 110}}));
    element->SetHost(nullptr);
}

TEST_F(ElementTest, OwnPropertiesAreTheNameFollowedByTheSuffix)
{
    const auto name = UText(u"play.click");
    // The match must be exact: "pla" is too short and "play2" too long for "play.click" with the
    // suffix ".click", although "pla" is a prefix of it.
    for (const auto& [controlName, expected] :
        std::initializer_list<std::pair<const char16_t*, int32_t>>{{u"play", 1}, {u"pla", 0}, {u"play2", 0}}) {
        element->SetName(UText(controlName).get());
        EXPECT_EQ(element->IsOwnProperty(name.get(), u".click"), expected) << "name of " << TestRootHost::Text(element->name().get()).size() << " units";
    }
    EXPECT_EQ(element->IsOwnProperty(nullptr, u".click"), 0);
}

TEST_F(ElementTest, RefreshingTheVisibleRectangleRepaintsBothAreas)
{
    element->SetHost(host.get());
    const Rect first{0, 0, 10, 10};
    element->SetRect(&first, 0);
    const Rect second{20, 0, 30, 10};
    element->MobileGlyphPosition::SetRect(&second, 0);
    element->Show(0);
    element->Show(1);
    host->invalidated.clear();
    element->RefreshVisibleRect(1);
    // Hiding and showing has already brought the visible rectangle to the new place, so one area
    // is repainted and the old {0, 0, 10, 10} is not in the list.
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{20, 0, 30, 10}}));

    // A copy starts detached with empty rectangles but keeps placement and name.
    element->SetAnchors({1, 2, 3, 4}, {5, 6, 7, 8});
    element->SetName(UText(u"copied").get());
    QuellarPtr<ControlInterface> copy;
    ASSERT_TRUE(element->Clone(copy));
    // The cast relies on Clone giving the same concrete class, which the test needs in order to
    // read the clone's anchors.
    auto* clone = static_cast<TestElement*>(copy.get());
    EXPECT_EQ(clone->topLeft(), (ControlAnchor{1, 2, 3, 4}));
    EXPECT_EQ(clone->rect(), (Rect{0, 0, 0, 0}));
    EXPECT_FALSE(clone->host());
    EXPECT_EQ(TestRootHost::Text(clone->name().get()), u"copied");
    element->SetHost(nullptr);
}

TEST_F(ElementTest, ElementsAndContainersAnswerTheirViews)
{
    const auto hollow = MakeControl<HollowElement>();
    const auto container = MakeControl<CountingContainer>();
    EXPECT_EQ(std::u16string(hollow->GetTag()), u"hollow");
    struct Case {
        InterfaceId id;
        bool element;
        bool container;
    } cases[] = {{1, true, true}, {372, true, true}, {610, true, true}, {618, true, true}, {415, true, true},
        {1132, true, true}, {611, false, true}, {414, false, true}, {617, false, true}, {421, false, true},
        {612, false, true}, {413, false, false}};
    // The ids marked false and then true are views that a container alone offers; 413 is answered
    // by neither.
    for (const Case& c : cases) {
        EXPECT_EQ(hollow.view()->QueryInterface(c.id) != nullptr, c.element) << c.id;
        EXPECT_EQ(container.view()->QueryInterface(c.id) != nullptr, c.container) << c.id;
    }
    for (ControlInterface* control : {hollow.view(), container.view()}) {
        auto* info = static_cast<ClassInfoInterface*>(control->QueryInterface(ClassInfoInterface::kId));
        ASSERT_TRUE(info);
        // Both controls report the same class name and primary id, so these cannot tell a
        // container from a plain element; IsLeaf below can.
        EXPECT_STREQ(info->GetClassName(), "MobileGlyphPosition");
        EXPECT_EQ(info->GetPrimaryInterfaceId(), 618);
    }
    EXPECT_EQ(hollow->IsLeaf(), 1);
    EXPECT_EQ(container->IsLeaf(), 0);

    QuellarPtr<ControlInterface> copy;
    ASSERT_TRUE(hollow->Clone(copy));
    EXPECT_NE(copy.get(), hollow.view());
}

} // namespace
