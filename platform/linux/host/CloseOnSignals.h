#pragma once

#include "platform/linux/fs/FileDescriptor.h"

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace quellar::host {

// While it lives, SIGTERM, SIGINT and SIGHUP (a wrapper script passing them on, Ctrl+C, a closed
// terminal) end the run the way the window's own close does, so that the settings are saved and
// the exit code is the normal one. The handler only writes the signal's number to a pipe; a
// thread of its own reads it and calls `close`, which must be safe from any thread. One instance
// at a time.
class CloseOnSignals {
public:
    // Null when the pipe or the thread cannot be made; the signals then keep what they did.
    static std::unique_ptr<CloseOnSignals> Install(std::function<void()> close);
    // Gives the signals their previous handlers back and ends the thread.
    ~CloseOnSignals();

    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    CloseOnSignals(FileDescriptor read, FileDescriptor write, std::function<void()> close);
    void Watch();

    FileDescriptor read_;
    FileDescriptor write_;
    std::function<void()> close_;
    struct sigaction previous_[std::size(kSignals)] {};
    std::thread thread_;
};

} // namespace quellar::host
