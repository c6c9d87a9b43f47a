#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/http/HttpAsyncSender.h"
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "net/interfaces/HttpClientInterface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quellar {

class ZLibInterface;

// One pooled connection; its in-use flag keeps it to one exchange at a time.
struct HttpConnection {
    std::u16string hostKey;
    // Keeps the data connection up while this connection lives; null when the keeper failed.
    QuellarPtr<ConnectionHoldInterface> hold;
    QuellarPtr<SocketInterface> socket;
    bool inUse = false;
    // Set when a cancel ended its exchange: the socket is never used again.
    bool aborted = false;
    // Set once it came from the pool: an exchange on it may meet a close the server sent meanwhile.
    bool reused = false;
    Stopwatch age;
    Stopwatch idle;
};

// HTTP/1.1 exchanges for the whole system.
class HttpClient final
    : public LockableObjectBase
    , public HttpClientInterface
    , public ClassInfoView<"HttpClient", HttpClientInterface::kId> {
public:
    static constexpr int32_t kDefaultReadMs = 60'000;
    static constexpr int32_t kDefaultConnectMs = 6'000;
    static constexpr int32_t kDefaultIdleMs = 90'000;
    // Bodies above this leave after the head, in pieces of kSendPiece.
    static constexpr int32_t kLargestInlineBody = 1'048'576;
    static constexpr int32_t kSendPiece = 131'072;
    // A connection older than this is closed when given back.
    static constexpr Ticks kLongestLife = 36'000'000'000;
    // The data-connection keeper's connect, for every new connection.
    static constexpr int32_t kKeeperConnectMs = 30'000;
    // The reliable-UDP socket class: it answers the socket interface too.
    static constexpr InterfaceId kReliableUdpSocketId = 173;

    HttpClient();
    ~HttpClient();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Get(QuellarPtr<>& out, const char16_t* url, int32_t attempts) override;
    ResultCode Execute(HttpClientQueryInterface* query) override;
    ResultCode SubmitAsync(HttpClientQueryInterface* query, HttpQueryListener* listener) override;
    ResultCode ConfigureSender(int32_t workers, int32_t maximumQueued) override;
    ResultCode CancelAllAsync() override;
    ResultCode CancelAsync(HttpClientQueryInterface* query) override;
    ResultCode SetTimeouts(int32_t connectMs, int32_t readMs) override;
    ResultCode SetKeepAlive(int32_t enable, int32_t idleMs) override;
    ResultCode AddCredentials(const char16_t* key, const char16_t* user, const char16_t* password) override;
    ResultCode ClearCredentials() override;
    QuellarPtr<QuellarUString>& GetCookie(QuellarPtr<QuellarUString>& out, const char16_t* hostKey,
        const char16_t* name) override;
    ResultCode SetCookie(const char16_t* hostKey, const char16_t* name, const char16_t* value) override;
    ResultCode Reset() override;
    ResultCode Freeze() override;

    // The setting for the URL handed to the data-connection keeper.
    void SetProbeUrl(std::u16string_view url);

private:
    using ConnectionPtr = std::shared_ptr<HttpConnection>;
    struct Credentials {
        std::u16string key;
        std::u16string user;
        std::u16string password;
    };

    ResultCode Exchange(HttpClientQueryInterface& query);
    // Ends the waits of the query's running exchange, if it has one, by cancelling its socket.
    void AbortExchange(HttpClientQueryInterface* query);
    // `answered` tells whether a response head came, so that a failure before it can be told apart.
    ResultCode ExchangeOn(HttpClientQueryInterface& query, HttpConnection& connection, bool keepAlive,
        bool& answered);
    // Where a connection goes, and over what.
    struct Destination {
        const char16_t* host;
        int32_t port;
        // "httpu..." and "httpo...": reliable UDP; "httpo..." falls back to TCP.
        bool reliableUdp;
        bool tcpFallback;
    };

    // Null with `failure` set to the query's result; `fresh` passes the pool by.
    ConnectionPtr Acquire(const std::u16string& hostKey, const Destination& destination, bool fresh, bool& keepAlive,
        ResultCode& failure);
    ConnectionPtr Connect(const std::u16string& hostKey, const Destination& destination, bool keepAlive,
        ResultCode& failure);
    QuellarPtr<ConnectionHoldInterface> HoldDataConnection();
    void Release(const ConnectionPtr& connection, HttpClientQueryInterface* query, bool failed);
    // Takes the connection out of every list; the socket is closed by the caller, outside the lock.
    void ForgetLocked(const ConnectionPtr& connection);
    // Removed connections go to `closing`, to be closed and dropped after the lock.
    void SweepLocked(std::vector<ConnectionPtr>& closing);
    void StoreCookies(const std::u16string& hostKey, HttpHeaderInterface& header);
    std::u16string CookieText(const std::u16string& hostKey);

    bool frozen_ = false;
    int32_t connectMs_ = kDefaultConnectMs;
    int32_t readMs_ = kDefaultReadMs;
    int32_t idleMs_ = kDefaultIdleMs;
    bool keepAlive_ = false;
    std::vector<ConnectionPtr> pool_;
    std::vector<ConnectionPtr> busy_;
    // The connection of each running exchange, by query, so that cancelling the query can end it.
    std::map<HttpClientQueryInterface*, ConnectionPtr> running_;
    Stopwatch sweep_;
    // Host key -> cookie name -> "name=value". Cookies are secrets: they are never logged.
    std::map<std::u16string, std::map<std::u16string, std::u16string>> cookies_;
    std::vector<Credentials> credentials_;
    std::u16string probeUrl_ = kDefaultProbeUrl;
    QuellarPtr<ZLibInterface> zlib_;
    // Last, so that it goes first: its scheduler's workers stop before the rest is torn down.
    HttpAsyncSender sender_;
};

} // namespace quellar
