/*
 * Serves one body from memory to test clients, with a thread that accepts and one more for each
 * connection it takes. A connection thread feeds a request from the stream, compares the path,
 * turns a Range into an offset, size and status, then writes the header and the bytes, and starts
 * over on the same connection. The threads share the path and body, which stay unchanged after
 * construction, and a stop flag they poll. The destructor raises that flag and waits for them all,
 * so it can block until a write in progress returns.
 */
#pragma once

#include "kernel/services/Create.h"
#include "net/interfaces/HttpInterfaces.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"
#include "net/rudp/QuellarRUDPSocket.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quellar::testing {

// An HTTP server over reliable UDP on 127.0.0.1, made of the product's own pieces: a listening
// socket, a socket stream per connection, HttpRequest::Feed and HttpResponse::WriteTo. It answers
// GET `path` with `body` (written in 64 KiB pieces; a Range gets its part, one that names no byte of
// the body a 416) and anything else with 404. Connections use the parity group the listener offers;
// a `plain` server writes and reads plain chunks only, as a peer that knows nothing else.
class RudpHttpServer {
public:
    static constexpr int32_t kPiece = 64 * 1024;

    RudpHttpServer(std::string path, std::string body, uint32_t parityGroup = 0, bool plain = false)
        : path_(std::move(path))
        , body_(std::move(body))
        , listener_(Create<ReliableUdpSocketInterface>())
    {
        if (listener_ && plain)
            static_cast<QuellarRUDPSocket&>(*listener_).SetExtensions(false);
        // The current parameters are read first so that changing the parity group leaves the other
        // words as they were.
        uint32_t words[13];
        if (listener_ && listener_->GetParameters(words) >= 0) {
            words[1] = parityGroup;
            listener_->SetParameters(words);
        }
        // Port 0 lets the system pick a free port, which is then read back for port(); it stays 0
        // if listening failed.
        if (listener_ && listener_->Listen(u"127.0.0.1", 0, -1) >= 0)
            listener_->GetAddress(nullptr, &port_, nullptr);
        // Started last: the loop uses the listener as well as stop_ and connections_, which are
        // declared further down but are initialized before this body runs.
        accepting_ = std::thread([this] { AcceptLoop(); });
    }
    ~RudpHttpServer()
    {
        stop_ = true;
        // The accepting thread is the only one that appends to connections_, so once it has ended
        // the vector can be walked without a lock.
        accepting_.join();
        for (std::thread& connection : connections_)
            connection.join();
        listener_ = nullptr;
    }
    RudpHttpServer(const RudpHttpServer&) = delete;
    RudpHttpServer& operator=(const RudpHttpServer&) = delete;

