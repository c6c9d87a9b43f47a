/*
 * Exercises SocketStream over a real connected socket pair. The fixture opens a listener, connects
 * a client to it and accepts the other end as the peer, then wraps the client in SpySocket and
 * hands that to the stream. Tests push bytes in or read them back at the peer while the spy counts
 * receives, sends and bytes sent, so they check both the data and how often the stream went to the
 * socket. The spy can also imitate a stalled send or an empty end of stream.
 */
#include "net/http/SocketStream.h"
#include "tests/net/HttpTestSupport.h"

#include <new>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// Counts what SocketStream asks of a real socket; can make sends take nothing and turn the end
// of the stream into an empty 0 answer.
class SpySocket final : public ForwardingSocket {
public:
    explicit SpySocket(QuellarPtr<SocketInterface> inner)
        : ForwardingSocket(std::move(inner))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers with the spy itself, not the inner socket, so a caller that queries for the
        // socket interface still goes through the counters. Any other id gets null.
        return id == SocketInterface::kId || id == kAnyInterfaceId ? static_cast<SocketInterface*>(this) : nullptr;
    }

    int32_t receives = 0;
    int32_t sends = 0;
    int32_t sentBytes = 0;
    bool takeNothing = false;
    bool endAsZero = false;

    ResultCode Receive(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port) override
    {
        ++receives;
        const ResultCode result = inner_->Receive(buffer, size, count, address, port);
        // Only a failure that delivered no bytes becomes Ok with a count of 0; a failure that
        // carries bytes keeps its code.
        return result < 0 && *count == 0 && endAsZero ? Result::Ok : result;
    }
    ResultCode Send(const void* buffer, int32_t size, int32_t* count) override
    {
        ++sends;
        // The call is still counted in sends, but the inner socket is never reached and sentBytes
        // stays as it was.
        if (takeNothing) {
            *count = 0;
            return Result::Ok;
        }
        const ResultCode result = inner_->Send(buffer, size, count);
        sentBytes += *count;
        return result;
    }
};

class SocketStreamTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        int32_t port = 0;
        listener_ = Listener(5, &port);
        ASSERT_TRUE(listener_);
        QuellarPtr<SocketInterface> client = ConnectTo(port);
        ASSERT_TRUE(client);
        ASSERT_EQ(AcceptWithin(listener_.get(), peer_, 10'000), Result::Ok);
        ASSERT_TRUE(peer_);
        // Blocking mode lets PeerReceives wait for bytes that are still on their way.
        peer_->SetBlocking(1);
        // spy_ is a plain pointer for reaching the counters and switches; held_ is the smart
        // pointer to the same object. TearDown does not clear spy_, so it must not be used after
        // that.
        spy_ = new (std::nothrow) SpySocket(client);
        held_ = QuellarPtr<SocketInterface>(spy_);
        stream_ = QuellarPtr<SocketStreamInterface>(new (std::nothrow) SocketStream);
        stream_->SetSocket(held_.get());
    }

    void TearDown() override
    {
        stream_ = nullptr;
        held_ = nullptr;
        peer_ = nullptr;
        listener_ = nullptr;
        HttpFixture::TearDown();
    }

    // A failed ASSERT leaves only this helper, and the calling test carries on.
    void PeerSends(const std::string& bytes)
    {
        int32_t count = 0;
        ASSERT_EQ(peer_->Send(bytes.data(), static_cast<int32_t>(bytes.size()), &count), Result::Ok);
        ASSERT_EQ(count, static_cast<int32_t>(bytes.size()));
    }

    std::string PeerReceives(int32_t size)
    {
        std::string bytes;
        // One receive may return fewer bytes than asked, so this loops until size is reached. An
        // error or a 0 count ends it early with a short string, which the caller's comparison then
        // shows.
        while (static_cast<int32_t>(bytes.size()) < size) {
            std::string chunk(static_cast<size_t>(size) - bytes.size(), '\0');
            int32_t count = 0;
            if (peer_->Receive(chunk.data(), static_cast<int32_t>(chunk.size()), &count, nullptr, nullptr) < 0 || count == 0)
                break;
            bytes.append(chunk.data(), static_cast<size_t>(count));
        }
        return bytes;
    }

    static std::string Pattern(size_t size, char first)
    {
        std::string bytes(size, '\0');
        // The values repeat every 50 bytes. As 4096 is not a multiple of 50, swapped 4096-byte
        // chunks would show up in a comparison.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(first + i % 50);
        return bytes;
    }

    // Buffers exactly `size` bytes by peeking at them.
    void Buffer40()
    {
        PeerSends(Pattern(40, 'A'));
        int32_t count = 0;
        ASSERT_EQ(stream_->Peek(nullptr, 40, &count, nullptr, nullptr, 1), Result::Ok);
        ASSERT_EQ(count, 40);
        // Filling the buffer took receives of its own; clearing the count lets tests see only
        // those made by the following read.
        spy_->receives = 0;
    }

    QuellarPtr<SocketInterface> listener_;
    QuellarPtr<SocketInterface> peer_;
    SpySocket* spy_ = nullptr;
    QuellarPtr<SocketInterface> held_;
    QuellarPtr<SocketStreamInterface> stream_;
};

