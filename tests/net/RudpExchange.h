#pragma once

#include "net/interfaces/ReliableUdpSocketInterface.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// Messages of 1 B .. 64 KiB sent both ways over connected reliable-UDP socket pairs at once, each
// end on a thread of its own, every received message compared byte for byte with what was sent.
class RudpExchange {
public:
    static constexpr int32_t kLargest = 64 * 1024;

    struct Result {
        int64_t sent = 0;
        int64_t delivered = 0;
        // Messages that arrived with other bytes or out of order.
        int64_t wrong = 0;
        int64_t bytes = 0;
        double seconds = 0;
        // Processor time the whole process spent meanwhile, all threads together: what the links
        // cost, apart from how long they waited.
        double cpuSeconds = 0;
        // Send-to-read times of the messages of kLargest / 2 bytes or more, in milliseconds.
        std::vector<double> largeDelaysMs;

        bool Complete() const { return wrong == 0 && delivered == sent; }
        double Percentile(double share) const
        {
            if (largeDelaysMs.empty())
                return 0;
            std::vector<double> sorted = largeDelaysMs;
            std::sort(sorted.begin(), sorted.end());
            return sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * static_cast<double>(sorted.size())))];
        }
    };

    // The length and bytes of message `index` of one direction: lengths spread over 1 .. kLargest,
    // with every tenth message of the largest size.
    static std::string Message(uint32_t stream, int32_t index)
    {
        uint32_t state = stream * 2'654'435'761u + static_cast<uint32_t>(index) * 40'503u + 1;
        auto next = [&state] {
            state = state * 1'103'515'245u + 12'345u;
            return state >> 8;
        };
        const size_t length = index % 10 == 9 ? kLargest : 1 + next() % kLargest;
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(next());
        return bytes;
    }

    // Runs `count` messages each way over every pair, for at most `limit`.
    static Result Run(const std::vector<std::pair<ReliableUdpSocketInterface*, ReliableUdpSocketInterface*>>& pairs,
        int32_t count, std::chrono::milliseconds limit)
    {
        std::vector<Direction> directions(pairs.size() * 2);
        // Every message is made before the clock starts: the time is the links', not the
        // generator's.
        for (size_t d = 0; d < directions.size(); ++d)
            directions[d].Prepare(static_cast<uint32_t>(d), count);
        std::vector<std::thread> ends;
        const std::clock_t cpuStart = std::clock();
        const auto start = Clock::now();
        const auto deadline = start + limit;
        for (size_t i = 0; i < pairs.size(); ++i) {
            Direction& up = directions[2 * i];
            Direction& down = directions[2 * i + 1];
            ends.emplace_back([&, i] { RunEnd(*pairs[i].first, up, down, deadline); });
            ends.emplace_back([&, i] { RunEnd(*pairs[i].second, down, up, deadline); });
        }
        for (std::thread& end : ends)
            end.join();
        Result result;
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        for (const Direction& direction : directions) {
            result.sent += static_cast<int64_t>(direction.messages.size());
            result.delivered += direction.received;
            result.wrong += direction.wrong;
            result.bytes += direction.bytes;
            result.largeDelaysMs.insert(result.largeDelaysMs.end(), direction.largeDelaysMs.begin(),
                direction.largeDelaysMs.end());
        }
        return result;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Direction {
        std::vector<std::string> messages;
        std::vector<std::atomic<int64_t>> sentAt;
        std::atomic<int32_t> next {0};
        int32_t received = 0;
        int64_t wrong = 0;
        int64_t bytes = 0;
        std::vector<double> largeDelaysMs;

        void Prepare(uint32_t stream, int32_t count)
        {
            for (int32_t k = 0; k < count; ++k)
                messages.push_back(Message(stream, k));
            sentAt = std::vector<std::atomic<int64_t>>(static_cast<size_t>(count));
        }
        bool Finished() const { return received + wrong >= static_cast<int32_t>(messages.size()); }
    };

    static int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

    // One socket: sends `out` and reads `in` until both are done or the deadline passed.
    static void RunEnd(ReliableUdpSocketInterface& socket, Direction& out, Direction& in, Clock::time_point deadline)
    {
        std::vector<char> buffer(kLargest + 1);
        while (Clock::now() < deadline) {
            bool busy = false;
            const int32_t next = out.next.load();
            if (next < static_cast<int32_t>(out.messages.size())) {
                const std::string& message = out.messages[static_cast<size_t>(next)];
                out.sentAt[static_cast<size_t>(next)] = NowNs();
                const ResultCode sent = socket.SendMessage(message.data(), static_cast<int32_t>(message.size()), 1);
                if (sent == quellar::Result::Ok) {
                    out.next = next + 1;
                    busy = true;
                } else if (sent != quellar::Result::TimedOut) {
                    return;
                }
            }
            for (;;) {
                int32_t length = static_cast<int32_t>(buffer.size());
                if (socket.ReadMessage(buffer.data(), &length, nullptr) != quellar::Result::Ok)
                    break;
                busy = true;
                const auto index = static_cast<size_t>(in.received + in.wrong);
                if (index >= in.messages.size() || in.messages[index] != std::string_view(buffer.data(), static_cast<size_t>(length))) {
                    ++in.wrong;
                    continue;
                }
                ++in.received;
                in.bytes += length;
                if (length >= kLargest / 2)
                    in.largeDelaysMs.push_back(static_cast<double>(NowNs() - in.sentAt[index].load()) / 1e6);
            }
            if (in.Finished() && out.next.load() >= static_cast<int32_t>(out.messages.size()))
                return;
            if (!busy) {
                int32_t available = 0;
                socket.WaitData(&available, 1);
            }
        }
    }
};

} // namespace quellar::testing
