/*
 * Lets a test drive the player from its own thread and observe what comes back on others. SetUp
 * creates the player and attaches the listener, whose HandleEvent stores each media event under a
 * mutex and wakes WaitFor, so tests wait for event counts. Log lines go to a capturing logger that
 * LogCount searches. The logger is swapped in BeforeInitialize, before SetUp creates any instance
 * here.
 */
#pragma once

// The playback controller's tests: a recording listener, and a fixture with the controller made
// through the class table over the real graph nodes.

#include "kernel/text/StringFunctions.h"
#include "media/events/MediaEventInterfaces.h"
#include "mediaproc/playback/PlaybackControllerInterfaces.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/CapturingLogger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

inline UStringPtr Utf16(std::u16string_view text)
{
    UStringPtr out;
    UString::FromText(out, text.data(), int32_t(text.size()));
    return out;
}

// A null string reads as "(null)", so a comparison can tell it from an empty one.
inline std::u16string TextOf(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), size_t(text->length())) : u"(null)";
}

// What reaches the user interface: each event's id, its word or flag, and its token.
class ListenerRecorder final
    : public ObjectBase
    , public EventSinkInterface {
public:
    // The token is a bare pointer without a reference: compare it with a token the test still
    // holds, but do not call through it.
    struct Received {
        int32_t type;
        int32_t value;
        InterfaceView* token;
    };

    ListenerRecorder()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == EventSinkInterface::kId ? this : nullptr; }

    ResultCode HandleEvent(InterfaceView* event) override
    {
        const auto media = QueryAs<MediaEventInterface>(event);
        // Objects without the media event view are accepted but not recorded, so they never change
        // a count.
        if (!media)
            return 0;
        // The value stays -1 for ids that the switch below does not read.
        Received received {media->GetType(), -1, nullptr};
        QuellarPtr<> token;
        received.token = media->GetParam(token).get();
        // The id decides which view the event is cast to, so an id may be added to a case only if
        // its events really have that view.
        switch (received.type) {
        case 441:
            received.value = static_cast<MediaValueEventInterface*>(media.get())->GetValue();
            break;
        case 428:
        case 494:
        case 495:
            received.value = static_cast<MediaFlagEventInterface*>(media.get())->GetFlag();
            break;
        default:
            break;
        }
        std::lock_guard guard(mutex_);
        events_.push_back(received);
        changed_.notify_all();
        return 0;
    }

    // Waits until `times` events of the id arrived; false after 10 s.
    bool WaitFor(int32_t type, size_t times = 1)
    {
        std::unique_lock guard(mutex_);
        // The count runs from the start of the test, so an event that came before the call
        // satisfies the wait. To wait for a new one, take Count first and ask for one more.
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return CountLocked(type) >= times; });
    }
    size_t Count(int32_t type)
    {
        std::lock_guard guard(mutex_);
        return CountLocked(type);
    }
    std::vector<Received> Events()
    {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<int32_t> Types()
    {
        // Events locks and copies, so no lock is taken here; the mutex is not recursive.
        std::vector<int32_t> types;
        for (const Received& received : Events())
            types.push_back(received.type);
        return types;
    }
    // The last event of the id; type -1 when none came.
    Received Last(int32_t type)
    {
        std::lock_guard guard(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (it->type == type)
                return *it;
        }
        return {-1, -1, nullptr};
    }

private:
    // The caller must hold mutex_.
    size_t CountLocked(int32_t type)
    {
        size_t count = 0;
        for (const Received& received : events_)
            count += received.type == type ? 1 : 0;
        return count;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> events_;
};

class PlaybackControllerFixture : public MediaprocFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        // The file system and the code pages the texts are made with.
        RegisterPlatformClasses(registry);
        // Done after the other registrations, so that none of them can put another logger in its
        // place.
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    void SetUp() override
    {
        MediaprocFixture::SetUp();
        logger_ = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
        player = Create<QuellarMobilePlayInterface>();
        // A fatal failure in SetUp skips the test body, so tests use player without checking it.
        ASSERT_TRUE(player);
        player->SetListener(listener.get());
    }

    void TearDown() override
    {
        // The player and the logger are released before the base class tears down the services
        // they came from.
        player = nullptr;
        logger_ = nullptr;
        MediaprocFixture::TearDown();
    }

    // The cast to CapturingLogger holds only because BeforeInitialize replaced the logger class.
    CapturingLogger& logger() { return *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(logger_.get())); }

    // Counts the lines that contain the text; a line that contains it twice counts once.
    size_t LogCount(std::u16string_view line)
    {
        size_t count = 0;
        for (const std::u16string& logged : logger().loggedLines())
            count += logged.find(line) != std::u16string::npos ? 1 : 0;
        return count;
    }

    QuellarPtr<QuellarSmartArray> URLs(std::initializer_list<std::u16string_view> urls)
    {
        auto list = Create<QuellarSmartArray>();
        for (std::u16string_view url : urls)
            list->Add(Utf16(url).get());
        return list;
    }

    // Waits until the controller leaves the opening state; false after 10 s.
    bool WaitUntilOpened()
    {
        // 1000 rounds of 10 ms. State 8 is opening; a failed open leaves it too, so true does not
        // mean that the open succeeded. Call this after OpenURLs, or it returns at once.
        for (int i = 0; i < 1000; ++i) {
            if (player->GetState() != 8)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    QuellarPtr<ListenerRecorder> listener {new ListenerRecorder};
    QuellarPtr<QuellarMobilePlayInterface> player;

private:
    QuellarPtr<> logger_;
};

} // namespace quellar::testing
