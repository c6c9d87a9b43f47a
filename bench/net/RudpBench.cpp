// 64 MiB from an accepted to a connecting socket on 127.0.0.1 in 64 KiB writes: over reliable UDP
// with parity groups of 0 and 4, and over a pair of TCP sockets (the peer), each reporting bytes
// per second.
#include "bench/support/BenchServices.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/services/Create.h"
#include "net/NetClasses.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;

namespace {

// This is 67108864 bytes, or 1024 full pieces.
constexpr int64_t kTotalBytes = 64 << 20;
constexpr int32_t kPiece = 64 << 10;

// inet_addr gives the address in network byte order, and Connect receives it in that form.
uint32_t Loopback()
{
    return inet_addr("127.0.0.1");
}

// Sends kTotalBytes through `sender` in kPiece writes, retrying while the socket is full.
void SendAll(SocketInterface& sender)
{
    const std::vector<char> piece(kPiece, 'b');
    for (int64_t sent = 0; sent < kTotalBytes;) {
        int32_t count = 0;
        const ResultCode result = sender.Send(piece.data(), kPiece, &count);
        // A full socket shows up as a timeout or as success with nothing taken. Neither is an
        // error, so the thread yields and offers the piece again.
        if (result == Result::TimedOut || (result >= 0 && count == 0)) {
            std::this_thread::yield();
            continue;
        }
        if (result < 0)
            return;
        // A partly taken piece needs no offset: all its bytes are equal, so the next write can
        // start from the beginning again.
        sent += count;
    }
    // Not every socket has to offer FlushInterface; where it is present, it is flushed once after
    // the last write.
    if (const auto flush = QueryAs<FlushInterface>(&sender))
        flush->Flush();
}

// Receives until kTotalBytes arrived: the bytes received.
int64_t ReceiveAll(SocketInterface& receiver)
{
    std::vector<char> buffer(kPiece);
    int64_t total = 0;
    while (total < kTotalBytes) {
        int32_t count = 0;
        const ResultCode result = receiver.Receive(buffer.data(), kPiece, &count, nullptr, nullptr);
        // NotReady only means that nothing has arrived yet, so the loop tries again. Any other
        // error ends it, and the short total tells the caller.
        if (result < 0 && result != Result::NotReady)
            break;
        total += count;
    }
    return total;
}

// The timed part shared by all cases. The accepted side sends from its own thread while this one
// receives, because a single thread would stall once the buffers filled. Connections are made
// beforehand and are not part of the time.
void RunTransfer(benchmark::State& state, SocketInterface& server, SocketInterface& client)
{
    int64_t moved = 0;
    for (auto _ : state) {
        std::thread sending([&] { SendAll(server); });
        const int64_t received = ReceiveAll(client);
        // The join comes before the check, since leaving with a joinable thread would terminate
        // the process.
        sending.join();
        if (received != kTotalBytes) {
            state.SkipWithError(("short transfer: " + std::to_string(received) + " bytes").c_str());
            return;
        }
        moved += received;
    }
    state.counters["bytes_per_second"] = benchmark::Counter(static_cast<double>(moved), benchmark::Counter::kIsRate);
}

// Connects two reliable UDP sockets within this process and times the transfer between them. The
// parity group is set on the listener, before it starts listening.
void ReliableUdp(benchmark::State& state, uint32_t parityGroup)
{
    EnsureBenchServices(RegisterNetClasses);
    const QuellarPtr<ReliableUdpSocketInterface> listener = Create<ReliableUdpSocketInterface>();
    uint32_t words[13];
    // The parameters are read first and written back with only word 1 changed, so the others keep
    // their current values.
    listener->GetParameters(words);
    words[1] = parityGroup;
    listener->SetParameters(words);
    int32_t port = 0;
    // Port 0 asks for a free port, and GetAddress then tells which one the client has to connect
    // to.
    if (listener->Listen(u"127.0.0.1", 0, -1) < 0 || !listener->GetAddress(nullptr, &port, nullptr)) {
        state.SkipWithError("cannot listen");
        return;
    }
    const QuellarPtr<ReliableUdpSocketInterface> client = Create<ReliableUdpSocketInterface>();
    if (client->Connect(Loopback(), port, SocketInterface::kTcp, 0) < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    QuellarPtr<SocketInterface> server;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Accept is polled every millisecond because the connection may not be ready at once. After
    // five seconds the loop gives up, and the empty `server` ends the case.
    while (listener->Accept(server) != Result::Ok && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server) {
        state.SkipWithError("nothing accepted");
        return;
    }
    client->SetTimeout(10'000);
    RunTransfer(state, *server, *client);
}

void BM_ReliableUdp_Parity0(benchmark::State& state)
{
    ReliableUdp(state, 0);
}

void BM_ReliableUdp_Parity4(benchmark::State& state)
{
    ReliableUdp(state, 4);
}

// The same transfer over TCP, through the same SocketInterface and RunTransfer, so the difference
// in rate comes from the transport and its socket class.
void BM_InetSocketTcp_Peer(benchmark::State& state)
{
    EnsureBenchServices(RegisterNetClasses);
    const QuellarPtr<SocketInterface> listener = Create<SocketInterface>();
    int32_t port = 0;
    if (listener->Listen(u"127.0.0.1", 0, 5) != 0 || !listener->GetAddress(nullptr, &port, nullptr)) {
        state.SkipWithError("cannot listen");
        return;
    }
    const QuellarPtr<SocketInterface> client = Create<SocketInterface>();
    if (client->Connect(Loopback(), port, SocketInterface::kTcp, 0) < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    QuellarPtr<SocketInterface> server;
    // Accept is called once here, without the polling of the reliable UDP case; if it yields no
    // socket, the case ends.
    listener->Accept(server);
    if (!server) {
        state.SkipWithError("nothing accepted");
        return;
    }
    client->SetTimeout(10'000);
    RunTransfer(state, *server, *client);
}

} // namespace

// Wall time is the measure because the sender runs on a thread of its own, whose work the CPU time
// of this one would leave out.
BENCHMARK(BM_ReliableUdp_Parity0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReliableUdp_Parity4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_InetSocketTcp_Peer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
