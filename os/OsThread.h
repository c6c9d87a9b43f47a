#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace quellar::os {

// One operating-system thread. It is created held at a start gate, so that its owner can record
// the handle, priority and running state before the entry runs, and then released by Resume.
// The destructor waits for a thread that was created and not detached.
class OsThread {
public:
    using Entry = void (*)(void* argument);

    static constexpr int32_t kEnded = 0;
    static constexpr int32_t kTimedOut = -23;

    OsThread() = default;
    ~OsThread();
    OsThread(const OsThread&) = delete;
    OsThread& operator=(const OsThread&) = delete;

    // False when the system refused the thread.
    bool Create(Entry entry, void* argument);
    void Resume();

    // Waits up to `ms` milliseconds (negative: no limit) for the entry to return, then joins.
    // kEnded (also without a thread), or kTimedOut.
    int32_t Join(int32_t ms);
    // Lets the thread run on unowned; the object no longer refers to it.
    void Detach();

    bool Exists() const;
    int32_t ThreadId() const;
    // The system's thread name, cut to the 15 bytes it keeps.
    void SetName(const char* name);

    struct State;

private:
    std::shared_ptr<State> current() const;

    // Guards `state_` itself, so joining, detaching and queries may come from any thread.
    mutable std::mutex handleMutex_;
    std::shared_ptr<State> state_;
};

} // namespace quellar::os
