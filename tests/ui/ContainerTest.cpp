/*
 * Exercises a control container through a recording root host and recording child elements, and
 * checks geometry, input capture, painting, property notifications, cloning and tree changes. The
 * fixture builds the root and one container with a 100 by 100 rectangle but leaves the two
 * unconnected, so a test that needs a host attaches it itself. Children enter through AddAt or
 * AddNamed, then the tests drive the container and read what the children and the root recorded.
 * Containers and children can refer to each other, so detaching and emptying the containers has to
 * come before the handles are dropped.
 */
#include "tests/support/RecordingListeners.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

using Names = std::vector<std::u16string>;

// Fixture state shared by the tests: root records what leaves the container, top is the container
// under test, and extra is an empty handle that a test fills when it needs a nested or cloned
// container. TearDown cleans up whatever extra holds at the end.
class ContainerTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        root = QuellarPtr<TestRootHost>(new TestRootHost);
        top = MakeControl<CountingContainer>();
        const Rect screen{0, 0, 100, 100};
        // The rectangle is set while no host is attached, so tests start from known geometry with
        // nothing recorded by the root.
        top->SetRect(&screen, 0);
    }

    void TearDown() override
    {
        // Both handles are visited by address so that the loop acts on the fixture's members, and
        // an extra that was not used is skipped. A container holds its children and a child holds
        // its host, so the children are removed here to break that circle; dropping the handles
        // alone would not.
        for (auto* container : {&top, &extra}) {
            if (*container) {
                (*container)->SetHost(nullptr);
                (*container)->RemoveAllChildren(0);
            }
        }
        // Controls go before the root, and all of them before the base fixture tears down what
        // they were created from.
        top = extra = {};
        root = nullptr;
        UiFixture::TearDown();
    }

    // A child placed at r inside container (attached, laid out from anchors that give r).
    HeldControl<TestElement> AddAt(ControlContainer* container, Rect r)
    {
        auto child = MakeControl<TestElement>();
        const Rect& parent = container->rect();
        // An anchor is an x offset, a y offset, and an x and y fraction of the parent's size in
        // 256ths. With zero fractions the offsets alone place the child: r {20, 20, 70, 70} in a
        // parent at {10, 10, ...} gives offsets 10, 10 and 60, 60. The child therefore keeps its
        // size when the parent is resized.
        child->SetAnchors({r.left - parent.left, r.top - parent.top, 0, 0}, {r.right - parent.left, r.bottom - parent.top, 0, 0});
        container->AddChild(child.view(), 0, 0, 1, nullptr);
        return child;
    }

    HeldControl<TestElement> AddNamed(ControlContainer* container, const char16_t* name,
        std::vector<std::u16string> suffixes)
    {
        auto child = AddAt(container, {0, 0, 10, 10});
        // The suffixes must be in place before SetName, because naming the child is what
        // subscribes the name joined with each suffix: "play" with ".click" subscribes
        // "play.click" through the container.
        child->watchSuffixes = std::move(suffixes);
        child->SetName(UText(name).get());
        return child;
    }

    QuellarPtr<TestRootHost> root;
    HeldControl<CountingContainer> top;
    HeldControl<CountingContainer> extra;
};

TEST_F(ContainerTest, AddedChildrenAreLaidOutFromTheirAnchors)
{
    const Rect r{10, 20, 110, 220};
    top->SetRect(&r, 0);
    top->SetHost(root.get());
    auto plain = MakeControl<TestElement>();
    top->AddChild(plain.view(), 0, 1, 1, nullptr);
    EXPECT_EQ(plain->rect(), r);
    auto anchored = MakeControl<TestElement>();
    // In the 100 by 200 parent at (10, 20), left is 10 + 5 + 100 * 128 / 256 = 65 and top is 20 +
    // 5 = 25. Right is 10 + 100 = 110 and bottom is 20 + 200 * 128 / 256 = 120.
    anchored->SetAnchors({5, 5, 128, 0}, {0, 0, 256, 128});
    // The last argument names the child to insert in front of, so this later child ends up at
    // index 0. Its third argument is 0 where the first call passed 1, and the root sees one
    // repaint, for the first child alone.
    top->AddChild(anchored.view(), 0, 0, 1, plain.view());
    EXPECT_EQ(anchored->rect(), (Rect{65, 25, 110, 120}));
    EXPECT_EQ(root->InvalidatedRects(), (std::vector<Rect>{r}));
    QuellarPtr<QuellarSmartArray> children;
    top->GetChildren(children);
    QuellarPtr<> first;
    EXPECT_EQ(children->GetAt(first, 0).get(), static_cast<InterfaceView*>(anchored.view())) << "inserted before";
}

