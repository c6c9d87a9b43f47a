#pragma once

#include <condition_variable>
#include <mutex>

namespace quellar::testing {

// Waits on a step number shared with one other thread.
class Steps {
public:
    void Reach(int step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        step_ = step;
        changed_.notify_all();
    }
    void Await(int step)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return step_ == step; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int step_ = 0;
};

} // namespace quellar::testing
