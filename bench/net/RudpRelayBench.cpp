// Messages of 1 B .. 64 KiB both ways over four connections at once, compared byte for byte: over
// reliable UDP on bare loopback and through user-space relays that lose, reorder, duplicate and
// truncate datagrams, and over four TCP socket pairs on loopback (the peer, each message framed
// by its length). Each case reports its rate; BM_RudpTable prints the table and the ratios:
// reliable UDP / TCP at 0 % loss (goal 0.3 or more), 5 % loss / its own 0 % relay rate (goal 0.5 or
// more), both from medians of runs in turns, the 99th percentile delivery time of 64 KiB
// messages at 1 % loss (goal under 1 s), and the processor time per megabyte of ours and of TCP on
// loopback, which a loaded machine moves far less than the rates. The table leaves out the
// process's first turns, while its memory grows (see BM_RudpTable). BM_RudpOutages times a
// transfer over one connection through a relay that lets nothing pass for 0.3, 1 and 3 s in its
// midst: how long after the outage's end the next message arrives (goal: at the sender's first
// resend after it, whose back-off is at most 3 s, as TCP resumes at its next retransmission), and
// the transfer's time against the same transfer without an outage.
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "net/NetClasses.h"
#include "net/common/ByteOrder.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"
#include "tests/net/ImpairedRelay.h"
#include "tests/net/RudpExchange.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::ImpairedRelay;
using quellar::testing::RudpExchange;

