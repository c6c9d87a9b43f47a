/*
 * Drives the HTTP client against a local test server and checks how it opens, uses and closes its
 * connections. The data connection and the sockets are replaced in the class registry by recording
 * classes, so the client creates the instances itself and the tests reach them through static
 * members only. Those statics outlive a test and must be cleared before the exchange whose calls
 * are counted. The connector is replaced for the whole fixture, the sockets only inside the tests
 * that override them. Each test runs Execute first, then compares its result with the recorded
 * calls or with the connection count in the server's log.
 */
#include "kernel/text/StringFunctions.h"
#include "net/http/HttpClient.h"
#include "net/interfaces/InetConnectorInterface.h"
#include "tests/net/HttpTestSupport.h"

#include <mutex>
#include <regex>
#include <vector>

namespace quellar::testing {
namespace {

// The data connection, recording what the keeper asks of it.
class RecordingConnector final
    : public ObjectBase
    , public InetConnectorInterface
    , public ClassInfoView<"InetConnector", InetConnectorInterface::kId> {
public:
    RecordingConnector()
        : InetConnectorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The object has several bases, so the cast names the one whose view is handed out. Ids
        // not matched here fall through to the class information.
        if (id == InetConnectorInterface::kId || id == kAnyInterfaceId)
            return static_cast<InetConnectorInterface*>(this);
        return AnswerClassInfo(id);
    }
    // Records the call before the outcome is decided, so refused attempts show up in `connects`
    // too. A null URL is stored as "<null>", since a std::u16string cannot be built from a null
    // pointer.
    ResultCode Connect(int32_t timeoutMs, const char16_t* url) override
    {
        std::lock_guard lock(mutex);
        connects.push_back({timeoutMs, url ? url : u"<null>"});
        // Any result that is not negative counts as connected, and Check() answers from this flag
        // afterwards.
        up_ = result >= 0;
        return result;
    }
    ResultCode Check() override { return up_ ? Result::Ok : Result::Failed; }
    ResultCode Release() override { return Result::Ok; }

    struct Call {
        int32_t timeoutMs;
        std::u16string url;
    };
    // Guards `connects`; a test takes it before reading the list.
    static inline std::mutex mutex;
    static inline std::vector<Call> connects;
    // The answer Connect() gives. The fixture sets it back to Ok before each test, so a test that
    // wants a failure sets it in its own body, ahead of Execute.
    static inline ResultCode result = Result::Ok;

private:
    // Kept per object, unlike the statics: a new connector is down until its own Connect()
    // succeeds.
    bool up_ = false;
};

// A reliable-UDP socket that never reaches its peer; it records the time-outs it was given.
class UnreachableSocket final
    : public ObjectBase
    , public SocketInterface
    , public ClassInfoView<"QuellarRUDPSocket", HttpClient::kReliableUdpSocketId> {
public:
    UnreachableSocket()
        : SocketInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The reliable-UDP id has to be answered as well as the plain socket id, because the class
        // is registered under it; both lead to the same SocketInterface.
        if (id == SocketInterface::kId || id == HttpClient::kReliableUdpSocketId || id == kAnyInterfaceId)
            return static_cast<SocketInterface*>(this);
        return AnswerClassInfo(id);
    }
    // Appends instead of overwriting, so a second call on the same exchange would make the list
    // longer and fail the comparison with a single entry.
    ResultCode SetTimeout(int32_t ms) override
    {
        timeouts.push_back(ms);
        return Result::Ok;
    }
    ResultCode Receive(void*, int32_t, int32_t*, uint32_t*, int32_t*) override { return Result::Failed; }
    ResultCode Send(const void*, int32_t, int32_t*) override { return Result::Failed; }
    ResultCode Poll(int32_t*, int32_t) override { return Result::Failed; }
    ResultCode WaitData(int32_t*, int32_t) override { return Result::Failed; }
    ResultCode WaitWritable(int32_t*) override { return Result::Failed; }
    ResultCode Close() override { return Result::Ok; }
    // Both ways of connecting fail, by address here and by host name below, so the outcome does
    // not depend on which one the client uses.
    ResultCode Connect(uint32_t, int32_t, int32_t, int32_t) override { return Result::Failed; }
    ResultCode ConnectHost(const char16_t*, int32_t, int32_t, int32_t) override { return Result::Failed; }
    ResultCode Listen(const char16_t*, int32_t, int32_t) override { return Result::Failed; }
    ResultCode Accept(QuellarPtr<SocketInterface>&) override { return Result::Failed; }
    int32_t Option(int32_t, int32_t) override { return Result::Failed; }
    int32_t IsConnected() override { return 0; }
    int32_t GetAddress(QuellarPtr<QuellarUString>*, int32_t*, int32_t*) override { return 0; }
    int32_t JoinMulticast(uint32_t, uint32_t) override { return Result::Failed; }
    int32_t LeaveMulticast(uint32_t, uint32_t) override { return Result::Failed; }
    ResultCode SetBlocking(int32_t) override { return Result::Ok; }
    uint32_t ResolveHost(const char*) override { return 0; }
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char*) override { return out = nullptr; }
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override { return out = nullptr; }
    ResultCode SendGather(const void* const*, const int32_t*, int32_t) override { return Result::Failed; }

    // Exchanges run on the test's thread.
    static inline std::vector<int32_t> timeouts;
};

