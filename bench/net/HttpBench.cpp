// Downloads of one 64 MiB body from a server thread of this process, through our HTTP classes and
// through curl (the peer, a child process), each reporting bytes per second. Cases are registered
// with RegisterDownloadCase, so other readers of HTTP bodies can be added beside these.
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/CodePage.h"
#include "net/NetClasses.h"
#include "net/interfaces/HttpClientInterface.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp so that the curl child gets this process's environment.
extern char** environ;

using namespace quellar;

namespace {

constexpr size_t kBodyBytes = 64u << 20;
// The body is a whole multiple of this, so "/chunked" sends 64 full chunks.
constexpr size_t kChunkBytes = 1u << 20;

// send may take only part of the data, so this loops until all of it is gone. MSG_NOSIGNAL turns a
// connection closed by the client into an error return instead of a SIGPIPE that would end the
// process.
bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

// A minimal HTTP/1.1 server on 127.0.0.1 (a port the kernel picks) that answers every GET with
// the same preloaded body, kept alive, in large sends so that it is never what is measured:
// "/length" with a Content-Length, "/chunked" in 1 MiB chunks. One thread per connection.
class BenchHttpServer {
public:
    // The server is built by the first case that runs and then shared, so the cost of filling the
    // body falls outside the timed loops.
    static BenchHttpServer& Instance()
    {
        static BenchHttpServer server;
        return server;
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    size_t bodySize() const { return body_.size(); }
    bool running() const { return listener_ >= 0; }

private:
    // Fills the body before any thread starts, and nothing changes it afterwards, so connection
    // threads read it without a lock. If a socket call fails, the constructor leaves listener_ at
    // -1 and starts no thread.
    BenchHttpServer()
        : body_(kBodyBytes)
    {
        // Keeps bits 24 to 31 of the product, which gives a repeatable body with varied bytes:
        // index 0 gives 0, index 1 gives 0x9E and index 2 gives 0x3C.
        for (size_t i = 0; i < body_.size(); ++i)
            body_[i] = static_cast<char>((i * 2654435761u) >> 24);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at 0 so that bind takes a free one, and getsockname then reads back
        // which. The steps depend on each other in this order, and the first failure skips the
        // rest.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener_ >= 0)
                close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
        std::thread([this] { AcceptLoop(); }).detach();
    }

    void AcceptLoop()
    {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            // The descriptor is captured by value because the loop's variable is gone by the time
            // the new thread may run.
            std::thread([this, fd] { Serve(fd); }).detach();
        }
    }

    // Answers requests on one connection until the client closes it or a send fails. Bytes
    // received beyond one request head stay in `pending` and start the next, so requests sent back
    // to back are not lost.
    void Serve(int fd)
    {
        const int on = 1;
        // Turns off Nagle's algorithm, so that short pieces such as chunk size lines do not wait
        // for an acknowledgement.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string pending;
        char buffer[4096];
        for (;;) {
            size_t end;
            // A head may arrive in several pieces, so the search repeats after each recv until the
            // blank line is there.
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    close(fd);
                    return;
                }
                pending.append(buffer, static_cast<size_t>(got));
            }
            const std::string head = pending.substr(0, end);
            // The 4 covers the blank line's "\r\n\r\n". What follows is taken as the next head, so
            // requests must carry no body.
            pending.erase(0, end + 4);
            // The spaces match the path as it stands in "GET /chunked HTTP/1.1". Any other path
            // gets the answer with a Content-Length.
            const bool chunked = head.find(" /chunked ") != std::string::npos;
            if (!(chunked ? SendChunked(fd) : SendWithLength(fd))) {
                close(fd);
                return;
            }
        }
    }

    bool SendWithLength(int fd)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(body_.size()) + "\r\n\r\n";
        return SendAll(fd, head.data(), head.size()) && SendAll(fd, body_.data(), body_.size());
    }

    // Sends the body as chunks, each a size in hexadecimal, the data and a line end. A full chunk
    // of 1048576 bytes starts with "100000\r\n".
    bool SendChunked(int fd)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (!SendAll(fd, head.data(), head.size()))
            return false;
        for (size_t offset = 0; offset < body_.size(); offset += kChunkBytes) {
            const size_t size = std::min(kChunkBytes, body_.size() - offset);
            char line[32];
            const int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
            if (!SendAll(fd, line, static_cast<size_t>(length)) || !SendAll(fd, body_.data() + offset, size)
                || !SendAll(fd, "\r\n", 2))
                return false;
        }
        // The chunk of size zero marks the end of the body. The connection stays open, so without
        // it the client would go on waiting for more.
        return SendAll(fd, "0\r\n\r\n", 5);
    }

    std::vector<char> body_;
    int listener_ = -1;
    int port_ = 0;
};

