/*
 * Checks the events a factory hands out and the object that decides when a lack of data is
 * reported. A factory call fills the caller's pointer with an event whose type id tells which
 * interface, and so which payload, it has. Events without a payload can be shared, so a request
 * token is put on a clone and the kernel's checker compares that token with its latest one. The
 * second half feeds three counters of the playback state and takes the trigger they raise
 * together, also from several threads.
 */
#include "kernel/event/EventChecker.h"
#include "media/events/MediaEvent.h"
#include "media/events/PlaybackStateObject.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/FakeObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

QuellarPtr<> Fake(const char* name)
{
    // The fake serves only as an object with an identity of its own; the tests compare its pointer
    // and call nothing on it.
    return QuellarPtr<>((new FakeObject(name, 1, {}))->mainView());
}

class MediaEventTest : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        factory = Create<MediaEventFactoryInterface>();
        ASSERT_TRUE(factory);
    }
    void TearDown() override
    {
        // The factory goes before the base fixture is taken down, the reverse of the order in
        // SetUp.
        factory = nullptr;
        MediaFixture::TearDown();
    }

    QuellarPtr<MediaEventFactoryInterface> factory;
};

TEST_F(MediaEventTest, SharedEventsAreHandedOutWithOneMoreReference)
{
    QuellarPtr<MediaEventInterface> first;
    factory->Closed(first);
    ASSERT_TRUE(first);
    // The count is read while first holds the event, so a second hand-out of the same object must
    // raise it by exactly one.
    const int32_t count = first->refBlock()->count.load();
    QuellarPtr<MediaEventInterface> second;
    factory->Closed(second);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->refBlock()->count.load(), count + 1);
    EXPECT_EQ(first->GetType(), 432);
    QuellarPtr<> param;
    EXPECT_FALSE(first->GetParam(param));

    QuellarPtr<> token = Fake("Token");
    QuellarPtr<MediaEventInterface> clone;
    // The token must go on a new object: the shared event is in the hands of other holders, who
    // would all see a token written into it.
    first->CloneWithParam(clone, token.get());
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), first.get());
    EXPECT_EQ(clone->GetType(), 432);
    EXPECT_EQ(clone->GetParam(param).get(), token.get());
    EXPECT_FALSE(first->GetParam(param));
}

TEST_F(MediaEventTest, PayloadsTravelWithTheirEventsAndClones)
{
    QuellarPtr<> object = Fake("Payload");
    QuellarPtr<MediaEventInterface> command;
    factory->Command(command, 525, object.get());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetType(), 430);
    // The cast is unchecked, so it is valid only because type 430 carries an object and a code.
    // Code that handles events has to look at GetType before it picks the interface.
    auto* withCode = static_cast<MediaObjectCodeEventInterface*>(command.get());
    QuellarPtr<> payload;
    EXPECT_EQ(withCode->GetPayload(payload).get(), object.get());
    EXPECT_EQ(withCode->GetCode(), 525);

    QuellarPtr<> token = Fake("Token");
    QuellarPtr<MediaEventInterface> clone;
    // The clone keeps the payload and code of its source and adds the token, so the two objects
    // must not be mixed up: GetPayload gives "Payload", GetParam the token.
    command->CloneWithParam(clone, token.get());
    ASSERT_TRUE(clone);
    auto* cloned = static_cast<MediaObjectCodeEventInterface*>(clone.get());
    EXPECT_EQ(cloned->GetPayload(payload).get(), object.get());
    EXPECT_EQ(cloned->GetCode(), 525);

    QuellarPtr<MediaEventInterface> transition;
    factory->TransitionEnded(transition, 2);
    ASSERT_TRUE(transition);
    EXPECT_EQ(transition->GetType(), 437);
    EXPECT_EQ(static_cast<MediaValueEventInterface*>(transition.get())->GetValue(), 2);

    QuellarPtr<MediaEventInterface> lack;
    factory->DataLack(lack, 1);
    ASSERT_TRUE(lack);
    EXPECT_EQ(lack->GetType(), 494);
    EXPECT_EQ(static_cast<MediaFlagEventInterface*>(lack.get())->GetFlag(), 1);
}

// The kernel's event checker reads the request token through the event's main view.
TEST_F(MediaEventTest, TheKernelsEventCheckerReadsTheCloneToken)
{
    auto checker = Create<EventChecker>();
    ASSERT_TRUE(checker);
    QuellarPtr<QuellarInt> token;
    // NewToken replaces the checker's current token. The clone matches until the second NewToken
    // call, after which the same clone is stale and gives 0; the shared event has no token and
    // gives 0 from the start.
    checker->NewToken(token);
    QuellarPtr<MediaEventInterface> shared;
    factory->SourceOpened(shared);
    QuellarPtr<MediaEventInterface> clone;
    shared->CloneWithParam(clone, token.get());
    EXPECT_EQ(checker->Check(clone.get()), 1);
    EXPECT_EQ(checker->Check(shared.get()), 0);
    checker->NewToken(token);
    EXPECT_EQ(checker->Check(clone.get()), 0);
}

TEST_F(MediaEventTest, AnEventAnswersItsIdAnd256)
{
    QuellarPtr<MediaEventInterface> loaded;
    // A null payload is allowed and still produces an event.
    factory->SublocationsLoaded(loaded, nullptr);
    ASSERT_TRUE(loaded);
    for (InterfaceId id : {445, 256, 1})
        EXPECT_EQ(loaded->QueryInterface(id), static_cast<InterfaceView*>(loaded.get())) << id;
    // 1135 is the id of the flagged variant of this event; the plain one must not pass for it.
    EXPECT_EQ(loaded->QueryInterface(1135), nullptr);
}

