#pragma once

#include "kernel/services/Create.h"
#include "net/interfaces/HttpInterfaces.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// An HTTP server over reliable UDP on 127.0.0.1, made of the product's own pieces: a listening
// socket, a socket stream per connection, HttpRequest::Feed and HttpResponse::WriteTo. It answers
// GET `path` with `body` (written in 64 KiB pieces; a Range gets its part) and anything else with
// 404. Connections use the parity group the listener offers.
class RudpHttpServer {
public:
    static constexpr int32_t kPiece = 64 * 1024;

    RudpHttpServer(std::string path, std::string body, uint32_t parityGroup = 0)
        : path_(std::move(path))
        , body_(std::move(body))
        , listener_(Create<ReliableUdpSocketInterface>())
    {
        uint32_t words[13];
        if (listener_ && listener_->GetParameters(words) >= 0) {
            words[1] = parityGroup;
            listener_->SetParameters(words);
        }
        if (listener_ && listener_->Listen(u"127.0.0.1", 0, -1) >= 0)
            listener_->GetAddress(nullptr, &port_, nullptr);
        accepting_ = std::thread([this] { AcceptLoop(); });
    }
    ~RudpHttpServer()
    {
        stop_ = true;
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
            while ((fed = request->Feed(stream.get())) == Result::PartialRead && !stop_) {
                int32_t waiting = 0;
                if (socket->WaitData(&waiting, 20) == NetResult::Reset)
                    return;
            }
            if (fed != Result::Ok)
                return;
            QuellarPtr<QuellarUString> path;
            request->GetPath(path);
            const bool found = path && std::u16string_view(path->text(), static_cast<size_t>(path->length()))
                == std::u16string(path_.begin(), path_.end());
            // "bytes=A-" or "bytes=A-B" gets its part with a 206, as the seek stream asks.
            size_t first = 0;
            size_t last = body_.empty() ? 0 : body_.size() - 1;
            bool partial = false;
            QuellarPtr<HttpHeaderInterface> fields;
            request->GetHeader(fields);
            QuellarPtr<QuellarUString> range;
            if (fields)
                fields->GetValue(range, u"Range");
            if (found && range) {
                const std::string text(range->text(), range->text() + range->length());
                if (text.rfind("bytes=", 0) == 0) {
                    const size_t dash = text.find('-');
                    first = std::stoull(text.substr(6, dash - 6));
                    if (dash + 1 < text.size())
                        last = std::min<size_t>(last, std::stoull(text.substr(dash + 1)));
                    partial = first <= last;
                }
            }
            const QuellarPtr<HttpResponseInterface> response = Create<HttpResponseInterface>();
            response->SetVersion(u"HTTP/1.1");
            response->SetStatus(!found ? 404 : partial ? 206 : 200);
            response->SetReason(found ? u"OK" : u"Not Found");
            QuellarPtr<HttpHeaderInterface> header;
            response->GetHeader(header);
            const std::string body = !found ? std::string() : body_.substr(first, partial ? last - first + 1 : std::string::npos);
            auto set = [&](const char16_t* name, const std::string& value) {
                header->Set(name, std::u16string(value.begin(), value.end()).c_str());
            };
            set(u"Content-Length", std::to_string(body.size()));
            set(u"Accept-Ranges", "bytes");
            if (partial)
                set(u"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(body_.size()));
            if (response->WriteTo(writer.get()) < 0
                || stream->WriteAll(body.data(), static_cast<int32_t>(body.size()), 60'000, kPiece) < 0)
                return;
        }
    }

    std::string path_;
    std::string body_;
    QuellarPtr<ReliableUdpSocketInterface> listener_;
    int32_t port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread accepting_;
    std::vector<std::thread> connections_;
};

} // namespace quellar::testing