// Downloads `url` once: the bytes received, or -1.
using DownloadFunction = std::function<int64_t(const std::string& url)>;

// A case named `name` that downloads the server's `path` per iteration and reports the rate as
// the counter "bytes_per_second".
void RegisterDownloadCase(const char* name, const char* path, DownloadFunction download)
{
    // The path and the function are copied into the lambda, because it runs long after this
    // registration call has returned.
    benchmark::RegisterBenchmark(name, [path = std::string(path), download](benchmark::State& state) {
        // Services and server are started when the case runs, since registration already happens
        // during static initialisation.
        EnsureBenchServices(RegisterNetClasses);
        BenchHttpServer& server = BenchHttpServer::Instance();
        if (!server.running()) {
            state.SkipWithError("the bench server could not listen on 127.0.0.1");
            return;
        }
        const std::string url = server.Url(path);
        int64_t total = 0;
        for (auto _ : state) {
            const int64_t got = download(url);
            // Every iteration must deliver the full body. A failed download returns -1 and stops
            // the case here too, so no rate is reported from partial data.
            if (got != static_cast<int64_t>(server.bodySize())) {
                state.SkipWithError(("short download: " + std::to_string(got) + " bytes").c_str());
                return;
            }
            total += got;
        }
        // kIsRate divides the total by the elapsed time. That is wall time here, as curl and the
        // server work outside this thread and its CPU time would miss them.
        state.counters["bytes_per_second"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

namespace {

// Keeps one client with keep-alive set for all calls and makes a new query for each. The count
// returned is the size of the collected body, or -1 if a step fails.
int64_t ExecuteWithClient(const std::string& url)
{
    static const QuellarPtr<HttpClientInterface> client = [] {
        QuellarPtr<HttpClientInterface> made = Create<HttpClientInterface>();
        if (made)
            made->SetKeepAlive(1, 0);
        return made;
    }();
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    const std::u16string text = DecodeUtf8(url);
    if (!client || !query || query->SetURL(text.c_str()) < 0 || client->Execute(query.get()) < 0)
        return -1;
    QuellarPtr<> body;
    query->GetBody(body);
    const QuellarPtr<DataBufferInterface> buffer = QueryAs<DataBufferInterface>(body);
    return buffer ? buffer->GetDataSize() : -1;
}

// curl (Debian "curl") as a child process writing to `output`; its own count of the bytes it
// received.
int64_t DownloadWithCurl(const std::string& url, const char* output)
{
    // Carries curl's standard output, which holds only the byte count because the body goes to
    // `output`.
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"curl", "-s", "-o", output, "-w", "%{size_download}", url.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading; while it stays open, read would never
    // report the end of the data.
    close(out[1]);
    std::string printed;
    char buffer[64];
    ssize_t got;
    while (spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0)
        printed.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    // A failed spawn is tested first, so waitpid is not reached with pid still 0, which would mean
    // any child of the process group. A curl that ends with an error counts as a failed download.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtoll(printed.c_str(), nullptr, 10);
}

// A file in memory (tmpfs), removed at exit: curl keeping the whole body as our client does.
const char* MemoryFile()
{
    static const std::string path = [] {
        char pattern[] = "/dev/shm/quellar-http-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        // Without a temporary file the case still runs, but curl then discards the body instead of
        // keeping it.
        if (fd < 0)
            return std::string("/dev/null");
        close(fd);
        // std::atexit takes a plain function pointer, so the lambda cannot capture the name and
        // reads it from this static.
        static const std::string removed = pattern;
        std::atexit([] { unlink(removed.c_str()); });
        return removed;
    }();
    return path.c_str();
}

// The initialiser registers the cases before main starts; the value itself is not used.
[[maybe_unused]] const bool registered = [] {
    RegisterDownloadCase("BM_HttpClientExecute_ContentLength", "/length", ExecuteWithClient);
    RegisterDownloadCase("BM_HttpClientExecute_Chunked", "/chunked", ExecuteWithClient);
    RegisterDownloadCase("BM_Curl_ContentLength_Peer", "/length",
        [](const std::string& url) { return DownloadWithCurl(url, "/dev/null"); });
    RegisterDownloadCase("BM_Curl_ContentLength_IntoMemory_Peer", "/length",
        [](const std::string& url) { return DownloadWithCurl(url, MemoryFile()); });
    return true;
}();

} // namespace