// The platform's TCP socket, recording what the client sends and when it closes.
class RecordingSocket final
    : public ForwardingSocket
    , public ClassInfoView<"InetSocket", SocketInterface::kId> {
public:
    // Wraps a socket made by the `real` factory. Send and Close go straight to `inner_`, so `real`
    // has to be set before the first object of this class is made.
    RecordingSocket()
        : ClassInfoView(ownRefBlock())
    {
        if (ClassInfoInterface* made = real ? real() : nullptr)
            inner_ = QuellarPtr<SocketInterface>(static_cast<SocketInterface*>(made->QueryInterface(SocketInterface::kId)));
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SocketInterface::kId || id == SocketInterface::kAlternateId || id == kAnyInterfaceId)
            return static_cast<SocketInterface*>(this);
        return AnswerClassInfo(id);
    }

    // Notes the size the caller asked for, not the number of bytes reported through `count`. The
    // sums in the tests are therefore sums of requested sizes.
    ResultCode Send(const void* buffer, int32_t size, int32_t* count) override
    {
        sends.push_back(size);
        return inner_->Send(buffer, size, count);
    }
    ResultCode Close() override
    {
        // Counts calls, not sockets, and does so before the real close can fail. Tests compare the
        // count before and after an exchange and do not expect an exact number.
        ++closes;
        return inner_->Close();
    }

    // The platform's factory; exchanges run on the test's thread.
    static inline ClassFactory real = nullptr;
    static inline std::vector<int32_t> sends;
    static inline int closes = 0;
};

class HttpClientConnectTest : public HttpClientFixture {
protected:
    // The base step runs first so that the replacement made here is the one that stands. Clearing
    // the lists matters because they are static: calls left by an earlier test would break the
    // check for exactly one Connect.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        HttpClientFixture::BeforeInitialize(registry);
        registry.Replace(InetConnectorInterface::kId, 0, &MakeObject<RecordingConnector>);
        RecordingConnector::connects.clear();
        RecordingConnector::result = Result::Ok;
        UnreachableSocket::timeouts.clear();
    }

    // Puts any scheme in front of the test server's address, so the reliable-UDP schemes can be
    // aimed at the same port as plain HTTP.
    std::string Url(const std::string& scheme, const std::string& path)
    {
        return scheme + "://127.0.0.1:" + std::to_string(server_.port()) + path;
    }

    // Reads the first "connections" number in the server's log: `"connections": 2` gives 2. A log
    // without the entry gives -1, which keeps "no record" apart from "no connection". The log is
    // held in a named string because the match keeps iterators into it.
    int Connections()
    {
        std::smatch match;
        const std::string log = server_.Log();
        return std::regex_search(log, match, std::regex("\"connections\": (\\d+)")) ? std::stoi(match[1]) : -1;
    }
};

