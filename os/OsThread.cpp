/*
 * Runs an entry function on a pthread, with the gate, end flag and id in a State that owner and
 * thread share. Create returns once the thread has stored its id; Resume opens the gate, and Join
 * waits for the end flag before it reaps the handle. That wait does not hold handleMutex_, so
 * queries, Resume and Detach still get through.
 */
#include "os/OsThread.h"
#include "os/Primitives.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <pthread.h>

namespace quellar::os {

struct OsThread::State {
    Entry entry = nullptr;
    void* argument = nullptr;
    pthread_t handle{};
    std::mutex mutex;
    std::condition_variable changed;
    int32_t threadId = 0;
    bool released = false;
    bool ended = false;
};

namespace {

void* ThreadMain(void* raw)
{
    // The thread holds its own share of the state, so a detached thread outlives its owner.
    auto* handOff = static_cast<std::shared_ptr<OsThread::State>*>(raw);
    std::shared_ptr<OsThread::State> state = std::move(*handOff);
    // Once pthread_create succeeds this copy is the thread's to free; Create frees it only when
    // that call fails.
    delete handOff;
    {
        std::unique_lock guard(state->mutex);
        state->threadId = CurrentThreadId();
        state->changed.notify_all();
        state->changed.wait(guard, [&] { return state->released; });
    }
    state->entry(state->argument);
    {
        std::lock_guard guard(state->mutex);
        state->ended = true;
    }
    state->changed.notify_all();
    return nullptr;
}

} // namespace

OsThread::~OsThread()
{
    if (Exists()) {
        // A thread still held at the gate would never end, and the Join below would wait forever.
        Resume();
        Join(-1);
    }
}

std::shared_ptr<OsThread::State> OsThread::current() const
{
    std::lock_guard guard(handleMutex_);
    return state_;
}

bool OsThread::Create(Entry entry, void* argument)
{
    std::lock_guard handleGuard(handleMutex_);
    if (state_)
        return false;
    auto state = std::make_shared<State>();
    state->entry = entry;
    state->argument = argument;
    auto* handOff = new std::shared_ptr<State>(state);
    if (pthread_create(&state->handle, nullptr, ThreadMain, handOff) != 0) {
        delete handOff;
        return false;
    }
    {
        std::unique_lock guard(state->mutex);
        state->changed.wait(guard, [&] { return state->threadId != 0; });
    }
    state_ = std::move(state);
    return true;
}

void OsThread::Resume()
{
    auto state = current();
    if (!state)
        return;
    {
        std::lock_guard guard(state->mutex);
        state->released = true;
    }
    state->changed.notify_all();
}

int32_t OsThread::Join(int32_t ms)
{
    auto state = current();
    if (!state)
        return kEnded;
    {
        std::unique_lock guard(state->mutex);
        auto ended = [&] { return state->ended; };
        if (ms < 0)
            state->changed.wait(guard, ended);
        else if (!state->changed.wait_for(guard, std::chrono::milliseconds(ms), ended))
            return kTimedOut;
    }
    std::lock_guard handleGuard(handleMutex_);
    // Another Join or a Detach may have taken the handle during the wait, and a second
    // pthread_join on it would be undefined.
    if (state_ == state) {
        pthread_join(state->handle, nullptr);
        state_.reset();
    }
    return kEnded;
}

void OsThread::Detach()
{
    std::lock_guard handleGuard(handleMutex_);
    if (!state_)
        return;
    // The gate stays as it is and Resume cannot reach the thread afterwards, so Resume has to come
    // first.
    pthread_detach(state_->handle);
    state_.reset();
}

bool OsThread::Exists() const
{
    return current() != nullptr;
}

int32_t OsThread::ThreadId() const
{
    auto state = current();
    // Needs no State lock: Create publishes state_ only after the id is set, and the id does not
    // change later.
    return state ? state->threadId : 0;
}

void OsThread::SetName(const char* name)
{
    auto state = current();
    if (!state || !name)
        return;
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(state->handle, shortName);
}

} // namespace quellar::os
