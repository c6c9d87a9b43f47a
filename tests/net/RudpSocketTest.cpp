/*
 * Runs reliable UDP connections over loopback and checks what both ends see: the handshake,
 * settled parameters, message reads, closing, threads and status texts. A connected pair shows the
 * normal path, from listener through connect and accept to data both ways. Bare UDP sockets, a
 * Python process and hand-built connect records take one end's place where a test needs a peer
 * that resends, lies or stays silent. At the end a scripted socket replaces the platform's, so
 * that one received batch holds exactly the datagrams a test chose. Work done by other threads is
 * waited for by polling, while protocol time-outs go by the manual clock, which stands still
 * unless a test moves it.
 */
#include "kernel/thread/QuellarThreadManager.h"
#include "net/rudp/QuellarRUDPSocket.h"
#include "tests/net/RudpSocketSupport.h"
#include "tests/net/RudpTestSupport.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StubSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// Holds the listener, client and accepted server of one connection. Tests that need just one end
// fill in that member and leave the others null.
class RudpSocketTest : public RudpSocketFixture {
protected:
    // A connected pair: `client_` connected to an accepted `server_`.
    void Connect(int32_t listenerParity = 0, int32_t clientParity = 0, uint32_t clientDatagramSize = 0)
    {
        // The listener must exist first, since it reports the port that the client connects to.
        listener_ = RudpListener(&port_, listenerParity);
        ASSERT_TRUE(listener_);
        client_ = NewRudp();
        uint32_t words[RudpSessionParameters::kWords];
        // All words are read before two are changed, so the rest go back to the socket as they
        // were. The change comes before Connect, because the handshake is what settles the values.
        client_->GetParameters(words);
        words[RudpSessionParameters::ParityGroup] = static_cast<uint32_t>(clientParity);
        // Zero keeps the size the new socket came with.
        if (clientDatagramSize != 0)
            words[RudpSessionParameters::DatagramSize] = clientDatagramSize;
        client_->SetParameters(words);
        // Connect comes back with Ok before anything calls Accept: the listener's own thread
        // answers the handshake, so both calls can be made from this one thread.
        ASSERT_EQ(client_->Connect(Loopback(), port_, SocketInterface::kTcp, 0), Result::Ok);
        server_ = QueryAs<ReliableUdpSocketInterface>(AcceptRudp(listener_.get()));
        ASSERT_TRUE(server_);
    }
    void TearDown() override
    {
        // The sockets go before the base fixture's teardown. Assigning null to a pointer that is
        // already null is fine, so this also serves tests that never connected and a second call
        // within one test.
        client_ = nullptr;
        server_ = nullptr;
        listener_ = nullptr;
        RudpSocketFixture::TearDown();
    }
    static uint32_t Parameter(ReliableUdpSocketInterface* socket, RudpSessionParameters::Word word)
    {
        uint32_t words[RudpSessionParameters::kWords];
        socket->GetParameters(words);
        return words[word];
    }
    // Writes one message and pushes it out at once.
    static void Write(ReliableUdpSocketInterface* socket, const std::string& text)
    {
        int32_t sent = 0;
        ASSERT_EQ(socket->Send(text.data(), static_cast<int32_t>(text.size()), &sent), Result::Ok);
        EXPECT_EQ(sent, static_cast<int32_t>(text.size()));
        // Without the flush, a small message could wait for a timer on a clock that most of these
        // tests never move.
        QueryAs<FlushInterface>(socket)->Flush();
    }

    int32_t port_ = 0;
    QuellarPtr<ReliableUdpSocketInterface> listener_;
    QuellarPtr<ReliableUdpSocketInterface> client_;
    QuellarPtr<ReliableUdpSocketInterface> server_;
};

