#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "tests/support/FakeContentLocation.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ThumbGeneratorInterface.h"

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

// The system name of the calling thread.
inline std::string CurrentThreadName()
{
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The generator the loader needs before it takes a job; it keeps the size it was given.
class FakeThumbGenerator final
    : public ObjectBase
    , public ThumbGeneratorInterface
    , public ClassInfoView<"FakeThumbGenerator", ThumbGeneratorInterface::kId> {
public:
    FakeThumbGenerator()
        : ThumbGeneratorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ThumbGeneratorInterface::kId || id == CancelInterface::kId || id == kAnyInterfaceId)
            return static_cast<ThumbGeneratorInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode Cancel() override { return 0; }
    QuellarPtr<FileInfoInterface>& Generate(QuellarPtr<FileInfoInterface>& out, QuellarUString*, QuellarUString*) override
    {
        return out = nullptr;
    }
    ResultCode SetSize(const Size* value) override
    {
        size = *value;
        return 0;
    }
    QuellarPtr<ThumbEncoderInterface>& GetEncoder(QuellarPtr<ThumbEncoderInterface>& out) override
    {
        return out = nullptr;
    }

    Size size {0, 0};
};

// A location with scripted levels, values and flags. Producing and enumerating run on the
// loader's workers; a location told to hold stays inside until it is cancelled, as a slow
// download would.
class ScriptedLocation final : public FakeContentLocation {
public:
    explicit ScriptedLocation(int32_t state = 0, std::vector<int32_t> values = {}, uint32_t capabilities = kWantsPictures)
        : state(state)
        , values(std::move(values))
        , capabilities(capabilities)
    {
    }

    void Destroy() override { DestroyObject(this); }

    UStringPtr& GetId(UStringPtr& out) override { return out = MakeUString(id); }
    UStringPtr& GetName(UStringPtr& out) override { return out = MakeUString(name); }
    UStringPtr& GetDescription(UStringPtr& out) override { return out = MakeUString(description); }
    int32_t GetKind() override { return kind; }
    uint32_t GetCapabilities() override { return capabilities; }
    int32_t GetState() override { return state; }
    // Levels without a scripted value are worth more than anything the loader admits.
    int32_t GetStateCode(int32_t level) override
    {
        return level >= 0 && level < static_cast<int32_t>(values.size()) ? values[level] : 100;
    }

    ResultCode LoadPictures(int32_t stage, uint8_t* nothingNew, LocationHostInterface*) override
    {
        std::unique_lock lock(mutex_);
        producedLevels.push_back(stage);
        threadName = CurrentThreadName();
        if (produce)
            produce(nothingNew);
        else
            *nothingNew = nothingNewResult;
        HoldUntilCancelled(lock);
        return 0;
    }
    ResultCode CancelLoadingFor(LocationHostInterface*) override
    {
        std::lock_guard lock(mutex_);
        ++cancels;
        cancelled_ = true;
        changed_.notify_all();
        return 0;
    }
    QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out, QuellarUString*,
        uint8_t allowCache, LocationHostInterface*) override
    {
        std::unique_lock lock(mutex_);
        out = nullptr;
        ++enumerations;
        lastAllowCache = allowCache;
        threadName = CurrentThreadName();
        HoldUntilCancelled(lock);
        if (children)
            children->GetEnumerator(out, 1);
        return out;
    }
    ResultCode CancelLoading() override
    {
        std::lock_guard lock(mutex_);
        ++listCancels;
        cancelled_ = true;
        changed_.notify_all();
        return 0;
    }

    // Returns once a worker is inside LoadPictures or GetSublocations.
    void WaitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    // Lets a holding call return without a cancel.
    void Release()
    {
        std::lock_guard lock(mutex_);
        hold = false;
        changed_.notify_all();
    }
    int32_t cancelCount()
    {
        std::lock_guard lock(mutex_);
        return cancels;
    }

    int32_t state;
    std::vector<int32_t> values;
    uint32_t capabilities;
    int32_t kind = 2;
    std::u16string id;
    std::u16string name;
    std::u16string description;
    uint8_t nothingNewResult = 1;
    bool hold = false;
    std::function<void(uint8_t*)> produce;
    QuellarPtr<QuellarSmartArray> children;

    // Written by the workers; read once the loader is idle again.
    std::vector<int32_t> producedLevels;
    std::string threadName;
    int32_t cancels = 0;
    int32_t listCancels = 0;
    int32_t enumerations = 0;
    uint8_t lastAllowCache = 0;

private:
    void HoldUntilCancelled(std::unique_lock<std::mutex>& lock)
    {
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold || cancelled_; });
        cancelled_ = false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool cancelled_ = false;
};

// One delivered event.
struct DeliveredEvent {
    InterfaceId id = 0;
    QuellarPtr<> token;
    QuellarPtr<> payload;
};

// What the sink heard; it outlives the sink, so a test can see the sink go with its loader.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DeliveredEvent> events;
    bool sinkDestroyed = false;
    // A reference the sink lets go of, outside the lock, once it has logged the next event.
    QuellarPtr<> dropOnEvent;

    std::vector<DeliveredEvent> Snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    void WaitForCount(size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return events.size() >= count; });
    }
};

class RecordingSink final
    : public ObjectBase
    , public EventSinkInterface {
public:
    explicit RecordingSink(std::shared_ptr<EventLog> log)
        : EventSinkInterface(ownRefBlock())
        , log_(std::move(log))
    {
    }
    ~RecordingSink() override
    {
        std::lock_guard lock(log_->mutex);
        log_->sinkDestroyed = true;
        log_->changed.notify_all();
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode HandleEvent(InterfaceView* event) override
    {
        DeliveredEvent delivered;
        for (const InterfaceId id : {1135, 445, 446, 492}) {
            if (event->QueryInterface(id))
                delivered.id = id;
        }
        auto* media = static_cast<MediaObjectEventInterface*>(QueryAs<MediaEventInterface>(event).get());
        media->GetParam(delivered.token);
        media->GetPayload(delivered.payload);
        QuellarPtr<> dropped;
        {
            std::lock_guard lock(log_->mutex);
            log_->events.push_back(std::move(delivered));
            dropped = std::move(log_->dropOnEvent);
            log_->changed.notify_all();
        }
        dropped = nullptr;
        return kHandled;
    }

private:
    std::shared_ptr<EventLog> log_;
};

// A browser that answers its records and its first visible row; nothing else is used.
class ScriptedBrowser final
    : public ObjectBase
    , public BrowserInterface {
public:
    ScriptedBrowser()
        : BrowserInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == BrowserInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    int32_t IsServiceListener() override { return 0; }
    ResultCode Reload(int32_t, int32_t, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode RefreshItem(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode GetVisibleRange(int32_t* first, int32_t* last) override
    {
        *first = firstVisible;
        *last = firstVisible;
        return 0;
    }
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override { return out = items; }
    ResultCode SetItems(QuellarSmartArray* value) override
    {
        items = QuellarPtr<QuellarSmartArray>(value);
        return 0;
    }
    ResultCode SetListener(BrowserListener*) override { return NotImplementedStub(); }
    ResultCode Reset(int32_t) override { return NotImplementedStub(); }
    ResultCode SetPeer(BrowserInterface*) override { return NotImplementedStub(); }
    ResultCode StopScrolling() override { return NotImplementedStub(); }
    ResultCode SetTemplate(int32_t, ControlInterface*) override { return NotImplementedStub(); }

    QuellarPtr<QuellarSmartArray> items;
    int32_t firstVisible = 0;
};

} // namespace quellar::testing
