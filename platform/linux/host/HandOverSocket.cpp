/*
 * Carries a second start's argument to the running instance over a UNIX stream socket.
 * HandOverSend connects and writes one record; on the other side Listen claims the path and starts
 * a thread on which Run accepts connections one at a time and Serve decodes each. A pipe, polled
 * by both Run and Serve, lets the destructor end the thread wherever it waits.
 */
#include "platform/linux/host/HandOverSocket.h"

#include "platform/linux/host/HandOver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quellar::host {

namespace {

// How long a connection may pause before it is dropped: a peer cannot hold the listener.
constexpr int kPeerPauseMs = 1000;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool AddressOf(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte too, hence >= and the size + 1 copied below.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

FileDescriptor Connect(const std::string& path)
{
    sockaddr_un address;
    if (!AddressOf(path, address))
        return {};
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return {};
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return {};
    return socket;
}

} // namespace

bool MakePrivateFolder(const std::string& folder)
{
    // A fresh data folder (QUELLAR_DATA_DIR naming one not made yet) gets its missing parents,
    // or the first run would have neither a private settings folder nor a hand-over socket.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        // An existing parent keeps its mode; 0700 applies only to folders made here.
        if (mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused. The owner
    // is checked before the mode is touched.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return false;
    // Mode 0755 leaves 055 under the mask and is tightened; 0700 leaves 0 and needs no chmod.
    return (info.st_mode & 077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns
        // a peer's early close into an error return; without it SIGPIPE could end the process.
        const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::string HandOverSocketPath(const std::string& dataFolder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative value falls through to the data folder.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + (std::string_view(runtime).ends_with('/') ? "" : "/") + "QuellarTV.sock";
    return dataFolder + "QuellarTV/QuellarTV.sock";
}

std::string HandOverRecord(uint32_t tag, std::u16string_view argument)
{
    // Tag 120 with "A" gives the bytes 78 00 00 00 41 00 00 00. A 0 unit within the argument would
    // end it there, as Serve stops at the first one.
    std::string record;
    for (int shift = 0; shift < 32; shift += 8)
        record += static_cast<char>((tag >> shift) & 0xFF);
    for (const char16_t unit : argument) {
        record += static_cast<char>(unit & 0xFF);
        record += static_cast<char>(unit >> 8);
    }
    record.append(2, '\0');
    return record;
}

std::unique_ptr<HandOverListener> HandOverListener::Listen(const std::string& path, Deliver deliver,
    Outcome& outcome, uid_t peerUid)
{
    // Set first, so that each early return below reports a failure unless it says otherwise.
    outcome = Outcome::Failed;
    sockaddr_un address;
    if (!AddressOf(path, address) || !MakePrivateFolder(FolderOf(path)))
        return nullptr;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return nullptr;
    const auto bound = [&] {
        return bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    };
    if (!bound()) {
        if (errno != EADDRINUSE)
            return nullptr;
        // The socket's file outlives its process, so only a connection tells a live instance from
        // a leftover. This one closes at once without a record, and Serve at the other end then
        // delivers nothing.
        if (Connect(path).valid()) {
            outcome = Outcome::OtherInstance;
            return nullptr;
        }
        // Nothing answers: what lies there is left from an instance that ended.
        unlink(path.c_str());
        if (!bound())
            return nullptr;
    }
    if (listen(socket.get(), 4) != 0) {
        // bind made the file, and closing the descriptor does not remove it.
        unlink(path.c_str());
        return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0)
        return nullptr;
    std::unique_ptr<HandOverListener> listener(new (std::nothrow) HandOverListener(path, std::move(socket),
        FileDescriptor(wake[0]), FileDescriptor(wake[1]), std::move(deliver), peerUid));
    if (!listener)
        return nullptr;
    // The thread uses the bare pointer, so the destructor must stop it before the members go.
    listener->thread_.Start("Hand-over", [raw = listener.get()] { raw->Run(); });
    outcome = Outcome::Listening;
    return listener;
}

HandOverListener::HandOverListener(std::string path, FileDescriptor socket, FileDescriptor wakeRead,
    FileDescriptor wakeWrite, Deliver deliver, uid_t peerUid)
    : path_(std::move(path))
    , socket_(std::move(socket))
    , wakeRead_(std::move(wakeRead))
    , wakeWrite_(std::move(wakeWrite))
    , deliver_(std::move(deliver))
    , peerUid_(peerUid)
{
}

// The byte goes out before Stop, because Run polls without a time limit and an idle listener wakes
// for nothing else. Nobody reads the byte, so the pipe stays readable: it ends Serve first and
// then Run.
HandOverListener::~HandOverListener()
{
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite_.get(), &stop, 1);
    thread_.Stop();
    unlink(path_.c_str());
}

void HandOverListener::Run()
{
    for (;;) {
        pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        // After an interrupted poll both revents are still 0, and the loop polls again.
        if (poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents)
            return;
        if (!(waits[0].revents & POLLIN))
            continue;
        FileDescriptor connection(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid())
            Serve(connection.get());
    }
}

void HandOverListener::Serve(int connection)
{
    // The kernel supplies the peer's user id, and it is compared before any byte is read.
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != peerUid_)
        return;
    // The decoding state lives outside the receive loop, since a stream may split the record
    // anywhere, even within the tag or a unit.
    uint32_t tag = 0;
    size_t tagBytes = 0;
    // The first byte of a unit whose second has not come yet; -1 for none.
    int32_t lowByte = -1;
    std::u16string units;
    uint8_t buffer[4096];
    for (;;) {
        pollfd waits[2] = {{connection, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        const int ready = poll(waits, 2, kPeerPauseMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 means the peer paused too long. The pipe is watched here as well, so that stopping
        // need not wait out the pause.
        if (ready <= 0 || waits[1].revents)
            return;
        const ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR)
            continue;
        // A close before the 0 unit discards what was gathered.
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            const uint8_t byte = buffer[i];
            if (tagBytes < 4) {
                // The cast comes before the shift because the fourth byte moves up by 24 bits,
                // which could overflow a signed int.
                tag |= static_cast<uint32_t>(byte) << (8 * tagBytes++);
                continue;
            }
            if (lowByte < 0) {
                lowByte = byte;
                continue;
            }
            // Bytes 41 then 00 make 0x0041.
            const auto unit = static_cast<char16_t>(lowByte | byte << 8);
            lowByte = -1;
            if (unit != 0) {
                // What the receiver would not keep is not kept here either.
                if (units.size() < HandOverReceiver::kLongestText)
                    units += unit;
                continue;
            }
            // Delivery starts only once the record is complete, so a broken connection never
            // leaves half a text with the receiver. An empty argument delivers just the 0, and
            // bytes after the 0 unit are ignored.
            for (const char16_t kept : units)
                deliver_(tag, kept);
            deliver_(tag, 0);
            return;
        }
    }
}

bool HandOverSend(const std::string& path, uint32_t tag, std::u16string_view argument)
{
    const FileDescriptor socket = Connect(path);
    if (!socket.valid())
        return false;
    const std::string record = HandOverRecord(tag, argument);
    // True means that the socket took the whole record, not that the other instance has delivered
    // it.
    return WriteAll(socket.get(), record.data(), record.size());
}

} // namespace quellar::host