TEST_F(SocketStreamTest, ReadDeliversTheBufferedBytesThenMakesOneReceiveForTheRest)
{
    Buffer40();
    // Sent after the peek, so these 60 bytes are not yet in the stream's buffer and Read has to
    // fetch them: 40 + 60 = 100.
    PeerSends(Pattern(60, 'a'));
    std::string out(100, '\0');
    int32_t count = 0;
    EXPECT_EQ(stream_->Read(out.data(), 100, &count), Result::Ok);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(out, Pattern(40, 'A') + Pattern(60, 'a'));
    EXPECT_EQ(spy_->receives, 1);
    EXPECT_EQ(stream_->GetTotal(), 100);
}

TEST_F(SocketStreamTest, ReadThatGetsLessThanTheRestAnswersPartialAfterOneReceive)
{
    Buffer40();
    PeerSends(Pattern(30, 'a'));
    std::string out(100, '\0');
    int32_t count = 0;
    // 40 buffered and 30 received give 70 of 100. Read does not go back to the socket for the
    // missing 30.
    EXPECT_EQ(stream_->Read(out.data(), 100, &count), Result::PartialRead);
    EXPECT_EQ(count, 70);
    EXPECT_EQ(out.substr(0, 70), Pattern(40, 'A') + Pattern(30, 'a'));
    EXPECT_EQ(spy_->receives, 1);
}