// The rows pair what each side asks for with what both must report afterwards. Parity takes the
// smaller of two groups, 6 and 4 giving 4, but a group asked for by one side alone holds for both.
// A datagram size of 4000 is cut to 1372, while 200 is below that and is taken by both sides.
TEST_F(RudpSocketTest, ParametersAreNegotiatedWithinWhatBothSidesCarry)
{
    struct Case {
        int32_t listenerParity;
        int32_t clientParity;
        uint32_t clientDatagramSize;
        uint32_t datagramSize;
        uint32_t parity;
    };
    const Case cases[] = {
        {0, 0, 0, 1372, 0},
        {0, 4, 0, 1372, 4},
        {4, 0, 0, 1372, 4},
        {6, 4, 0, 1372, 4},
        {0, 0, 4000, 1372, 0},
        {0, 0, 200, 200, 0},
    };
    for (const Case& c : cases) {
        Connect(c.listenerParity, c.clientParity, c.clientDatagramSize);
        for (ReliableUdpSocketInterface* side : {client_.get(), server_.get()}) {
            EXPECT_EQ(Parameter(side, RudpSessionParameters::DatagramSize), c.datagramSize) << c.clientDatagramSize;
            EXPECT_EQ(Parameter(side, RudpSessionParameters::ParityGroup), c.parity) << c.clientParity;
        }
        // Data flows both ways at the settled size.
        const std::string big(5000, 'b');
        // 5000 bytes fit in no single datagram here: at the size of 200 they need at least 25.
        // Peeking a length of 5000 therefore shows that the pieces were joined into one message
        // again.
        Write(client_.get(), big);
        int32_t length = 0;
        ASSERT_TRUE(Eventually([&] { return server_->PeekMessage(&length, nullptr) == Result::Ok; }));
        EXPECT_EQ(length, 5000);
        // Each row needs a fresh environment, so the fixture is taken down and set up by hand. The
        // last SetUp leaves one standing for the teardown that the test framework itself runs
        // after the body.
        TearDown();
        SetUp();
    }
}

// Receive treats a message as bytes and may stop inside it, while ReadMessage hands out whole
// messages. Two reads of 10 leave 80 of the 100 bytes unread, and the message call that follows
// must answer "next", not those 80.
TEST_F(RudpSocketTest, ReadTakesPartOfAMessageAndReadMessageDropsTheRest)
{
    Connect();
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += static_cast<char>('0' + i % 10);
    Write(client_.get(), hundred);
    Write(client_.get(), "next");
    // Write returns without waiting for the server to get the bytes, so the first Receive needs
    // time to wait for them.
    server_->SetTimeout(10'000);
    char buffer[100] = {};
    int32_t count = 0;
    uint32_t address = 0;
    int32_t port = 0;
    ASSERT_EQ(server_->Receive(buffer, 10, &count, &address, &port), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), hundred.substr(0, 10));
    EXPECT_EQ(address, Loopback());
    ASSERT_EQ(server_->Receive(buffer, 10, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), hundred.substr(10, 10));
    // The second message may still be on its way, and ReadMessage is called just once below.
    ASSERT_TRUE(Eventually([&] { return server_->PeekMessage(&count, nullptr) == Result::Ok; }));
    // The length goes in as the room in the buffer and comes out as the size of the message.
    int32_t length = sizeof buffer;
    ASSERT_EQ(server_->ReadMessage(buffer, &length, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "next");
}

// A message that does not fit is not cut or lost: the call reports the size needed and leaves it
// queued. With room for 20, the length comes back as 50, and a second call with 50 bytes of room
// gets the message.
TEST_F(RudpSocketTest, ReadMessageKeepsAMessageLargerThanTheRoomGiven)
{
    Connect();
    Write(client_.get(), std::string(50, 'x'));
    int32_t length = 0;
    ASSERT_TRUE(Eventually([&] { return server_->PeekMessage(&length, nullptr) == Result::Ok; }));
    char buffer[50];
    length = 20;
    EXPECT_EQ(server_->ReadMessage(buffer, &length, nullptr), Result::EndOfEnumeration);
    EXPECT_EQ(length, 50);
    length = sizeof buffer;
    EXPECT_EQ(server_->ReadMessage(buffer, &length, nullptr), Result::Ok);
}

// The first poll comes before anything is sent and must find nothing. After "hello" the count is
// its 5 bytes, and polling does not take them.
TEST_F(RudpSocketTest, PollAnswersDataReadyWhileBytesWait)
{
    Connect();
    int32_t available = -1;
    EXPECT_EQ(server_->Poll(&available, 1), Result::NotReady);
    Write(client_.get(), "hello");
    ASSERT_TRUE(Eventually([&] { return server_->Poll(&available, 1) == NetResult::DataReady; }));
    EXPECT_EQ(available, 5);
}

TEST_F(RudpSocketTest, PeerCloseEndsReadsOnceTheWaitingBytesAreRead)
{
    Connect();
    Write(client_.get(), "last words");
    client_->Close();
    // The server has to know of the close before it reads. Otherwise the first Receive would only
    // show an ordinary read on an open connection, not that waiting bytes outlive the close.
    ASSERT_TRUE(Eventually([&] { return server_->IsConnected() == 0; }));
    char buffer[32];
    int32_t count = 0;
    EXPECT_EQ(server_->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "last words");
    // With the bytes gone the same call answers Reset, which is how a reader learns of the end.
    EXPECT_EQ(server_->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), NetResult::Reset);
}

