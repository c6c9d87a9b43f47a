/*
 * Exercises an action object that carries a seek to be made later: nothing reaches the target when
 * the action is built, and Run turns into one SetPosition call whose result comes back to the
 * caller. A recording target stands behind MediaPositionInterface, so each test builds an action
 * over it, runs it and reads the recorded calls. The last test puts a real source URL manager with
 * nothing open in the recorder's place and expects a negative code through the same path.
 */
#include "media/source/MediaTransSourceURLManager.h"
#include "media/source/SeekAction.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellar::testing {
namespace {

struct PositionCall {
    Ticks time;
    int32_t flags;
};

// Records every SetPosition and answers with a set result.
class RecordingTarget final
    : public ObjectBase
    , public MediaPositionInterface {
public:
    RecordingTarget()
        : MediaPositionInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaPositionInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaPositionInterface*>(this);
        return nullptr;
    }
    Ticks GetDuration() override { return -1; }
    ResultCode SetPosition(Ticks time, int32_t flags) override
    {
        calls.push_back({ time, flags });
        return answer;
    }
    Ticks GetPosition() override { return -1; }

    std::vector<PositionCall> calls;
    ResultCode answer = Result::Ok;
};

class SeekActionTest : public MediaFixture { };

TEST_F(SeekActionTest, RunMovesTheTargetToTheTimeWithTheFlags)
{
    struct Case {
        Ticks asked;
        int32_t flags;
        Ticks sent;
    };
    // A negative time is raised to 0 before it is sent: asked -5 arrives as 0, while 0 and 250'000
    // arrive unchanged. The flags go through as given.
    const Case cases[] = {
        { -5, 0, 0 },
        { 0, 1, 0 },
        { 250'000, 2, 250'000 },
    };
    for (const Case& c : cases) {
        // A new target for each row, so that the size check of 1 counts the calls of this row's
        // Run alone.
        QuellarPtr<RecordingTarget> target(new RecordingTarget);
        QuellarPtr<SeekActionInterface> action(new SeekAction(target.get(), c.asked, c.flags));
        EXPECT_TRUE(target->calls.empty()) << "made, not run";

        EXPECT_EQ(action->Run(), Result::Ok);
        ASSERT_EQ(target->calls.size(), 1u) << c.asked;
        EXPECT_EQ(target->calls[0].time, c.sent);
        EXPECT_EQ(target->calls[0].flags, c.flags);
    }
}

TEST_F(SeekActionTest, RunAnswersWhatTheTargetAnswers)
{
    QuellarPtr<RecordingTarget> target(new RecordingTarget);
    target->answer = -31;
    QuellarPtr<SeekActionInterface> action(new SeekAction(target.get(), 10, 0));
    EXPECT_EQ(action->Run(), -31);
}

TEST_F(SeekActionTest, ActionKeepsItsTargetAlive)
{
    QuellarPtr<RecordingTarget> target(new RecordingTarget);
    // Once target is cleared, the action's own reference is the last one. Reading raw after Run is
    // valid only while action is in scope.
    RecordingTarget* raw = target.get();
    QuellarPtr<SeekActionInterface> action(new SeekAction(raw, 7, 0));
    target = nullptr;

    EXPECT_EQ(action->Run(), Result::Ok);
    ASSERT_EQ(raw->calls.size(), 1u);
    EXPECT_EQ(raw->calls[0].time, 7);
}

TEST_F(SeekActionTest, WithoutTargetRunFails)
{
    QuellarPtr<SeekActionInterface> action(new SeekAction(nullptr, 7, 0));
    EXPECT_EQ(action->Run(), Result::Failed);
}

TEST_F(SeekActionTest, AnswersOnlyItsOwnInterface)
{
    QuellarPtr<SeekActionInterface> action(new SeekAction(nullptr, 0, 0));
    EXPECT_NE(action->QueryInterface(SeekActionInterface::kId), nullptr);
    // The action uses a position view but does not offer one, even to callers that ask it
    // directly.
    EXPECT_EQ(action->QueryInterface(MediaPositionInterface::kId), nullptr);
}

// The controller's real target: the source URL manager, which with no source open cannot seek.
TEST_F(SeekActionTest, SourceURLManagerWithoutSourcesRefusesTheSeek)
{
    const auto manager = QueryAs<MediaPositionInterface>(Create<SourceURLManagerInterface>());
    ASSERT_TRUE(manager);
    QuellarPtr<SeekActionInterface> action(new SeekAction(manager.get(), 1000, 0));
    // Only the sign is checked; the exact failure code is left open.
    EXPECT_LT(action->Run(), 0);
}

} // namespace
} // namespace quellar::testing