namespace {

constexpr int32_t kLinks = 4;
constexpr int32_t kMessages = 100;
constexpr auto kLimit = std::chrono::seconds(60);

uint32_t Loopback()
{
    return inet_addr("127.0.0.1");
}

struct RudpLinks {
    QuellarPtr<ReliableUdpSocketInterface> listener;
    std::vector<std::unique_ptr<ImpairedRelay>> relays;
    std::vector<QuellarPtr<ReliableUdpSocketInterface>> clients;
    std::vector<QuellarPtr<ReliableUdpSocketInterface>> servers;
};

// `count` connections, through relays with `rules` (and `outage`) unless `direct`.
bool OpenRudp(RudpLinks& links, bool direct, ImpairedRelay::Rules rules, int32_t count = kLinks,
    const ImpairedRelay::Outage& outage = {})
{
    EnsureBenchServices(RegisterNetClasses);
    links.listener = Create<ReliableUdpSocketInterface>();
    int32_t port = 0;
    if (links.listener->Listen(u"127.0.0.1", 0, -1) < 0 || !links.listener->GetAddress(nullptr, &port, nullptr))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t target = port;
        if (!direct) {
            rules.seed = static_cast<uint32_t>(i + 1);
            links.relays.push_back(std::make_unique<ImpairedRelay>(port, rules, outage));
            target = links.relays.back()->port();
        }
        links.clients.push_back(Create<ReliableUdpSocketInterface>());
        if (links.clients.back()->Connect(Loopback(), target, SocketInterface::kTcp, 0) < 0)
            return false;
        QuellarPtr<SocketInterface> accepted;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (links.listener->Accept(accepted) != Result::Ok && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        links.servers.push_back(QueryAs<ReliableUdpSocketInterface>(accepted));
        if (!links.servers.back())
            return false;
    }
    return true;
}

RudpExchange::Result RunRudp(bool direct, ImpairedRelay::Rules rules)
{
    RudpLinks links;
    if (!OpenRudp(links, direct, rules))
        return {};
    std::vector<std::pair<ReliableUdpSocketInterface*, ReliableUdpSocketInterface*>> pairs;
    for (size_t i = 0; i < links.clients.size(); ++i)
        pairs.emplace_back(links.clients[i].get(), links.servers[i].get());
    return RudpExchange::Run(pairs, kMessages, kLimit);
}

// The same messages over TCP, each framed by a 32-bit length; blocking sockets, one thread per
// direction and end.
bool WriteAll(SocketInterface& socket, const char* data, int32_t length)
{
    while (length > 0) {
        int32_t count = 0;
        const ResultCode result = socket.Send(data, length, &count);
        if (result < 0 && result != Result::TimedOut)
            return false;
        data += count;
        length -= count;
    }
    return true;
}

bool ReadAll(SocketInterface& socket, char* data, int32_t length)
{
    while (length > 0) {
        int32_t count = 0;
        const ResultCode result = socket.Receive(data, length, &count, nullptr, nullptr);
        if (result < 0 && result != Result::NotReady)
            return false;
        data += count;
        length -= count;
    }
    return true;
}

RudpExchange::Result RunTcp()
{
    EnsureBenchServices(RegisterNetClasses);
    RudpExchange::Result result;
    const QuellarPtr<SocketInterface> listener = Create<SocketInterface>();
    int32_t port = 0;
    if (listener->Listen(u"127.0.0.1", 0, 8) != 0 || !listener->GetAddress(nullptr, &port, nullptr))
        return result;
    std::vector<QuellarPtr<SocketInterface>> ends;
    for (int32_t i = 0; i < kLinks; ++i) {
        ends.push_back(Create<SocketInterface>());
        if (ends.back()->Connect(Loopback(), port, SocketInterface::kTcp, 0) < 0)
            return result;
        QuellarPtr<SocketInterface> accepted;
        listener->Accept(accepted);
        if (!accepted)
            return result;
        ends.push_back(accepted);
    }
    for (const auto& end : ends)
        end->SetTimeout(10'000);
    std::vector<int64_t> delivered(ends.size(), 0);
    std::vector<int64_t> bytes(ends.size(), 0);
    // As for reliable UDP, the messages are made before the clock starts; end e sends stream e.
    std::vector<std::vector<std::string>> messages(ends.size());
    for (size_t e = 0; e < ends.size(); ++e) {
        for (int32_t k = 0; k < kMessages; ++k)
            messages[e].push_back(RudpExchange::Message(static_cast<uint32_t>(e), k));
    }
    std::vector<std::thread> threads;
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    for (size_t e = 0; e < ends.size(); ++e) {
        threads.emplace_back([&, e] {
            for (const std::string& message : messages[e]) {
                uint8_t head[4];
                StoreLE32(head, static_cast<uint32_t>(message.size()));
                if (!WriteAll(*ends[e], reinterpret_cast<const char*>(head), 4)
                    || !WriteAll(*ends[e], message.data(), static_cast<int32_t>(message.size())))
                    return;
            }
        });
        threads.emplace_back([&, e] {
            // End e reads what its partner (e ^ 1) writes.
            const std::vector<std::string>& expected = messages[e ^ 1];
            std::string buffer;
            for (int32_t k = 0; k < kMessages; ++k) {
                uint8_t head[4];
                if (!ReadAll(*ends[e], reinterpret_cast<char*>(head), 4))
                    return;
                buffer.resize(LoadLE32(head));
                if (!ReadAll(*ends[e], buffer.data(), static_cast<int32_t>(buffer.size())))
                    return;
                if (buffer != expected[static_cast<size_t>(k)])
                    return;
                ++delivered[e];
                bytes[e] += static_cast<int64_t>(buffer.size());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    result.sent = static_cast<int64_t>(ends.size()) * kMessages;
    for (size_t e = 0; e < ends.size(); ++e) {
        result.delivered += delivered[e];
        result.bytes += bytes[e];
    }
    return result;
}

double Rate(const RudpExchange::Result& result)
{
    return result.seconds > 0 ? static_cast<double>(result.bytes) / result.seconds : 0;
}

// Processor milliseconds per megabyte delivered: unlike the rate, this barely moves with the
// machine's load.
double CpuPerMegabyte(const RudpExchange::Result& result)
{
    return result.bytes > 0 ? result.cpuSeconds * 1e3 / (static_cast<double>(result.bytes) / 1e6) : 0;
}

void Report(benchmark::State& state, const RudpExchange::Result& result)
{
    state.counters["bytes_per_second"] = Rate(result);
    state.counters["delivered"] = static_cast<double>(result.delivered);
    state.counters["of"] = static_cast<double>(result.sent);
    state.counters["wrong"] = static_cast<double>(result.wrong);
    state.counters["p99_64k_ms"] = result.Percentile(0.99);
    state.counters["cpu_ms_per_MB"] = CpuPerMegabyte(result);
}

struct Row {
    const char* name;
    bool direct;
    ImpairedRelay::Rules rules;
};

const Row kRows[] = {
    {"direct loopback", true, {}},
    {"relay, 0% loss", false, {}},
    {"1% loss", false, {10, 0, 0, 0, 1}},
    {"5% loss", false, {50, 0, 0, 0, 1}},
    {"15% loss", false, {150, 0, 0, 0, 1}},
    {"30% loss", false, {300, 0, 0, 0, 1}},
    {"reordering 0-50 ms", false, {0, 0, 0, 50, 1}},
    {"30% loss, reordering, 2% duplicates", false, {300, 20, 0, 50, 1}},
    {"5% loss, reordering, duplicates, truncation", false, {50, 20, 10, 50, 1}},
};

void BM_RudpRow(benchmark::State& state)
{
    const Row& row = kRows[state.range(0)];
    RudpExchange::Result result;
    for (auto _ : state)
        result = RunRudp(row.direct, row.rules);
    state.SetLabel(row.name);
    Report(state, result);
}

void BM_TcpPeer(benchmark::State& state)
{
    RudpExchange::Result result;
    for (auto _ : state)
        result = RunTcp();
    Report(state, result);
}

// The run of median rate among `runs`.
const RudpExchange::Result& Median(std::vector<RudpExchange::Result>& runs)
{
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return Rate(a) < Rate(b); });
    return runs[runs.size() / 2];
}

double MedianCpuPerMegabyte(const std::vector<RudpExchange::Result>& runs)
{
    std::vector<double> costs;
    for (const RudpExchange::Result& run : runs)
        costs.push_back(CpuPerMegabyte(run));
    std::sort(costs.begin(), costs.end());
    return costs.empty() ? 0 : costs[costs.size() / 2];
}

// Every row once, then the ratios against the goals. The rates of TCP and of our rows on a shared
// machine swing several times over between runs, so TCP and the rows the ratios compare (direct,
// relay at 0 % and at 5 % loss) run in turns, kTurns times each, and the ratios take the medians.
void BM_RudpTable(benchmark::State& state)
{
    constexpr int32_t kTurns = 5;
    // A young process first grows its memory (the allocators' banks and arenas, thread stacks):
    // its first dozen sets of links each fault in megabytes of fresh pages and run at about half
    // the rate of later ones. Those turns are run first and left out, for both transports, so that
    // the ratios compare steady rates; the first turn's rates are printed too.
    constexpr int32_t kWarmUpTurns = 4;
    constexpr size_t kRatioRows[] = {0, 1, 3};
    for (auto _ : state) {
        RudpExchange::Result firstTcp;
        RudpExchange::Result firstDirect;
        for (int32_t turn = 0; turn < kWarmUpTurns; ++turn) {
            const RudpExchange::Result tcp = RunTcp();
            if (turn == 0)
                firstTcp = tcp;
            for (const size_t index : kRatioRows) {
                const RudpExchange::Result run = RunRudp(kRows[index].direct, kRows[index].rules);
                if (turn == 0 && index == 0)
                    firstDirect = run;
            }
        }
        std::vector<RudpExchange::Result> tcpRuns;
        std::vector<std::vector<RudpExchange::Result>> turns(std::size(kRows));
        for (int32_t turn = 0; turn < kTurns; ++turn) {
            tcpRuns.push_back(RunTcp());
            for (const size_t index : kRatioRows)
                turns[index].push_back(RunRudp(kRows[index].direct, kRows[index].rules));
        }
        const RudpExchange::Result tcp = Median(tcpRuns);
        std::printf("\n%-46s %9s %9s %7s %10s\n", "reliable UDP", "delivered", "MB/s", "wrong", "p99 64K ms");
        std::vector<RudpExchange::Result> results;
        for (size_t index = 0; index < std::size(kRows); ++index) {
            const Row& row = kRows[index];
            results.push_back(turns[index].empty() ? RunRudp(row.direct, row.rules) : Median(turns[index]));
            const RudpExchange::Result& r = results.back();
            std::printf("%-46s %4lld/%-4lld %9.2f %7lld %10.0f", row.name, static_cast<long long>(r.delivered),
                static_cast<long long>(r.sent), Rate(r) / 1e6, static_cast<long long>(r.wrong), r.Percentile(0.99));
            if (!turns[index].empty()) {
                std::printf(" (median; %.2f .. %.2f)", Rate(turns[index].front()) / 1e6, Rate(turns[index].back()) / 1e6);
                for (const RudpExchange::Result& run : turns[index]) {
                    if (!run.Complete())
                        std::printf(" incomplete run: %lld/%lld, %lld wrong", static_cast<long long>(run.delivered),
                            static_cast<long long>(run.sent), static_cast<long long>(run.wrong));
                }
            }
            std::printf("\n");
        }
        std::printf("%-46s %4lld/%-4lld %9.2f (median; %.2f .. %.2f)\n", "TCP peer, loopback",
            static_cast<long long>(tcp.delivered), static_cast<long long>(tcp.sent), Rate(tcp) / 1e6,
            Rate(tcpRuns.front()) / 1e6, Rate(tcpRuns.back()) / 1e6);
        const double toTcp = Rate(tcp) > 0 ? Rate(results[0]) / Rate(tcp) : 0;
        const double lossToOwn = Rate(results[1]) > 0 ? Rate(results[3]) / Rate(results[1]) : 0;
        std::printf("ratio ours/TCP at 0%% loss: %.3f (goal >= 0.3; medians of %d turns)\n", toTcp, kTurns);
        std::printf("ratio 5%% loss / own 0%% relay rate: %.3f (goal >= 0.5; medians of %d turns)\n", lossToOwn, kTurns);
        std::printf("p99 delivery of 64 KiB at 1%% loss: %.0f ms (goal < 1000)\n", results[2].Percentile(0.99));
        std::printf("processor ms per MB on loopback, ours / TCP: %.2f / %.2f (medians of %d turns)\n",
            MedianCpuPerMegabyte(turns[0]), MedianCpuPerMegabyte(tcpRuns), kTurns);
        std::printf("first turn of a fresh process, left out above: ours %.2f MB/s, TCP %.2f MB/s, ratio %.3f\n",
            Rate(firstDirect) / 1e6, Rate(firstTcp) / 1e6, Rate(firstTcp) > 0 ? Rate(firstDirect) / Rate(firstTcp) : 0);
        std::fflush(stdout);
        state.counters["ratio_to_tcp"] = toTcp;
        state.counters["ratio_5pct_to_own"] = lossToOwn;
        state.counters["p99_1pct_ms"] = results[2].Percentile(0.99);
    }
}

// One connection carries kTransferMessages of 64 KiB one way through a relay that lets nothing
// pass either way for `outageMs` from its kOutageAfter-th datagram on.
struct OutageRun {
    bool complete = false;
    double seconds = 0;
    // From the outage's end to the first message read after it.
    double resumeMs = 0;
};

constexpr int32_t kTransferMessages = 128;
constexpr int64_t kOutageAfter = 2000;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

OutageRun RunOutage(int64_t outageMs)
{
    OutageRun run;
    RudpLinks links;
    if (!OpenRudp(links, false, {}, 1, {kOutageAfter, outageMs, ImpairedRelay::Ways::Both, {}}))
        return run;
    ReliableUdpSocketInterface& sender = *links.servers[0];
    ReliableUdpSocketInterface& reader = *links.clients[0];
    std::vector<std::string> messages;
    for (int32_t k = 0; k < kTransferMessages; ++k)
        messages.push_back(std::string(RudpExchange::kLargest, static_cast<char>('a' + k % 26)));
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kLimit;
    std::thread sending([&] {
        for (const std::string& message : messages) {
            ResultCode sent;
            while ((sent = sender.SendMessage(message.data(), static_cast<int32_t>(message.size()), 1)) == Result::TimedOut
                && std::chrono::steady_clock::now() < deadline) {
                int32_t available = 0;
                sender.WaitData(&available, 1);
            }
            if (sent != Result::Ok)
                return;
        }
    });
    std::vector<char> buffer(RudpExchange::kLargest + 1);
    int32_t read = 0;
    int64_t firstAfter = -1;
    bool intact = true;
    while (read < kTransferMessages && std::chrono::steady_clock::now() < deadline) {
        int32_t length = static_cast<int32_t>(buffer.size());
        if (reader.ReadMessage(buffer.data(), &length, nullptr) != Result::Ok) {
            int32_t available = 0;
            reader.WaitData(&available, 5);
            continue;
        }
        intact = intact && messages[static_cast<size_t>(read)] == std::string_view(buffer.data(), static_cast<size_t>(length));
        ++read;
        const int64_t began = links.relays[0]->outageStart();
        if (firstAfter < 0 && outageMs > 0 && began >= 0 && SteadyMs() >= began + outageMs)
            firstAfter = SteadyMs() - (began + outageMs);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sending.join();
    run.complete = intact && read == kTransferMessages;
    run.resumeMs = static_cast<double>(firstAfter);
    return run;
}

void BM_RudpOutages(benchmark::State& state)
{
    constexpr int64_t kOutages[] = {300, 1000, 3000};
    for (auto _ : state) {
        const OutageRun none = RunOutage(0);
        std::printf("\n%-28s %10s %12s %12s %14s\n", "8 MiB over one link", "complete", "resumed ms", "transfer s",
            "beyond outage s");
        std::printf("%-28s %10s %12s %12.2f\n", "no outage", none.complete ? "yes" : "NO", "-", none.seconds);
        for (const int64_t outage : kOutages) {
            const OutageRun run = RunOutage(outage);
            char name[40];
            std::snprintf(name, sizeof name, "outage %.1f s both ways", static_cast<double>(outage) / 1000);
            std::printf("%-28s %10s %12.0f %12.2f %14.2f\n", name, run.complete ? "yes" : "NO", run.resumeMs, run.seconds,
                run.seconds - none.seconds - static_cast<double>(outage) / 1000);
            state.counters["resume_ms_" + std::to_string(outage)] = run.resumeMs;
            state.counters["extra_s_" + std::to_string(outage)] = run.seconds - none.seconds - static_cast<double>(outage) / 1000;
        }
        std::printf("goal: resumed within the sender's back-off (at most 3000 ms); beyond the outage about that, not more\n");
        std::fflush(stdout);
    }
}

} // namespace

BENCHMARK(BM_RudpRow)->DenseRange(0, static_cast<int64_t>(std::size(kRows)) - 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpPeer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RudpTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RudpOutages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