// A bare UDP socket on 127.0.0.1 speaking to the listener by hand.
class RawUdp {
public:
    // Any address of 127.0.0.0/8 is this host's own.
    explicit RawUdp(const char* address = "127.0.0.1")
        : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(address);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // The wait is 200,000 microseconds, the 200 ms that Receive's callers count on. A test
        // that expects silence pays it in full, and without it recv would block for good.
        timeval wait {0, 200'000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // The bind above asked for port 0, so the port the kernel chose has to be read back.
        // Connect records carry it as the sender's port.
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~RawUdp() { close(fd_); }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    int32_t port() const { return port_; }
    void SendTo(int32_t port, const std::string& bytes)
    {
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = inet_addr("127.0.0.1");
        target.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    // The next datagram, or "" after 200 ms without one.
    std::string Receive()
    {
        char buffer[2048];
        const ssize_t received = recv(fd_, buffer, sizeof buffer, 0);
        return received > 0 ? std::string(buffer, static_cast<size_t>(received)) : std::string();
    }

private:
    int fd_;
    int32_t port_ = 0;
};

// Builds a connect record as bytes, for sending by hand. The low 32 bits of `protocol` are written
// at byte 8 over what Encode put there, so a caller can pass another value, such as 0x1234, and
// get a record that differs in nothing else.
std::string ConnectRecord(int32_t fromPort, int32_t toPort, uint64_t protocol = RudpHandshakeRecord::kProtocolId)
{
    RudpHandshakeRecord record;
    record.senderPort = static_cast<uint16_t>(fromPort);
    record.receiverPort = static_cast<uint16_t>(toPort);
    std::string bytes(RudpHandshakeRecord::kSize, '\0');
    record.Encode(reinterpret_cast<uint8_t*>(bytes.data()));
    StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 8, static_cast<uint32_t>(protocol));
    return bytes;
}

// A peer whose reply was lost sends its record again. The second record must get a reply too, yet
// make no second connection: one Accept succeeds, the next finds nothing, and the status text
// counts one.
TEST_F(RudpSocketTest, ResentConnectRecordIsAnsweredByTheSameConnection)
{
    listener_ = RudpListener(&port_);
    ASSERT_TRUE(listener_);
    RawUdp peer;
    const std::string record = ConnectRecord(peer.port(), port_);
    peer.SendTo(port_, record);
    const std::string first = peer.Receive();
    peer.SendTo(port_, record);
    const std::string second = peer.Receive();
    ASSERT_EQ(first.size(), 88u);
    ASSERT_EQ(second.size(), 88u);
    EXPECT_EQ(Word(first, 0), RudpHandshakeRecord::kConnectReply);
    EXPECT_EQ(Word(second, 0), RudpHandshakeRecord::kConnectReply);
    QuellarPtr<SocketInterface> accepted;
    EXPECT_EQ(listener_->Accept(accepted), Result::Ok);
    EXPECT_EQ(listener_->Accept(accepted), Result::NotReady);
    EXPECT_NE(StatusText(listener_.get()).find(", connections: 1"), std::string::npos);
}

TEST_F(RudpSocketTest, ListenerIgnoresOtherProtocolsAndStrangersData)
{
    listener_ = RudpListener(&port_);
    ASSERT_TRUE(listener_);
    RawUdp peer;
    peer.SendTo(port_, ConnectRecord(peer.port(), port_, 0x1234));
    // These 20 zero bytes are no connect record, and their sender has no connection they could
    // belong to.
    std::string data(20, '\0');
    peer.SendTo(port_, data);
    // One silent wait covers both datagrams, since a reply to either would be read here.
    EXPECT_EQ(peer.Receive(), "");
    QuellarPtr<SocketInterface> accepted;
    EXPECT_EQ(listener_->Accept(accepted), Result::NotReady);
}

TEST_F(RudpSocketTest, ConnectReplyOfferingMoreThanWeCarryIsCutToOurOwnSizes)
{
    RawUdp peer;
    client_ = NewRudp();
    // Connect blocks until it is answered, so the peer's part runs on a thread of its own.
    std::thread answer([&] {
        std::string record;
        // Receive gives "" after 200 ms of silence, so 50 tries allow about ten seconds for the
        // record to come.
        for (int i = 0; i < 50 && record.size() != 88; ++i)
            record = peer.Receive();
        ASSERT_EQ(record.size(), 88u);
        // The reply is the client's own record edited in place: its type becomes a reply and three
        // parameters change, while all other fields are echoed. It goes to the sender port named
        // inside the record, because RawUdp's Receive does not keep the source address.
        auto* bytes = reinterpret_cast<uint8_t*>(record.data());
        StoreLE32(bytes, RudpHandshakeRecord::kConnectReply);
        StoreLE32(bytes + RudpHandshakeRecord::kParametersOffset, 4000);
        StoreLE32(bytes + RudpHandshakeRecord::kParametersOffset + 4, 200);
        StoreLE32(bytes + RudpHandshakeRecord::kParametersOffset + 4 * RudpSessionParameters::AckDelayMs, 150);
        peer.SendTo(static_cast<int32_t>(LoadLE16(bytes + RudpHandshakeRecord::kSenderPortOffset)), record);
    });
    const ResultCode connected = client_->Connect(Loopback(), peer.port(), SocketInterface::kTcp, 0);
    // Joined before any assertion can leave the test, as destroying a thread that is still
    // joinable ends the process.
    answer.join();
    ASSERT_EQ(connected, Result::Ok);
    // The offered 4000 is cut to 1372 and the parity group of 200 to the maximum, but the delay of
    // 150 is taken as offered. The payload of 1358 is the settled 1372 less 14 bytes.
    EXPECT_EQ(Parameter(client_.get(), RudpSessionParameters::DatagramSize), 1372u);
    EXPECT_EQ(Parameter(client_.get(), RudpSessionParameters::ParityGroup), RudpSessionParameters::kMaxParityGroup);
    EXPECT_EQ(Parameter(client_.get(), RudpSessionParameters::AckDelayMs), 150u);
    EXPECT_EQ(client_->MaxMessagePayload(), 1358);
}

// Prints "port N", then a running count for every connect record and 60000 for anything else.
constexpr const char* kListeningPeer = R"(
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
print('port', s.getsockname()[1], flush=True)
n = 0
while True:
    d, _ = s.recvfrom(65536)
    if len(d) == 88 and struct.unpack('<I', d[:4])[0] == 0x80000001:
        n += 1
        print(n, flush=True)
    else:
        print(60000, flush=True)
)";