TEST_F(SocketStreamTest, ReadExactEndsWithEndOfDataWhenTheSocketStopsDelivering)
{
    spy_->endAsZero = true;
    held_->SetBlocking(0);
    PeerSends(Pattern(10, 'A'));
    int32_t waiting = 0;
    // With the socket non-blocking, the test must wait for the ten bytes first, or the first
    // receive could find nothing and end the read at 0.
    ASSERT_EQ(held_->WaitData(&waiting, 10'000), NetResult::DataReady);
    std::string out(20, '\0');
    EXPECT_EQ(stream_->ReadExact(out.data(), 20), Result::EndOfData);
    EXPECT_EQ(out.substr(0, 10), Pattern(10, 'A'));
    EXPECT_EQ(stream_->GetTotal(), 10);
}

TEST_F(SocketStreamTest, PeekWithRewindRepeatsAndEndPeekConsumes)
{
    PeerSends("0123456789");
    std::string first(5, '\0');
    std::string second(5, '\0');
    int32_t count = 0;
    EXPECT_EQ(stream_->Peek(first.data(), 5, &count, nullptr, nullptr, 1), Result::Ok);
    EXPECT_EQ(stream_->Peek(second.data(), 5, &count, nullptr, nullptr, 1), Result::Ok);
    EXPECT_EQ(first, "01234");
    EXPECT_EQ(second, "01234");
    // The earlier peeks rewound, so this one starts again at "012". Without rewind the position
    // stays at 3, and the next peek gets "34".
    EXPECT_EQ(stream_->Peek(first.data(), 3, &count, nullptr, nullptr, 0), Result::Ok);
    EXPECT_EQ(stream_->Peek(second.data(), 2, &count, nullptr, nullptr, 0), Result::Ok);
    EXPECT_EQ(second.substr(0, 2), "34");
    EXPECT_EQ(stream_->EndPeek(0), Result::Ok);
    std::string rest(5, '\0');
    // EndPeek consumed the five bytes peeked since the last rewind, so reading resumes at "5".
    EXPECT_EQ(stream_->Read(rest.data(), 5, &count), Result::Ok);
    EXPECT_EQ(rest, "56789");
}

TEST_F(SocketStreamTest, NegativeOrUnreachableSizesAreRefused)
{
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    // This interface has its own Peek with another signature, and it reports a negative size as
    // Failed where the stream's Peek says InvalidArgument.
    StreamInfoInterface* data = static_cast<SocketStream*>(stream_.get());
    EXPECT_EQ(data->Peek(-1, &count, &pointer, 0), Result::Failed);
    EXPECT_EQ(stream_->Peek(nullptr, -1, &count, nullptr, nullptr, 0), Result::InvalidArgument);
    EXPECT_EQ(stream_->Read(nullptr, -5, &count), Result::InvalidArgument);
    EXPECT_EQ(spy_->receives, 0);
}

TEST_F(SocketStreamTest, WriteThresholdGathersAndCanWriteSendsWholeThresholds)
{
    stream_->SetWriteThreshold(1000, 0);
    const std::string piece = Pattern(300, 'a');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stream_->Write(piece.data(), 300, 1), Result::Ok);
    EXPECT_EQ(spy_->sends, 0);
    // 900 pending bytes are below the threshold of 1000, so nothing goes out.
    EXPECT_EQ(stream_->CanWrite(), Result::Ok);
    EXPECT_EQ(spy_->sends, 0);
    EXPECT_EQ(stream_->Write(piece.data(), 300, 1), Result::Ok);
    EXPECT_EQ(stream_->PendingWriteBytes(), 1200);
    EXPECT_EQ(stream_->CanWrite(), Result::Ok);
    // Of 1200 pending bytes one whole threshold is sent, and the remaining 200 wait.
    EXPECT_EQ(spy_->sentBytes, 1000);
    EXPECT_EQ(stream_->PendingWriteBytes(), 200);
    EXPECT_EQ(PeerReceives(1000), piece + piece + piece + piece.substr(0, 100));

    // A socket that takes nothing leaves the bytes pending: 2000 of them is "wait".
    spy_->takeNothing = true;
    const std::string more(1799, 'x');
    stream_->Write(more.data(), 1799, 1);
    // 200 + 1799 = 1999 pending bytes still answer Ok; the single byte written next reaches the
    // limit.
    EXPECT_EQ(stream_->CanWrite(), Result::Ok);
    stream_->Write("y", 1, 1);
    EXPECT_EQ(stream_->PendingWriteBytes(), 2000);
    EXPECT_EQ(stream_->CanWrite(), Result::TimedOut);

    spy_->takeNothing = false;
    EXPECT_EQ(static_cast<SocketStream*>(stream_.get())->Flush(), Result::Ok);
    EXPECT_EQ(stream_->PendingWriteBytes(), 0);
    // The 200 bytes left over from the fourth piece come first, then 1799 and 1, which makes 2000
    // in write order.
    EXPECT_EQ(PeerReceives(2000), piece.substr(100) + more + "y");
}

TEST_F(SocketStreamTest, WriteAllDeliversEveryChunk)
{
    const std::string bytes = Pattern(50'000, 'a');
    // 50,000 bytes make twelve chunks of 4096 and a last one of 848. The peer starts reading only
    // after this returns, so all of them must fit in buffers until then.
    EXPECT_EQ(stream_->WriteAll(bytes.data(), static_cast<int32_t>(bytes.size()), 10'000, 4096), Result::Ok);
    EXPECT_EQ(PeerReceives(50'000), bytes);
}

TEST_F(SocketStreamTest, WithoutASocketReadsFailAndWritesAreNotConfigured)
{
    // SetSocket is deliberately not called on this one.
    const QuellarPtr<SocketStreamInterface> lone(new (std::nothrow) SocketStream);
    int32_t count = 0;
    EXPECT_EQ(lone->Read(nullptr, 1, &count), Result::Failed);
    EXPECT_EQ(lone->Write("a", 1, 1), Result::NotConfigured);
    EXPECT_EQ(lone->CanWrite(), Result::NotConfigured);
    EXPECT_EQ(lone->Available(&count, 1), Result::Failed);
}

} // namespace
} // namespace quellar::testing
