#include "platform/linux/host/CloseOnSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quellar::host {

namespace {

// A signal handler reaches nothing but what is static: the write end of the live instance's pipe.
std::atomic<int> signalPipe {-1};

// The byte that ends the watching thread; a signal writes its own number, never 0.
constexpr unsigned char kStop = 0;

// A full pipe already holds a close on its way: the byte is not needed then.
void WriteByte(int fd, unsigned char byte)
{
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
}

void OnSignal(int number)
{
    const int saved = errno;
    if (const int fd = signalPipe.load(); fd >= 0)
        WriteByte(fd, static_cast<unsigned char>(number));
    errno = saved;
}

} // namespace

std::unique_ptr<CloseOnSignals> CloseOnSignals::Install(std::function<void()> close)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    // The handler must never wait for the reader.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::unique_ptr<CloseOnSignals> installed(
        new (std::nothrow) CloseOnSignals(FileDescriptor(ends[0]), FileDescriptor(ends[1]), std::move(close)));
    if (!installed)
        return nullptr;
    try {
        installed->thread_ = std::thread([watcher = installed.get()] { watcher->Watch(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    signalPipe = installed->write_.get();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &installed->previous_[i]);
    return installed;
}

CloseOnSignals::CloseOnSignals(FileDescriptor read, FileDescriptor write, std::function<void()> close)
    : read_(std::move(read))
    , write_(std::move(write))
    , close_(std::move(close))
{
}

CloseOnSignals::~CloseOnSignals()
{
    if (signalPipe.load() == write_.get()) {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
        signalPipe = -1;
    }
    if (thread_.joinable()) {
        WriteByte(write_.get(), kStop);
        thread_.join();
    }
}

void CloseOnSignals::Watch()
{
    for (;;) {
        unsigned char byte = kStop;
        const ssize_t got = read(read_.get(), &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || byte == kStop)
            return;
        close_();
    }
}

} // namespace quellar::host