// Time moves only by the Advance below, so each record can be tied to its second. The loop waits
// for record N, checks that the connect is still pending, then steps 1000 ms. After the sixth step
// six seconds have passed and the connect must fail.
TEST_F(RudpSocketTest, ConnectToAPeerThatNeverAnswersSendsSixRecordsAndGivesUpAtSixSeconds)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    HelperProcess peer;
    ASSERT_TRUE(peer.Start({"python3", "-c", kListeningPeer}));
    const int32_t port = peer.WaitForPort();
    ASSERT_GT(port, 0);
    client_ = NewRudp();
    std::atomic<bool> done {false};
    // A plain variable is enough, because it is read only after the join.
    ResultCode connected = Result::Ok;
    std::thread connecting([&] {
        connected = client_->Connect(Loopback(), port, SocketInterface::kTcp, 0);
        done = true;
    });
    for (int record = 1; record <= 6; ++record) {
        // The helper's port reader also reads the running count. A datagram that is no connect
        // record would show up as 60000 and match none of 1 to 6.
        EXPECT_EQ(peer.WaitForPort(), record);
        EXPECT_FALSE(done);
        clock.Advance(1000);
    }
    connecting.join();
    EXPECT_EQ(connected, Result::Failed);
    // The peer prints a line for every datagram it gets, so no output means that nothing followed
    // the sixth record.
    EXPECT_EQ(peer.ReadAll(300), "");
    peer.Stop();
}

// Nothing listens on the port: its host refuses the first record, and the connect ends then,
// not after its time-out (the clock never moves here unless the connect is stuck).
TEST_F(RudpSocketTest, ConnectToAPortNobodyListensOnEndsAtTheRefusal)
{
    // Binding to port 0 and closing the socket again yields a port number that was free a moment
    // ago.
    int32_t port = 0;
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        close(fd);
    }
    client_ = NewRudp();
    std::future<ResultCode> connecting
        = std::async(std::launch::async, [&] { return client_->Connect(Loopback(), port, SocketInterface::kTcp, 0); });
    // This wait is in real time, apart from the manual clock. If it runs out, the clock is moved a
    // minute ahead so that the stuck connect ends; otherwise get, and the future's destructor too,
    // would block the test.
    const bool ended = connecting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
        clock.Advance(60'000);
    EXPECT_TRUE(ended) << "the connect waited for its time-out";
    EXPECT_EQ(connecting.get(), Result::Failed);
}