TEST_F(HttpClientConnectTest, NewConnectionsHoldTheDataConnectionWithTheProbeSetting)
{
    // SetProbeUrl belongs to the concrete class, not to the client interface, hence the cast.
    static_cast<HttpClient*>(client_.get())->SetProbeUrl(u"http://127.0.0.1/probe");
    EXPECT_EQ(client_->Execute(Query(Url("http", "/bytes/10")).get()), 0);
    std::lock_guard lock(RecordingConnector::mutex);
    // One exchange asks for the data connection exactly once. The fatal assertion also protects
    // the indexing below.
    ASSERT_EQ(RecordingConnector::connects.size(), 1u);
    EXPECT_EQ(RecordingConnector::connects[0].timeoutMs, 30'000);
    EXPECT_EQ(EncodeUtf8(RecordingConnector::connects[0].url), "http://127.0.0.1/probe");
}

TEST_F(HttpClientConnectTest, AFailedDataConnectionDoesNotStopTheExchange)
{
    RecordingConnector::result = Result::Failed;
    const auto query = Query(Url("http", "/bytes/10"));
    EXPECT_EQ(client_->Execute(query.get()), 0);
    std::lock_guard lock(RecordingConnector::mutex);
    // Only the presence of an attempt is required here, not a number of attempts. No probe URL was
    // set, so the default one must have been used.
    ASSERT_FALSE(RecordingConnector::connects.empty());
    EXPECT_EQ(EncodeUtf8(RecordingConnector::connects[0].url), EncodeUtf8(kDefaultProbeUrl));
}

TEST_F(HttpClientConnectTest, ReliableUdpSchemesFailWithoutASocketClass)
{
    // A null factory leaves the id without a class to instantiate, so socket creation itself
    // fails, before any attempt to connect.
    ScopedClassOverride noUdp(HttpClient::kReliableUdpSocketId, 0, nullptr);
    for (const char* scheme : {"httpu", "httpo", "httpudp"}) {
        const auto query = Query(Url(scheme, "/bytes/10"));
        EXPECT_EQ(client_->Execute(query.get()), -61) << scheme;
        EXPECT_EQ(Error(query.get()), "Cannot create socket unit") << scheme;
    }
    // Not even "httpo" falls back to TCP when no reliable-UDP socket can be made.
    EXPECT_EQ(Connections(), 0);
}

TEST_F(HttpClientConnectTest, HttpoFallsBackToTcpAfterReliableUdpFails)
{
    ScopedClassOverride udp(HttpClient::kReliableUdpSocketId, 0, &MakeObject<UnreachableSocket>);
    // The order of the cases matters: the server's connection count adds up over the test. The
    // first two schemes must leave it at 0, and only "httpo", placed last, raises it to 1.
    const struct {
        const char* scheme;
        ResultCode result;
        int connections;
    } cases[] = {{"httpu", Result::Failed, 0}, {"httpudp", Result::Failed, 0}, {"httpo", Result::Ok, 1}};
    for (const auto& item : cases) {
        // Emptied for each scheme, so the single expected entry comes from this exchange alone.
        UnreachableSocket::timeouts.clear();
        const auto query = Query(Url(item.scheme, "/bytes/10"));
        EXPECT_EQ(client_->Execute(query.get()), item.result) << item.scheme;
        // Two thirds of the default 6 s connect time-out.
        EXPECT_EQ(UnreachableSocket::timeouts, std::vector<int32_t>({4000})) << item.scheme;
        EXPECT_EQ(Connections(), item.connections) << item.scheme;
    }
}

TEST_F(HttpClientConnectTest, LargeBodiesLeaveInPiecesAfterTheHeadAndFailedExchangesCloseTheirSocket)
{
    // The platform's factory has to be fetched before the override below is installed. Looked up
    // afterwards, it would be the recording class's own factory, and its constructor would create
    // itself without end.
    RecordingSocket::real = services().classRegistry().Find(SocketInterface::kId, 0);
    RecordingSocket::sends.clear();
    RecordingSocket::closes = 0;
    ScopedClassOverride spy(SocketInterface::kId, 0, &MakeObject<RecordingSocket>);

    const auto post = Query(Url("http", "/echo"));
    StringPtr name;
    CString::FromText(name, "application/octet-stream");
    // The body is 1,048,577 bytes, one more than eight pieces of 131,072, so it takes at least
    // nine pieces besides the head.
    ASSERT_EQ(post->SetField(name.get(), Buffer(std::string(1024 * 1024 + 1, 'p')).get()), 0);
    EXPECT_EQ(client_->Execute(post.get()), 0);
    ASSERT_GE(RecordingSocket::sends.size(), 9u);
    EXPECT_LT(RecordingSocket::sends[0], 1000) << "the head goes alone";
    // Adding up everything after the head shows that no part of the body was left out or offered
    // twice, and that no head bytes were mixed in.
    int64_t body = 0;
    for (size_t i = 1; i < RecordingSocket::sends.size(); ++i) {
        EXPECT_LE(RecordingSocket::sends[i], 131'072);
        body += RecordingSocket::sends[i];
    }
    EXPECT_EQ(body, 1024 * 1024 + 1);

    // On a kept-alive connection only a failed exchange closes its socket.
    client_->SetKeepAlive(1, 0);
    // Short time-outs keep a reply that never completes from holding up the test.
    client_->SetTimeouts(1000, 1000);
    // The good request at the end shows that the client still works after four failures in a row
    // and that its new connection stays open.
    const struct {
        const char* path;
        bool fails;
    } cases[] = {
        {"/bytes/10", false}, {"/fault/close-mid-body", true}, {"/fault/huge-length", true},
        {"/fault/chunk-bad", true}, {"/fault/gzip-truncated", true}, {"/bytes/10", false},
    };
    for (const auto& item : cases) {
        // `closes` keeps growing over the loop, so each case is measured against the count just
        // before it.
        const int before = RecordingSocket::closes;
        EXPECT_EQ(client_->Execute(Query(Url("http", item.path)).get()) < 0, item.fails) << item.path;
        EXPECT_EQ(RecordingSocket::closes > before, item.fails) << item.path;
    }
}

} // namespace
} // namespace quellar::testing
