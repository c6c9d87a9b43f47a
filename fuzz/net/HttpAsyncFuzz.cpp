// A download through the HTTP file-system driver whose sockets play the input as the server's
// bytes: "http://" without waiting (the asynchronous reader, its query run by the client's
// sender thread), or "httpt://" (the seek stream) opened at once or deferred. The reader is read
// to its end, sized and sought back; nothing here sleeps, a finished reply is waited for by
// yielding to the sender.
// Input: one byte choosing the route (low two bits) and whether to seek (bit 2), then
// everything the "server" sends back.

#include "fuzz/net/ScriptedSocket.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/services/Create.h"
#include "net/fs/HttpFS.h"
#include "net/http/HttpBody.h"
#include "net/http/HttpText.h"
#include "net/interfaces/HttpClientInterface.h"
#include "net/interfaces/HttpClientSessionInterface.h"
#include "net/interfaces/HttpSeekStreamInterface.h"

#include <cstdlib>
#include <thread>
#include <vector>

using namespace quellar;

namespace {

enum Route : uint8_t { kAsync, kAsyncOnlySuccess, kSeekStream, kSeekStreamDeferred };

// The driver is one shared instance for the process, as in the client: made once and kept, like
// the services object.
FileOpenInterface& Driver()
{
    static const QuellarPtr<FileOpenInterface>* const driver = [] {
        auto* made = new QuellarPtr<FileOpenInterface>(
            QueryAs<FileOpenInterface>(Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 4)));
        if (!*made)
            std::abort();
        return made;
    }();
    return **driver;
}

QuellarPtr<HttpClientInterface> DriverClient()
{
    QuellarPtr<HttpClientInterface> client;
    if (const auto session = QueryAs<HttpClientSessionInterface>(&Driver()))
        session->GetHttpClient(client);
    return client;
}

// Reads until a final result. 14 without bytes means "not yet": the sender is still running the
// query, or the seek stream's socket has nothing now (each such read uses up a step of the
// script, which ends).
void ReadToEnd(ReadStreamInterface& stream)
{
    std::vector<uint8_t> buffer(4096);
    int64_t total = 0;
    for (int32_t round = 0;; ++round) {
        int32_t count = -1;
        const int32_t size = 1 + (round * 977) % 4096;
        const ResultCode result = stream.Read(buffer.data(), size, &count);
        if (count < 0 || count > size)
            std::abort();
        total += count;
        if (total > http::kLargestBody)
            std::abort();
        if (result < 0 || (result == Result::Ok && count == 0))
            return;
        if (result == Result::PartialRead && count == 0)
            std::this_thread::yield();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzing::EnsureNetServices();
    const uint8_t options = data[0];
    const fuzzing::ScopedScriptedSockets sockets(data + 1, size - 1);
    const auto route = static_cast<Route>(options & 3);
    const bool async = route == kAsync || route == kAsyncOnlySuccess;
    const int32_t mode = (route == kAsyncOnlySuccess ? HttpFS::kOnlySuccess : 0)
        | (route == kSeekStream ? 0 : HttpFS::kNoWait);
    const UStringPtr url = http::Make(async ? u"http://127.0.0.1/fuzz" : u"httpt://127.0.0.1/fuzz");
    QuellarPtr<ReadStreamInterface> stream;
    Driver().Open(stream, url.get(), mode);
    if (!stream)
        std::abort();
    if (route == kSeekStreamDeferred) {
        const auto deferred = QueryAs<DeferredOpenInterface>(stream);
        if (!deferred)
            std::abort();
        deferred->OpenDeferred();
    }
    ReadToEnd(*stream);
    // Once the reply is there, seeking waits for nothing.
    if (const auto seekable = QueryAs<SeekableStreamInterface>(stream); seekable && (options & 4)) {
        seekable->GetSize();
        if (seekable->Seek(1) >= 0)
            ReadToEnd(*stream);
        seekable->GetPosition();
    }
    stream = nullptr;
    // Kept connections would carry this input's script into the next one.
    if (const QuellarPtr<HttpClientInterface> client = DriverClient())
        client->Reset();
    return 0;
}