TEST_F(RudpSocketTest, ThreadsCarryTheirNames)
{
    Connect();
    QuellarPtr<QuellarThreadManager> manager = services().ThreadManager();
    auto* threads = static_cast<QuellarThreadManagerObject*>(manager.get());
    // The listener and reader threads carry the listener's port in their names, so the counts pick
    // out the threads of this connection.
    EXPECT_EQ(threads->CountNamed(("RUDP listener " + std::to_string(port_)).c_str()), 1);
    EXPECT_EQ(threads->CountNamed(("RUDP reader " + std::to_string(port_)).c_str()), 1);
    EXPECT_EQ(threads->CountNamed("RUDP Socket"), 4);
    // The client's link has its own job thread; the accepted one runs on the pool.
    EXPECT_EQ(threads->CountNamed("RUDP Sample"), 1);
    // A writer starts once a side has more to send than leaves at once from the sending thread;
    // the accepted connection's, once the client has answered too.
    Write(client_.get(), "answer");
    // The short message has left from the thread that called Send. The million bytes sent by each
    // side next cannot all leave that way, so two writers are expected, one for each end.
    EXPECT_EQ(threads->CountNamed("RUDP writer"), 0);
    const std::string longer(1'000'000, 'w');
    for (ReliableUdpSocketInterface* side : {client_.get(), server_.get()})
        ASSERT_EQ(side->SendMessage(longer.data(), static_cast<int32_t>(longer.size()), 1), Result::Ok);
    EXPECT_TRUE(Eventually([&] { return threads->CountNamed("RUDP writer") == 2; }));
}

// A listener that is told to connect stops listening first: its socket is then read by the
// connection's reader alone, and the connection carries messages both ways.
TEST_F(RudpSocketTest, ConnectingAListenerStopsListening)
{
    int32_t ownPort = 0;
    // The client begins as a listener with a port and a listening thread of its own, which the
    // connect has to end.
    client_ = RudpListener(&ownPort);
    ASSERT_TRUE(client_);
    listener_ = RudpListener(&port_);
    ASSERT_TRUE(listener_);
    // A connect that never completes gives up at its time-out instead of hanging the test.
    ClockRunner running(clock);
    ASSERT_EQ(client_->Connect(Loopback(), port_, SocketInterface::kTcp, 0), Result::Ok);
    server_ = QueryAs<ReliableUdpSocketInterface>(AcceptRudp(listener_.get()));
    ASSERT_TRUE(server_);
    QuellarPtr<QuellarThreadManager> manager = services().ThreadManager();
    auto* threads = static_cast<QuellarThreadManagerObject*>(manager.get());
    EXPECT_EQ(threads->CountNamed(("RUDP listener " + std::to_string(ownPort)).c_str()), 0);
    // The reader is named after the port it is connected to, which is the other listener's, not
    // `ownPort`.
    EXPECT_EQ(threads->CountNamed(("RUDP reader " + std::to_string(port_)).c_str()), 1);
    // The pool of the listener that is left.
    EXPECT_EQ(threads->CountNamed("RUDP Socket"), 4);

    Write(client_.get(), "to the server");
    Write(server_.get(), "to the client");
    for (ReliableUdpSocketInterface* side : {server_.get(), client_.get()}) {
        int32_t length = 0;
        ASSERT_TRUE(Eventually([&] { return side->PeekMessage(&length, nullptr) == Result::Ok; }));
        char buffer[32];
        length = sizeof buffer;
        ASSERT_EQ(side->ReadMessage(buffer, &length, nullptr), Result::Ok);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), side == server_.get() ? "to the server" : "to the client");
    }
}