TEST_F(MediaEventTest, EverySlotMakesItsEventId)
{
    QuellarPtr<> object = Fake("Payload");
    QuellarPtr<MediaEventInterface> e;
    struct Case {
        int32_t id;
        std::function<void()> make;
    };
    // The lambdas capture e and object by reference, so each call overwrites the event of the case
    // before. A factory method that left e alone would be caught by the type comparison. Ids 430,
    // 432, 437, 445 and 494 are absent here because the tests above cover them.
    const Case cases[] = {
        {426, [&] { factory->StreamHandlerEnded(e); }}, {427, [&] { factory->BufferingStarted(e); }},
        {431, [&] { factory->Event431(e); }}, {435, [&] { factory->SourceOpened(e); }},
        {1150, [&] { factory->Event1150(e); }}, {438, [&] { factory->OverlayRectChanged(e); }},
        {440, [&] { factory->Event440(e); }}, {439, [&] { factory->ProgressTick(e); }},
        {441, [&] { factory->CannotOpen(e, -57); }}, {442, [&] { factory->ClosedAtEnd(e); }},
        {443, [&] { factory->Event443(e); }}, {447, [&] { factory->Event447(e); }},
        {1135, [&] { factory->SublocationsLoadedFlagged(e, object.get()); }},
        {446, [&] { factory->Event446(e, object.get()); }}, {492, [&] { factory->FilesListed(e, object.get()); }},
        {444, [&] { factory->Event444(e, object.get()); }}, {433, [&] { factory->StreamRemoval(e, object.get()); }},
        {434, [&] { factory->Event434(e, object.get()); }}, {436, [&] { factory->Event436(e, object.get()); }},
        {450, [&] { factory->Event450(e, 1); }}, {428, [&] { factory->BufferingEnded(e, 1); }},
        {495, [&] { factory->TotalDataLack(e, 0); }}, {429, [&] { factory->PlaylistFound(e, object.get()); }},
        {448, [&] { factory->Event448(e, 3); }}, {449, [&] { factory->Event449(e, 7, object.get()); }},
        {545, [&] { factory->RenderingStarted(e); }}};
    for (const Case& c : cases) {
        c.make();
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(e->GetType(), c.id);
        EXPECT_TRUE(e->QueryInterface(c.id)) << c.id;
    }
}

class PlaybackStateObjectTest : public MediaFixture {
protected:
    // The initialiser runs in the fixture's constructor, before SetUp, so the object is made
    // without anything SetUp prepares.
    QuellarPtr<PlaybackStateObject> state {new PlaybackStateObject};
};

TEST_F(PlaybackStateObjectTest, TheTriggerNeedsAllThreeCounters)
{
    state->AddLack1(1);
    state->AddLack2(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
    state->AddLack3(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
    // Falling counters never clear a set trigger; they only keep it from firing again.
    state->AddLack3(1);
    // The counters were 1, 1 and 2 when the trigger was set again; this takes the first to -4. The
    // pending trigger survives, but the next AddLack2 cannot raise another until AddLack1(10)
    // brings the first back to 6.
    state->AddLack1(-5);
    EXPECT_EQ(state->TakeDataLackTrigger(), 1);
    state->AddLack2(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
    state->AddLack1(10);
    EXPECT_EQ(state->TakeDataLackTrigger(), 1);
}

TEST_F(PlaybackStateObjectTest, EndedBlocksAndZeroClears)
{
    state->SetEnded(1);
    for (int i = 0; i < 3; ++i) {
        state->AddLack1(1);
        state->AddLack2(1);
        state->AddLack3(1);
    }
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
    state->SetEnded(0);
    // Adding 0 resets this counter instead of leaving it as it is, so the AddLack2 that follows
    // finds it at zero and raises nothing. The later AddLack1(1) does fire without a new AddLack3,
    // which shows that the third counter kept counting while ended was set.
    state->AddLack1(0);
    state->AddLack2(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
    state->AddLack1(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 1);

    state->SetEnabled(false);
    state->AddLack3(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
    state->SetEnabled(true);
    // Enabling again does not bring back a report that was suppressed while disabled.
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
}

TEST_F(PlaybackStateObjectTest, ReportsFromSeveralThreadsAddUp)
{
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t) {
        reporters.emplace_back([this] {
            for (int i = 0; i < 1000; ++i) {
                state->AddLack2(1);
                // Cannot fire here, since the first and third counters are still zero; it is
                // called to compete with the additions of the other threads.
                state->TakeDataLackTrigger();
            }
        });
    }
    for (std::thread& reporter : reporters)
        reporter.join();
    // 4 x 1000 - 3999 leaves 1, just enough to fire. One lost addition would leave 0 and fail the
    // first check; one too many would leave the counter positive after the final -1 and fail the
    // second.
    state->AddLack2(-3999);
    state->AddLack1(1);
    state->AddLack3(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 1);
    state->AddLack2(-1);
    state->AddLack3(1);
    EXPECT_EQ(state->TakeDataLackTrigger(), 0);
}

TEST_F(PlaybackStateObjectTest, AnswersBothStateInterfacesOnOneView)
{
    auto* view = state->QueryInterface(297);
    // Both state ids and id 1 must give the same pointer, which is what makes the cast to
    // MediaStateInterface below valid.
    EXPECT_EQ(view, state->QueryInterface(362));
    EXPECT_EQ(view, state->QueryInterface(1));
    auto* media = static_cast<MediaStateInterface*>(view);
    media->SetState(4);
    EXPECT_EQ(media->GetState(), 4);
}

} // namespace
