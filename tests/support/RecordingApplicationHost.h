#pragma once

// The window host as an application calls it, each call recorded, with an event delegate that
// keeps every event it is given.

#include "kernel/event/EventSink.h"
#include "kernel/object/ObjectBase.h"
#include "media/events/MediaEventInterfaces.h"
#include "ui/interfaces/ApplicationInterfaces.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quellar::testing {

// Keeps every event; a test waits for the one a worker posts.
class RecordingDelegate final
    : public ObjectBase
    , public EventSinkInterface {
public:
    RecordingDelegate()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        std::lock_guard guard(mutex_);
        events_.emplace_back(event);
        arrived_.notify_all();
        return 0;
    }

    // The nth recorded command event of that code (the first by default), waiting for a worker
    // to post it.
    QuellarPtr<> WaitForCommand(int32_t code, size_t nth = 1)
    {
        std::unique_lock guard(mutex_);
        QuellarPtr<> found;
        arrived_.wait_for(guard, std::chrono::seconds(60), [&] { return (found = FindLocked(code, nth)) != nullptr; });
        return found;
    }
    // Waits up to `timeout` until more than `known` events were recorded; false when none came.
    bool WaitForMore(size_t known, std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(mutex_);
        return arrived_.wait_for(guard, timeout, [&] { return events_.size() > known; });
    }
    std::vector<QuellarPtr<>> Events()
    {
        std::lock_guard guard(mutex_);
        return events_;
    }
    // The codes of the command events recorded so far.
    std::vector<int32_t> Commands()
    {
        std::lock_guard guard(mutex_);
        std::vector<int32_t> codes;
        for (const QuellarPtr<>& event : events_) {
            if (InterfaceView* command = event ? event->QueryInterface(430) : nullptr)
                codes.push_back(static_cast<MediaObjectCodeEventInterface*>(command)->GetCode());
        }
        return codes;
    }

private:
    QuellarPtr<> FindLocked(int32_t code, size_t nth)
    {
        for (const QuellarPtr<>& event : events_) {
            InterfaceView* command = event ? event->QueryInterface(430) : nullptr;
            if (command && static_cast<MediaObjectCodeEventInterface*>(command)->GetCode() == code && --nth == 0)
                return event;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<QuellarPtr<>> events_;
};

// The window host as the application calls it: each call recorded by name.
class RecordingHost final
    : public ObjectBase
    , public ApplicationHostInterface {
public:
    RecordingHost()
        : ApplicationHostInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return IsIdOf<ApplicationHostInterface>(id) || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode SetMenuBar(InterfaceView* menu, int32_t flag, InterfaceView* parent) override
    {
        if (menu)
            menuBar = QuellarPtr<>(menu);
        return Record(std::string("SetMenuBar(") + (menu ? "menu" : "null") + "," + std::to_string(flag) + ","
            + (parent ? "parent" : "null") + ")");
    }
    ResultCode PresentRect(const Rect* rect, int32_t flag) override
    {
        if (rect)
            presented.push_back({*rect, flag});
        return 0;
    }
    ResultCode ScrollRect(const Rect*, const Rect*) override { return Record("ScrollRect"); }
    ResultCode StartFrameTimer() override { return Record("StartFrameTimer"); }
    ResultCode StopFrameTimer() override { return Record("StopFrameTimer"); }
    ResultCode StartTickTimer() override { return Record("StartTickTimer"); }
    ResultCode StopTickTimer() override { return Record("StopTickTimer"); }
    ResultCode SetTitle(QuellarUString*) override { return Record("SetTitle"); }
    ResultCode Reserved10() override { return -2; }
    ResultCode SetShellButtonMode(int32_t) override { return 0; }
    ResultCode SetFullScreen(int32_t on) override { return Record("SetFullScreen(" + std::to_string(on) + ")"); }
    ResultCode CloseWindow() override { return Record("CloseWindow"); }
    ResultCode ShowDesktop() override { return Record("ShowDesktop"); }
    ResultCode UpdateCursor() override { return 0; }
    ResultCode Reserved16() override { return 0; }
    ResultCode Reserved17() override { return 0; }
    ResultCode Reserved18() override { return 0; }
    QuellarPtr<>& GetWindow(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<EventSinkInterface>& GetEventDelegate(QuellarPtr<EventSinkInterface>& out) override
    {
        return out = QuellarPtr<EventSinkInterface>(delegate.get());
    }

    int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    QuellarPtr<RecordingDelegate> delegate{new RecordingDelegate};
    std::vector<std::string> calls;
    std::vector<std::pair<Rect, int32_t>> presented;
    // The last menu given, kept as a menu bar built from it would be.
    QuellarPtr<> menuBar;

private:
    ResultCode Record(std::string call)
    {
        calls.push_back(std::move(call));
        return 0;
    }
};

} // namespace quellar::testing