TEST_F(RudpSocketTest, AcceptQueueTakesNoMoreNewPeersThanItsLimit)
{
    listener_ = RudpListener(&port_);
    ASSERT_TRUE(listener_);
    // The peers are kept until the end, so that their ports stay taken and no two records come
    // from the same address and port.
    std::vector<std::unique_ptr<RawUdp>> peers;
    // Up to its limit from each address: then the queue's own limit holds.
    for (int32_t i = 0; i <= QuellarRUDPSocket::kAcceptQueueLimit; ++i) {
        const std::string address = "127.0.0." + std::to_string(1 + i / QuellarRUDPSocket::kAcceptQueuePerAddress);
        peers.push_back(std::make_unique<RawUdp>(address.c_str()));
        peers.back()->SendTo(port_, ConnectRecord(peers.back()->port(), port_));
        ASSERT_EQ(peers.back()->Receive().size(), i < QuellarRUDPSocket::kAcceptQueueLimit ? 88u : 0u) << i;
    }
    // A waiting connection answers from the listener's thread: none has a writer thread yet.
    QuellarPtr<QuellarThreadManager> manager = services().ThreadManager();
    EXPECT_EQ(static_cast<QuellarThreadManagerObject*>(manager.get())->CountNamed("RUDP writer"), 0);
    int32_t accepted = 0;
    QuellarPtr<SocketInterface> connection;
    while (listener_->Accept(connection) == Result::Ok)
        ++accepted;
    EXPECT_EQ(accepted, QuellarRUDPSocket::kAcceptQueueLimit);
}

// Connect records from sources that never answer, as forged ones never do, make connections the
// application may accept, but not one writer thread: a connection starts its writer only once its
// peer has answered from its address, and even then only once it has more to send than leaves
// from the sending thread at once, so that a server holding many quiet connections keeps no
// thread for each.
TEST_F(RudpSocketTest, AcceptedConnectionsStartTheirWriterOnlyOnceTheirPeerAnswers)
{
    listener_ = RudpListener(&port_);
    ASSERT_TRUE(listener_);
    std::vector<std::unique_ptr<RawUdp>> peers;
    std::vector<QuellarPtr<SocketInterface>> accepted;
    // Three times what the queue holds at once. The inner loop accepts each connection as it
    // comes, so the queue stays short and none of these peers is refused.
    constexpr int32_t kPeers = 3 * QuellarRUDPSocket::kAcceptQueueLimit;
    for (int32_t i = 0; i < kPeers; ++i) {
        const std::string address = "127.0.0." + std::to_string(1 + i / QuellarRUDPSocket::kAcceptQueuePerAddress);
        peers.push_back(std::make_unique<RawUdp>(address.c_str()));
        peers.back()->SendTo(port_, ConnectRecord(peers.back()->port(), port_));
        ASSERT_EQ(peers.back()->Receive().size(), 88u) << i;
        for (QuellarPtr<SocketInterface> connection; listener_->Accept(connection) == Result::Ok;)
            accepted.push_back(std::move(connection));
    }
    EXPECT_EQ(accepted.size(), static_cast<size_t>(kPeers));
    QuellarPtr<QuellarThreadManager> manager = services().ThreadManager();
    auto* threads = static_cast<QuellarThreadManagerObject*>(manager.get());
    EXPECT_EQ(threads->CountNamed("RUDP writer"), 0);
    // One peer answers with a datagram of its secondary channel that ends at once.
    std::string answer(6, '\0');
    StoreLE32(reinterpret_cast<uint8_t*>(answer.data()), RudpDatagramHeader::kSecondaryIndex << RudpDatagramHeader::kIndexShift);
    answer[5] = static_cast<char>(0xC0);
    peers.front()->SendTo(port_, answer);
    // It and one that never answered have more to send than leaves at once: only it starts one.
    const std::string longer(1'000'000, 'w');
    // The first peer has just answered and the last never did. Both sends succeed, since data for
    // a silent peer may be queued, but the writer count should reach one, not two.
    for (const auto& connection : {accepted.front(), accepted.back()}) {
        ASSERT_EQ(QueryAs<ReliableUdpSocketInterface>(connection)->SendMessage(longer.data(), static_cast<int32_t>(longer.size()), 1),
            Result::Ok);
    }
    EXPECT_TRUE(Eventually([&] { return threads->CountNamed("RUDP writer") == 1; }));
}

TEST_F(RudpSocketTest, OneAddressCannotFillTheAcceptQueue)
{
    listener_ = RudpListener(&port_);
    ASSERT_TRUE(listener_);
    std::vector<std::unique_ptr<RawUdp>> peers;
    for (int32_t i = 0; i <= QuellarRUDPSocket::kAcceptQueuePerAddress; ++i) {
        peers.push_back(std::make_unique<RawUdp>("127.0.0.9"));
        peers.back()->SendTo(port_, ConnectRecord(peers.back()->port(), port_));
        ASSERT_EQ(peers.back()->Receive().size(), i < QuellarRUDPSocket::kAcceptQueuePerAddress ? 88u : 0u) << i;
    }
    RawUdp other("127.0.0.10");
    other.SendTo(port_, ConnectRecord(other.port(), port_));
    EXPECT_EQ(other.Receive().size(), 88u);
}