    int32_t port() const { return port_; }

private:
    void AcceptLoop()
    {
        while (!stop_ && listener_) {
            QuellarPtr<SocketInterface> accepted;
            if (listener_->Accept(accepted) == Result::Ok && accepted) {
                // The pointer is captured by value because the loop's own goes away with this
                // turn. Ended threads stay in the vector until the destructor joins them.
                connections_.emplace_back([this, accepted] { Serve(accepted); });
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Serve(QuellarPtr<SocketInterface> socket)
    {
        const QuellarPtr<SocketStreamInterface> stream = Create<SocketStreamInterface>();
        stream->SetSocket(socket.get());
        const QuellarPtr<WriteStreamInterface> writer = QueryAs<WriteStreamInterface>(stream);
        while (!stop_) {
            const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
            ResultCode fed;
            // The request keeps what it has read so far between calls. The short wait lets the
            // loop look at stop_ again even when the peer sends nothing.
            while ((fed = request->Feed(stream.get())) == Result::PartialRead && !stop_) {
                int32_t waiting = 0;
                if (socket->WaitData(&waiting, 20) == NetResult::Reset)
                    return;
            }
            // Also taken when stop_ ended the loop above with the request still incomplete.
            if (fed != Result::Ok)
                return;
            QuellarPtr<QuellarUString> path;
            request->GetPath(path);
            const bool found = path && std::u16string_view(path->text(), static_cast<size_t>(path->length()))
                == std::u16string(path_.begin(), path_.end());
            QuellarPtr<HttpHeaderInterface> fields;
            request->GetHeader(fields);
            QuellarPtr<QuellarUString> range;
            if (fields)
                fields->GetValue(range, u"Range");
            // A Range on an unknown path is ignored, so the answer stays 404.
            const Part part = found && range ? PartOf(std::string(range->text(), range->text() + range->length()))
                                             : Part {0, body_.size(), found ? 200 : 404};
            const QuellarPtr<HttpResponseInterface> response = Create<HttpResponseInterface>();
            response->SetVersion(u"HTTP/1.1");
            response->SetStatus(part.status);
            response->SetReason(part.status == 404 ? u"Not Found" : part.status == 416 ? u"Range Not Satisfiable" : u"OK");
            QuellarPtr<HttpHeaderInterface> header;
            response->GetHeader(header);
            // Chosen by status, not by part.size: a 404 carries the full body size in its Part,
            // yet must send nothing and announce a length of 0.
            const std::string body = part.status == 200 || part.status == 206 ? body_.substr(part.first, part.size) : std::string();
            auto set = [&](const char16_t* name, const std::string& value) {
                header->Set(name, std::u16string(value.begin(), value.end()).c_str());
            };
            set(u"Content-Length", std::to_string(body.size()));
            set(u"Accept-Ranges", "bytes");
            // The header names the last byte inclusively: first 2 and size 3 of a 10-byte body
            // give "bytes 2-4/10". A 206 has at least one byte, so the subtraction cannot wrap.
            if (part.status == 206)
                set(u"Content-Range", "bytes " + std::to_string(part.first) + "-" + std::to_string(part.first + part.size - 1) + "/"
                        + std::to_string(body_.size()));
            if (part.status == 416)
                set(u"Content-Range", "bytes */" + std::to_string(body_.size()));
            if (response->WriteTo(writer.get()) < 0
                || stream->WriteAll(body.data(), static_cast<int32_t>(body.size()), 60'000, kPiece) < 0)
                return;
        }
    }

    struct Part {
        size_t first = 0;
        size_t size = 0;
        int status = 200;
    };

    // "bytes=A-" or "bytes=A-B" gets its part with a 206, as the seek stream asks; a range that
    // names no byte of the body, or is no range, a 416.
    Part PartOf(const std::string& range) const
    {
        const Part unsatisfiable {0, 0, 416};
        constexpr std::string_view kUnit = "bytes=";
        const size_t dash = range.find('-');
        if (range.rfind(kUnit, 0) != 0 || dash == std::string::npos)
            return unsatisfiable;
        uint64_t first = 0;
        // Inclusive, and guarded because size() - 1 would wrap for an empty body; the check on
        // first below then refuses every range of it.
        uint64_t last = body_.empty() ? 0 : body_.size() - 1;
        const char* text = range.data();
        // The digits must reach right up to the dash, so "bytes=-5", with none before it, gets a
        // 416.
        const auto firstRead = std::from_chars(text + kUnit.size(), text + dash, first);
        if (firstRead.ec != std::errc() || firstRead.ptr != text + dash)
            return unsatisfiable;
        if (dash + 1 < range.size()) {
            uint64_t asked = 0;
            const auto lastRead = std::from_chars(text + dash + 1, text + range.size(), asked);
            // Anything left after the number is refused, so a list such as "bytes=0-1,4-5" gets a
            // 416 too.
            if (lastRead.ec != std::errc() || lastRead.ptr != text + range.size())
                return unsatisfiable;
            // An end past the body is cut to its last byte: "bytes=4-99" of 10 bytes becomes 4 to
            // 9, six bytes.
            last = std::min<uint64_t>(last, asked);
        }
        if (first >= body_.size() || first > last)
            return unsatisfiable;
        return {size_t(first), size_t(last - first + 1), 206};
    }

    std::string path_;
    std::string body_;
    QuellarPtr<ReliableUdpSocketInterface> listener_;
    int32_t port_ = 0;
    // Atomic because the destructor sets it while the accepting and connection threads read it.
    std::atomic<bool> stop_ {false};
    std::thread accepting_;
    std::vector<std::thread> connections_;
};

} // namespace quellar::testing
