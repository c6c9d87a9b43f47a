#pragma once

#include <condition_variable>
#include <pthread.h>
#include <mutex>
#include <thread>
#include <utility>

namespace quellar {

// The thread of a wave stream (writer, pacer or watcher), with the lock and the condition it
// shares with the stream's operations on the caller's thread. It is joined by Stop, on the
// caller's thread, at the latest when it is destroyed.
class WaveStreamThread {
public:
    WaveStreamThread() = default;
    ~WaveStreamThread() { Stop(); }
    WaveStreamThread(const WaveStreamThread&) = delete;
    WaveStreamThread& operator=(const WaveStreamThread&) = delete;

    // `name` is the operating-system thread name, at most 15 bytes.
    template<class Run>
    void Start(const char* name, Run run)
    {
        thread_ = std::thread(std::move(run));
        pthread_setname_np(thread_.native_handle(), name);
    }

    // Asks the thread to end and joins it; false when that was asked before.
    bool Stop()
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return false;
            stopping = true;
        }
        changed.notify_all();
        if (thread_.joinable())
            thread_.join();
        return true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Under the mutex.
    bool stopping = false;

private:
    std::thread thread_;
};

} // namespace quellar