TEST_F(RudpSocketTest, StatusTextsNameTheirFigures)
{
    Connect(4, 4);
    const std::string listener = StatusText(listener_.get());
    // Finding the text at position 0 makes this a check of how the status begins. The settled
    // parity group of 4 shows up as 25%, one part in four.
    EXPECT_EQ(listener.rfind("p: 1372+25%", 0), 0u) << listener;
    for (const char* part : {", in: ", ", gout: ", ", connections: ", ", threads/jobs: 4/"})
        EXPECT_NE(listener.find(part), std::string::npos) << part << " in " << listener;
    const std::string client = StatusText(client_.get());
    EXPECT_EQ(client.rfind("p: 1372", 0), 0u) << client;
    for (const char* part : {"out: ", ", window: ", ", world: "})
        EXPECT_NE(client.find(part), std::string::npos) << part << " in " << client;
}

// The UDP socket a listener opens, in place of the platform's: each batch receive hands out the
// next batch the test queued, whole, and sends leave nowhere. The registry makes it, so the
// queue is the class's.
class ScriptedUdp final
    : public ObjectBase
    , public StubSocket
    , public DatagramBatchInterface
    , public ClassInfoView<"ScriptedUdp", SocketInterface::kId> {
public:
    // The port is given for each datagram, while the address is the same for all, so the port
    // alone tells one sender from another.
    struct Datagram {
        std::string bytes;
        int32_t port;
    };

    ScriptedUdp()
        : StubSocket(ownRefBlock())
        , DatagramBatchInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    // Static, as the test never holds the socket object that the registry makes. The lock is
    // needed because the listener's thread takes batches while the test may be adding them.
    static void Queue(std::vector<Datagram> batch)
    {
        std::lock_guard guard(mutex);
        batches.push_back(std::move(batch));
    }
    static void Reset()
    {
        std::lock_guard guard(mutex);
        batches.clear();
    }
    static constexpr uint32_t kAddress = 0x0100007F;
    static constexpr int32_t kPort = 7000;

    void Destroy() override { DestroyObject(this); }
    // Several bases are interface views, so the casts pick the view that belongs to the id asked
    // for. A request for any interface gets the socket view.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DatagramBatchInterface::kId)
            return static_cast<DatagramBatchInterface*>(this);
        if (id == SocketInterface::kId || id == kAnyInterfaceId)
            return static_cast<SocketInterface*>(this);
        return AnswerClassInfo(id);
    }

    // One call hands out one batch and never joins two, so what a test queued together is also
    // received together. The batch leaves the queue as a whole, which means it must have no more
    // datagrams than the caller has slots.
    ResultCode ReceiveBatch(Incoming* slots, int32_t count, int32_t* received) override
    {
        *received = 0;
        std::lock_guard guard(mutex);
        if (batches.empty())
            return Result::NotReady;
        const std::vector<Datagram> batch = std::move(batches.front());
        batches.pop_front();
        for (const Datagram& datagram : batch) {
            if (*received == count)
                break;
            Incoming& slot = slots[(*received)++];
            slot.length = static_cast<int32_t>(datagram.bytes.size());
            std::memcpy(slot.buffer, datagram.bytes.data(), datagram.bytes.size());
            slot.address = kAddress;
            slot.port = datagram.port;
        }
        return Result::Ok;
    }
    // Claims that everything was sent, so the link above has no reason to try again because of a
    // full socket.
    ResultCode SendBatch(const Outgoing*, int32_t count, uint32_t, int32_t, int32_t* sent) override
    {
        *sent = count;
        return Result::Ok;
    }
    ResultCode CoalesceReceived() override { return NotImplementedStub(); }
    // Never reports data, even with a batch queued: datagrams come out through ReceiveBatch alone.
    // The short sleep keeps a thread that calls this in a loop from spinning.
    ResultCode WaitData(int32_t* available, int32_t) override
    {
        *available = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Result::NotReady;
    }
    ResultCode Receive(void*, int32_t, int32_t* count, uint32_t*, int32_t*) override
    {
        *count = 0;
        return Result::NotReady;
    }
    ResultCode Send(const void*, int32_t size, int32_t* count) override
    {
        *count = size;
        return Result::Ok;
    }
    // The fixed port is what RudpListener gets back as its own. It must not be 0, which
    // RudpListener takes as a failure to listen.
    int32_t GetAddress(QuellarPtr<QuellarUString>*, int32_t* port, int32_t*) override
    {
        if (port)
            *port = kPort;
        return 1;
    }
    uint32_t ResolveHost(const char*) override { return kAddress; }
    ResultCode Poll(int32_t* available, int32_t) override { return WaitData(available, 0); }