TEST_F(ContainerTest, APressCapturesTheTopChildUntilItDeclines)
{
    auto below = AddAt(top.get(), {0, 0, 50, 50});
    auto above = AddAt(top.get(), {20, 20, 70, 70});
    int32_t answer = kInputTaken;
    // The answer is captured by reference, so changing the variable later changes how the child
    // reacts. A cancel is answered with 0 whatever the variable holds.
    above->input = [&](int32_t, int32_t, int32_t type, int32_t) { return type == InputEventType::Cancel ? 0 : answer; };
    top->UpdateVisibleRect();

    EXPECT_EQ(top->Input(30, 30, InputEventType::Press, 0), kInputTaken);
    EXPECT_EQ(top->captured().get(), above.view());
    // The point (90, 90) lies outside both children, so position alone could not have brought this
    // move to a child; it is taken because the capture is still in force while the last argument
    // is 1.
    EXPECT_EQ(top->Input(90, 90, InputEventType::Move, 1), kInputTaken) << "held moves follow the capture";
    EXPECT_TRUE(below->inputs.empty());

    answer = 0;
    EXPECT_EQ(top->Input(10, 10, InputEventType::Move, 1), kInputTaken);
    // The sequence reads press 3, move 1 at (90, 90), move 1 at (10, 10) which is declined, cancel
    // 2, then move 1 again. The last entry appears because the declined move is offered afresh
    // from the top child down; it declines once more and the lower child takes it.
    EXPECT_EQ(InputTypes(*above), (std::vector<int32_t>{3, 1, 1, 2, 1}));
    // Entry 3 is the cancel, which arrives with x 0 and not with the 10 of the move that caused
    // it.
    EXPECT_EQ(above->inputs[3].x, 0);
    EXPECT_EQ(top->captured().get(), below.view()) << "the move was offered again";
}

TEST_F(ContainerTest, HoveringOverAnotherChildEndsTheCaptureAndProbesNeverCapture)
{
    auto below = AddAt(top.get(), {0, 0, 50, 50});
    auto above = AddAt(top.get(), {20, 20, 70, 70});
    top->UpdateVisibleRect();
    EXPECT_EQ(top->Input(30, 30, InputEventType::Probe, 0), kInputTaken);
    // A probe is answered like a press would be, but it must leave the captured child unset, or
    // merely asking about a point would redirect later input.
    EXPECT_FALSE(top->captured());

    top->Input(30, 30, InputEventType::Press, 0);
    ASSERT_EQ(top->captured().get(), above.view());
    // The last argument is 0 here, unlike the held moves in the test above, so the capture gives
    // way once another child is under the point.
    top->Input(10, 10, InputEventType::Move, 0);
    // Probe 6 and press 3 come from the first two calls. The move then adds a probe 6 to find out
    // who is under (10, 10), a cancel 2 to end the capture, and the move 1 itself, offered to this
    // child before the lower one takes it.
    EXPECT_EQ(InputTypes(*above), (std::vector<int32_t>{6, 3, 6, 2, 1}));
    EXPECT_EQ(top->captured().get(), below.view());

    // The lower child still holds the capture here, yet key events are answered with 0 and its
    // record does not grow, so capture does not extend to keys.
    for (const int32_t key : {InputEventType::KeyDown, InputEventType::KeyUp}) {
        const size_t seen = below->inputs.size();
        EXPECT_EQ(top->Input(-1, -1, key, 0x80), 0);
        EXPECT_EQ(below->inputs.size(), seen);
    }
}