private:
    static inline std::mutex mutex;
    static inline std::deque<std::vector<Datagram>> batches;
};

class RudpScriptedListenerTest : public RudpSocketFixture {
protected:
    // The base classes register first, so that the scripted socket then takes the place of the one
    // registered. The queue is emptied here too, as it belongs to the class and would otherwise
    // carry over from an earlier test.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RudpSocketFixture::BeforeInitialize(registry);
        ScriptedUdp::Reset();
        registry.Replace(SocketInterface::kId, 0, &MakeObject<ScriptedUdp>);
    }
    void TearDown() override
    {
        ScriptedUdp::Reset();
        RudpSocketFixture::TearDown();
    }
};

// A datagram cut short, one from another port of the peer's host and a scrap, all among the
// peer's good datagrams in one received batch, cost only themselves: the connection is made and
// every message arrives whole and in order.
TEST_F(RudpScriptedListenerTest, BadDatagramsInAReceivedBatchAreDroppedAlone)
{
    constexpr int32_t kPeerPort = 4000;
    // The peer's datagrams as its own link makes them, one message each.
    const auto peerSocket = QuellarPtr<CapturingSocket>(new CapturingSocket);
    // This link is never connected to anything. It turns messages into the datagrams a real peer
    // would send, and the capturing socket keeps them for the script.
    RudpReliableLink peer(MakeConfig(peerSocket, ScriptedUdp::kAddress, ScriptedUdp::kPort), nullptr);
    const std::vector<std::string> messages = {"first message", std::string(900, 's'), "third"};
    std::vector<std::string> data;
    for (const std::string& message : messages) {
        ASSERT_EQ(peer.SendMessage(message.data(), static_cast<int32_t>(message.size()), true), Result::Ok);
        // Flushed after each message so that no two share a datagram; the check for exactly one
        // datagram below relies on it.
        peer.FlushNow();
        const std::vector<std::string> sent = peerSocket->Take();
        ASSERT_EQ(sent.size(), 1u);
        data.push_back(sent[0]);
    }
    // Queued before the listener exists, and as one batch, so the data follows the connect record
    // without a pause. Message two comes first without its last 5 bytes and message three first
    // from port 4001. Both come again unharmed after the 3-byte scrap, so a bad copy that was
    // counted as received would make the good one look like a duplicate.
    ScriptedUdp::Queue({
        {ConnectRecord(kPeerPort, ScriptedUdp::kPort), kPeerPort},
        {data[0], kPeerPort},
        {data[1].substr(0, data[1].size() - 5), kPeerPort},
        {data[2], kPeerPort + 1},
        {"scr", kPeerPort},
        {data[1], kPeerPort},
        {data[2], kPeerPort},
    });

    int32_t port = 0;
    const auto listener = RudpListener(&port);
    ASSERT_TRUE(listener);
    const auto server = QueryAs<ReliableUdpSocketInterface>(AcceptRudp(listener.get()));
    ASSERT_TRUE(server);
    std::vector<std::string> read;
    // Room for 2000 bytes is more than the longest message, 900, so no read fails for want of
    // space.
    std::vector<char> buffer(2000);
    ASSERT_TRUE(Eventually([&] {
        int32_t length = static_cast<int32_t>(buffer.size());
        if (server->ReadMessage(buffer.data(), &length, nullptr) == Result::Ok)
            read.emplace_back(buffer.data(), static_cast<size_t>(length));
        // The loop ends at three messages. The comparison then checks their bytes and order, and
        // the peek after it that the bad datagrams added no fourth.
        return read.size() >= messages.size();
    }));
    EXPECT_EQ(read, messages);
    int32_t length = 0;
    EXPECT_EQ(server->PeekMessage(&length, nullptr), Result::NotReady);
    // The datagram from port 4001 must not have made a connection of its own.
    EXPECT_NE(StatusText(listener.get()).find(", connections: 1"), std::string::npos);
}

} // namespace
} // namespace quellar::testing