TEST_F(ContainerTest, HiddenChildrenLeaveNothingToPress)
{
    auto a = AddAt(top.get(), {0, 0, 50, 50});
    auto b = AddAt(top.get(), {20, 20, 70, 70});
    a->Show(0);
    b->Show(0);
    top->UpdateVisibleRect();
    // The container's visible rectangle follows its children: with both hidden it is empty
    // although the container itself was given 100 by 100. It has to be recomputed after hiding,
    // which is why UpdateVisibleRect comes after the two Show calls.
    EXPECT_EQ(top->visibleRect(), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(top->Input(30, 30, InputEventType::Press, 0), 0);
    EXPECT_TRUE(a->inputs.empty());
    EXPECT_TRUE(b->inputs.empty());
}

TEST_F(ContainerTest, RemovingTheCapturedChildCancelsIt)
{
    top->SetHost(root.get());
    auto child = AddAt(top.get(), {0, 0, 50, 50});
    top->UpdateVisibleRect();
    top->Input(10, 10, InputEventType::Press, 0);
    // Removing the captured child must first send it a cancel, seen as type 2 after the press, and
    // clear the capture. Otherwise the next held move would go to a child that is no longer in the
    // container.
    top->RemoveChild(child.view(), 0);
    EXPECT_FALSE(top->captured());
    EXPECT_EQ(InputTypes(*child), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(child->host().get(), top->hostView()) << "kept for recycling";
    EXPECT_EQ(top->Input(10, 10, InputEventType::Move, 1), 0);
    // The removed child keeps its host, and RemoveAllChildren in TearDown can no longer reach it,
    // so the test has to break the link by hand.
    child->SetHost(nullptr);
}

TEST_F(ContainerTest, OpaqueChildrenHideTheOnesBelow)
{
    auto c0 = AddAt(top.get(), {0, 0, 100, 100});
    auto c1 = AddAt(top.get(), {0, 0, 100, 100});
    auto c2 = AddAt(top.get(), {10, 10, 20, 20});
    top->UpdateVisibleRect();
    // The middle child covers the whole dirty area and is now opaque, so the bottom one need not
    // be painted there.
    c1->transparent = 0;
    const Rect dirty{5, 5, 50, 50};
    // The qualified name calls the ControlContainer version directly, without virtual dispatch.
    // The dirty area {5, 5, 50, 50} leaves counts 0, 1, 1; the following call with a null area
    // paints all three despite the opaque child, giving 1, 2, 2.
    EXPECT_EQ(top->ControlContainer::Paint(nullptr, 0, 0, &dirty), 0);
    EXPECT_EQ((std::vector<int32_t>{c0->paints, c1->paints, c2->paints}), (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(top->ControlContainer::Paint(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ((std::vector<int32_t>{c0->paints, c1->paints, c2->paints}), (std::vector<int32_t>{1, 2, 2}));
    const Rect outside{200, 200, 210, 210};
    // An area that touches nothing is answered with 1, and the paint counts stay as they were.
    EXPECT_EQ(top->ControlContainer::Paint(nullptr, 0, 0, &outside), 1);
    EXPECT_EQ(c2->paints, 2);

    c1->paintAnswer = -4;
    c2->paintAnswer = -7;
    // When both painted children fail, the lower child's -4 comes back and not the upper child's
    // -7. When the lower one answers 0, as in the next case, the upper one's 1 is returned.
    EXPECT_EQ(top->ControlContainer::Paint(nullptr, 0, 0, &dirty), -4);
    c1->paintAnswer = 0;
    c2->paintAnswer = 1;
    EXPECT_EQ(top->ControlContainer::Paint(nullptr, 0, 0, &dirty), 1);
}

TEST_F(ContainerTest, LocalNamesNotifyAtOnceOrOnTheNextRefresh)
{
    top->SetHost(root.get());
    const auto click = UText(u"play.click");
    // The name is declared local before the child subscribes to it, so that the subscription stays
    // in the container from the start.
    top->DeclareLocalProperty(click.get());
    auto child = AddNamed(top.get(), u"play", {u".click"});
    const QuellarPtr<RecordingPropertyListener> value(new RecordingPropertyListener);

    EXPECT_EQ(top->SetProperty(child->listenerView(), click.get(), value.get()), 0);
    ASSERT_EQ(child->heard.size(), 1u);
    // The -1 does not mean the post is lost: it is queued, the child's count stays at 1, and the
    // next refresh raises it to 2.
    EXPECT_EQ(top->PostProperty(child->listenerView(), click.get(), value.get()), -1);
    EXPECT_EQ(child->heard.size(), 1u);
    EXPECT_TRUE(root->senders.empty()) << "a local name never leaves the container";
    root->Refresh();
    EXPECT_EQ(child->heard.size(), 2u);
    // The container listens for "postProperties" on the host to learn when to deliver its queue,
    // and stops listening once the queue is empty. The second refresh therefore delivers nothing
    // more.
    EXPECT_EQ(root->unsubscribeCalls, (Names{u"postProperties"}));
    root->Refresh();
    EXPECT_EQ(child->heard.size(), 2u);

    // Unsubscribing from a local name never reaches the host.
    child->SetHost(nullptr);
    EXPECT_EQ(root->unsubscribeCalls, (Names{u"postProperties"}));
}

TEST_F(ContainerTest, APostMadeWhileDetachedIsDeliveredOnceAttached)
{
    const auto click = UText(u"play.click");
    top->DeclareLocalProperty(click.get());
    auto child = AddNamed(top.get(), u"play", {u".click"});
    EXPECT_EQ(top->PostProperty(nullptr, click.get(), click.get()), -1);
    // This refresh happens before the container is attached and cannot reach it. Attaching does
    // not deliver the queued post either; the child hears it on the first refresh after that, and
    // just once.
    root->Refresh();
    top->SetHost(root.get());
    EXPECT_TRUE(child->heard.empty());
    root->Refresh();
    EXPECT_EQ(child->heard.size(), 1u);
}

TEST_F(ContainerTest, OtherNamesTravelUpWithTheContainerAsSender)
{
    top->SetHost(root.get());
    extra = MakeControl<CountingContainer>();
    top->AddChild(extra.view(), 0, 0, 1, nullptr);
    auto inner = AddNamed(extra.get(), u"screen", {u".state"});
    auto beside = AddNamed(top.get(), u"screen", {u".state"});
    // The nested child's request passes through two containers and the other child's through one,
    // so the root receives two calls for the same name. Both carry the top container as listener.
    EXPECT_EQ(root->subscribeCalls, (Names{u"screen.state", u"screen.state"}));

    const auto state = UText(u"screen.state");
    QuellarPtr<QuellarInt> number = Create<QuellarInt>();
    number->Set(6);
    // The call starts at the inner container with the inner child as sender, but the root sees the
    // top container, because a container puts itself in the sender's place when it passes a name
    // up. The root's notification then travels back down, and each of the two children hears it
    // once.
    EXPECT_EQ(extra->SetProperty(inner->listenerView(), state.get(), number.get()), 0);
    ASSERT_EQ(root->senders.size(), 1u);
    EXPECT_EQ(root->senders[0], static_cast<InterfaceView*>(top->listenerView()));
    EXPECT_EQ(inner->heard.size(), 1u);
    EXPECT_EQ(beside->heard.size(), 1u);

    // The root counts one listener, the top container; it loses it with the last child.
    inner->SetHost(nullptr);
    EXPECT_TRUE(root->unsubscribeCalls.empty());
    beside->SetHost(nullptr);
    EXPECT_EQ(root->unsubscribeCalls, (Names{u"screen.state"}));

    const QuellarPtr<RecordingPropertyListener> stranger(new RecordingPropertyListener);
    // Without SetAllowForeign a listener that is not one of the container's children is refused
    // with -1, for subscribing and unsubscribing alike.
    EXPECT_EQ(top->Subscribe(stranger.get(), state.get()), -1);
    EXPECT_EQ(top->Unsubscribe(stranger.get(), state.get()), -1);
    EXPECT_EQ(top->Unsubscribe(beside->listenerView(), state.get()), -1) << "nobody subscribed any more";
    // The two negative answers differ in meaning: -2 is a plain element, which has no local
    // properties at all, and -1 is a container that has not declared this name.
    EXPECT_EQ(AddAt(top.get(), {0, 0, 1, 1})->SetLocalProperty(nullptr, state.get(), nullptr), -2);
    EXPECT_EQ(top->SetLocalProperty(nullptr, state.get(), nullptr), -1) << "nothing declared";
}

TEST_F(ContainerTest, HeldNotificationsReplayTheHostsValueOnce)
{
    top->SetHost(root.get());
    auto child = AddNamed(top.get(), u"page", {u".title"});
    const auto title = UText(u"page.title");
    const auto switched = UText(u"switched");
    // This second name shows that the hold has an exception: "switched" is delivered at once while
    // "page.title" waits.
    top->Subscribe(child->listenerView(), switched.get());
    top->HoldNotifications(1);
    for (const int32_t value : {1, 2}) {
        const auto number = Create<QuellarInt>();
        number->Set(value);
        root->SetProperty(nullptr, title.get(), number.get());
    }
    root->SetProperty(nullptr, switched.get(), switched.get());
    ASSERT_EQ(child->heard.size(), 1u);
    EXPECT_EQ(child->heard[0].name, u"switched");

    int32_t replayed = -1;
    child->heard.clear();
    top->HoldNotifications(0);
    // Two values were set during the hold but one notification follows, carrying 2. Changes are
    // not queued one by one; the container remembers that the name changed and passes on the value
    // the host has at release.
    ASSERT_EQ(child->heard.size(), 1u);
    EXPECT_EQ(child->heard[0].name, u"page.title");
    if (const auto number = QueryAs<QuellarInt>(child->heard[0].value))
        replayed = number->Get();
    EXPECT_EQ(replayed, 2);
}

TEST_F(ContainerTest, NeedMoveLaysTheChildOutAgain)
{
    top->SetHost(root.get());
    auto child = AddAt(top.get(), {0, 0, 10, 10});
    child->SetAnchors({30, 0, 0, 0}, {50, 10, 0, 0});
    root->invalidated.clear();
    const auto needMove = UText(u"needMove");
    // The new anchors take effect when "needMove" is posted with the child as both sender and
    // value. The container handles it at once and answers 0, unlike an ordinary local post, which
    // waits for a refresh.
    EXPECT_EQ(top->PostProperty(child->controlView(), needMove.get(), child->controlView()), 0);
    EXPECT_EQ(child->rect(), (Rect{30, 0, 50, 10}));
    // One rectangle covers the old place {0, 0, 10, 10} and the new one {30, 0, 50, 10}, so the
    // area the child left is repainted too.
    EXPECT_EQ(root->InvalidatedRects(), (std::vector<Rect>{{0, 0, 50, 10}}));
    EXPECT_TRUE(root->senders.empty());
    EXPECT_EQ(top->SetProperty(nullptr, needMove.get(), needMove.get()), -1);
}

TEST_F(ContainerTest, ACopyRemapsTheChildrensSubscriptions)
{
    auto first = AddNamed(top.get(), u"a", {u".click"});
    auto second = AddNamed(top.get(), u"b", {u".click", u".state"});
    top->SetAllowForeign(1);
    const QuellarPtr<RecordingPropertyListener> stranger(new RecordingPropertyListener);
    const auto astate = UText(u"a.state");
    // Three kinds of entry are prepared for the copy: the children's names, a foreign listener's
    // name, and below a name that becomes local after the child has subscribed to it.
    top->Subscribe(stranger.get(), astate.get());
    const auto local = UText(u"b.click");
    top->DeclareLocalProperty(local.get());

    QuellarPtr<ControlInterface> copy;
    ASSERT_TRUE(top->Clone(copy));
    // The cast relies on Clone giving an object of the same concrete class. Storing it in the
    // fixture's handle lets TearDown detach and empty the copy.
    extra = HeldControl<CountingContainer>(static_cast<CountingContainer*>(copy.get()));
    copy = nullptr;
    extra->SetHost(root.get());
    // Of the four subscriptions two reach the root. "b.click" is local to the copy, and "a.state"
    // belonged to the foreign listener, which has no counterpart among the cloned children.
    EXPECT_EQ(root->subscribeCalls, (Names{u"a.click", u"b.state"}));

    for (const char16_t* name : {u"a.click", u"b.state", u"a.state"})
        root->SetProperty(nullptr, UText(name).get(), nullptr);
    extra->SetProperty(nullptr, local.get(), local.get());
    EXPECT_TRUE(stranger->heard.empty());
    EXPECT_TRUE(first->heard.empty());

    QuellarPtr<QuellarSmartArray> clones;
    extra->GetChildren(clones);
    ASSERT_EQ(clones->Count(), 2);
    QuellarPtr<> held;
    // The holder is reused for the second clone, so the first pointer stays valid because the
    // copied container still holds that child.
    auto* firstClone = static_cast<TestElement*>(static_cast<ControlInterface*>(clones->GetAt(held, 0).get()));
    auto* secondClone = static_cast<TestElement*>(static_cast<ControlInterface*>(clones->GetAt(held, 1).get()));
    EXPECT_EQ(firstClone->heard.size(), 1u);
    EXPECT_EQ(secondClone->heard.size(), 2u) << "b.state from the root, b.click locally";
    (void)second;
}

// A child holds its host, so a copy whose children held the copy's host view would keep
// itself alive; the children get the view only while the copy has a host of its own.
TEST_F(ContainerTest, ACopyWithChildrenGoesWithItsLastReferenceWhileDetached)
{
    AddNamed(top.get(), u"a", {u".click"});
    enum class Then { Nothing, AttachAndDetach, AttachToNoHost };
    for (const Then then : {Then::Nothing, Then::AttachAndDetach, Then::AttachToNoHost}) {
        SCOPED_TRACE(static_cast<int>(then));
        std::atomic<int> gone {0};
        // The counter is set before cloning so that the copy takes it over, and cleared on the
        // original straight after. Only the copy's destruction is then counted, and the original
        // does not keep a pointer to a variable that ends with this loop pass.
        top->gone = &gone;
        QuellarPtr<ControlInterface> copy;
        ASSERT_TRUE(top->Clone(copy));
        top->gone = nullptr;
        if (then == Then::AttachAndDetach) {
            copy->SetHost(root.get());
            copy->SetHost(nullptr);
        } else if (then == Then::AttachToNoHost) {
            // Attaching to a null host must count as staying detached: if the children were given
            // the copy's host view here, the release below would leave the counter at 0.
            copy->AttachHost(nullptr);
        }
        copy = nullptr;
        EXPECT_EQ(gone.load(), 1);
    }
}

TEST_F(ContainerTest, ScrollingChildrenDeclareTheSlidersNames)
{
    top->SetHost(root.get());
    auto child = AddAt(top.get(), {0, 0, 10, 10});
    // The call names the child "vertical" and makes a fixed set of names starting with it local to
    // the container.
    top->DeclareChildProperties(child.view(), UText(u"vertical").get(), 1);
    EXPECT_EQ(TestRootHost::Text(child->name().get()), u"vertical");
    for (const char16_t* name : {u"vertical.tempPosition", u"vertical.deferredPosition", u"vertical.step"})
        top->SetProperty(nullptr, UText(name).get(), nullptr);
    // "vertical.tempPos" is just the beginning of a declared name, so it shows that whole names
    // are compared: of the four names set, this one alone reaches the root.
    top->SetProperty(nullptr, UText(u"vertical.tempPos").get(), nullptr);
    EXPECT_EQ(root->senders.size(), 1u) << "only the unknown name went up";
}

TEST_F(ContainerTest, ScreenRequestsPassUpWithTheContainerAsTheChild)
{
    auto child = AddAt(top.get(), {10, 10, 30, 30});
    const Rect source{0, 0, 5, 5};
    const Point target{1, 1};
    // With no host the container cannot pass a request on, and the answer depends on the request:
    // 1 for scrolling and refreshing, -1 for forwarding and dragging.
    EXPECT_EQ(top->ScrollPixels(child.view(), &source, &target), 1) << "no host";
    EXPECT_EQ(top->RefreshRect(child.view(), &source), 1);
    EXPECT_EQ(top->ForwardToRoot(child.view()), -1);
    EXPECT_EQ(top->DragChild(child.view(), &source), -1);

    top->SetHost(root.get());
    EXPECT_EQ(top->ScrollPixels(nullptr, &source, &target), -1);
    EXPECT_EQ(top->ScrollPixels(child.view(), &source, &target), 0);
    ASSERT_EQ(root->scrolled.size(), 1u);
    EXPECT_EQ(root->scrolled[0].child, top.view());
    EXPECT_EQ(top->InvalidateRect(child.view(), nullptr), 0);
    // With no child given the call still answers 0 but adds nothing, so the root's record holds
    // the one entry from the call before.
    EXPECT_EQ(top->InvalidateRect(nullptr, &source), 0);
    ASSERT_EQ(root->invalidated.size(), 1u);
    EXPECT_EQ(root->invalidated[0].child, top.view());
    EXPECT_EQ(root->invalidated[0].rect, (Rect{10, 10, 30, 30})) << "the child's visible rectangle";
    EXPECT_EQ(top->DragChild(child.view(), &source), -1) << "the root does not relay drags";
}

TEST_F(ContainerTest, LayoutFindingAndReplacingReachTheWholeTree)
{
    top->SetHost(root.get());
    extra = MakeControl<CountingContainer>();
    extra->SetAnchors({0, 0, 128, 0}, {0, 0, 256, 256});
    top->AddChild(extra.view(), 0, 0, 1, nullptr);
    auto leaf = MakeControl<TestElement>();
    leaf->SetAnchors({0, 0, 0, 0}, {0, 0, 256, 128});
    extra->AddChild(leaf.view(), 0, 0, 1, nullptr);
    leaf->SetName(UText(u"deep").get());

    const Rect bigger{0, 0, 200, 100};
    EXPECT_EQ(top->Layout(&bigger), 0);
    // The nested container starts at half the new width, 200 * 128 / 256 = 100, and runs to 200.
    // The leaf spans that container's width and half its height, 100 * 128 / 256 = 50, so one
    // Layout call has to pass through both levels.
    EXPECT_EQ(extra->rect(), (Rect{100, 0, 200, 100}));
    EXPECT_EQ(leaf->rect(), (Rect{100, 0, 200, 50}));
    const Rect empty{0, 0, 0, 10};
    top->Layout(&empty);
    EXPECT_EQ(top->rect(), bigger) << "an empty rectangle changes nothing";

    top->SetLayoutFlag(root.get(), 3, 0);
    EXPECT_EQ(leaf->layoutFlag(), 3);

    QuellarPtr<ControlInterface> found;
    EXPECT_EQ(top->FindByName(found, UText(u"deep").get(), 0).get(), leaf.view());
    EXPECT_FALSE(top->FindByName(found, UText(u"none").get(), 0));
    EXPECT_EQ(top->GetInputTarget(found, 150, 20).get(), nullptr) << "leaves answer no target";

    auto replacement = MakeControl<TestElement>();
    // The current child comes first and its replacement second. In this order the first argument
    // is not a child yet, so the call is refused and the leaf stays in place for the next call.
    EXPECT_EQ(extra->ReplaceChild(replacement.view(), leaf.view()), -1);
    EXPECT_EQ(extra->ReplaceChild(leaf.view(), replacement.view()), 0);
    EXPECT_FALSE(leaf->host());
    EXPECT_EQ(replacement->host().get(), extra->hostView());
    // The replacement is laid out from its own anchors, which by default span the parent, and so
    // gets the full height of 100 instead of the leaf's 50.
    EXPECT_EQ(replacement->rect(), (Rect{100, 0, 200, 100}));

    // The list given to SetChildren replaces the children; a null entry is reported.
    auto list = Create<QuellarSmartArray>();
    list->Add(leaf.view());
    list->Add(nullptr);
    // The -1 reports the null entry, but the exchange still takes place: the former child has lost
    // its host. The mapping below likewise keeps a place for the null entry and counts 2.
    EXPECT_EQ(extra->SetChildren(list.get()), -1);
    EXPECT_FALSE(replacement->host());
    QuellarPtr<QuellarSmartArray> mapped;
    extra->MapChildList(mapped, list.get(), extra.get());
    ASSERT_EQ(mapped->Count(), 2);
    QuellarPtr<> first;
    EXPECT_EQ(mapped->GetAt(first, 0).get(), static_cast<InterfaceView*>(leaf.view()));
}

} // namespace
