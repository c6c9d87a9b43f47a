/*
 * Shared ground for the HTTP tests: text and buffer conversions, a fixture that creates and
 * inspects messages, a wrapper around the Python test server, and a fixture for client tests.
 * HttpFixture registers the classes that Create needs before initialization. TestServer runs
 * httpd.py as a child process and learns its port from it, so Start must succeed before a URL is
 * built or the log is read. HttpClientFixture joins both and gives each test a new client and
 * server.
 */
#pragma once

#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/CodePage.h"
#include "net/interfaces/HttpClientInterface.h"
#include "net/interfaces/HttpInterfaces.h"
#include "services/ServicesClasses.h"
#include "tests/net/NetFixture.h"
#include "tests/support/HelperProcess.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::testing {

// A null string becomes "<null>", so tests can tell a missing value from an empty one.
inline std::string Utf8(const QuellarUString* text)
{
    return text ? EncodeUtf8(std::u16string_view(text->text(), static_cast<size_t>(text->length()))) : std::string("<null>");
}

inline std::string Utf8(const QuellarPtr<QuellarUString>& text)
{
    return Utf8(text.get());
}

inline std::u16string Utf16(std::string_view text)
{
    return DecodeUtf8(text);
}

// A null buffer and one without data both give an empty string, so this cannot tell them from each
// other.
inline std::string BytesOf(DataBufferInterface* buffer)
{
    if (!buffer || !buffer->GetData())
        return {};
    return std::string(reinterpret_cast<const char*>(buffer->GetData()), static_cast<size_t>(buffer->GetDataSize()));
}

// The services of the network tests plus the framework services (data buffers).
class HttpFixture : public NetFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        NetFixture::BeforeInitialize(registry);
        RegisterServicesClasses(registry);
    }

    // Returns an empty pointer if the buffer cannot be created. The size is passed as an int32_t,
    // so `bytes` must stay below 2 GiB.
    static QuellarPtr<DataBufferInterface> Buffer(std::string_view bytes)
    {
        QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
        if (buffer)
            buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
        return buffer;
    }

    // What an object writes through its WriteTo into a fresh data buffer, and the write result.
    template<class Writer>
    static std::string Written(Writer& writer, ResultCode* result = nullptr)
    {
        // The bytes are returned even when WriteTo fails, so a test can look at partial output;
        // pass `result` to learn how the write ended.
        const QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
        const ResultCode written = writer.WriteTo(QueryAs<WriteStreamInterface>(buffer).get());
        if (result)
            *result = written;
        return BytesOf(buffer.get());
    }

    // The lookup's result code is dropped: an absent field leaves `value` null and shows as
    // "<null>".
    static std::string Value(HttpHeaderInterface* header, const char16_t* name)
    {
        QuellarPtr<QuellarUString> value;
        header->GetValue(value, name);
        return Utf8(value);
    }

    // This is the request's own header, not a copy: fields set through it are sent with the
    // request, which is how Fetch adds Host.
    static QuellarPtr<HttpHeaderInterface> HeaderOf(HttpRequestInterface* request)
    {
        QuellarPtr<HttpHeaderInterface> header;
        request->GetHeader(header);
        return header;
    }

    static QuellarPtr<HttpHeaderInterface> HeaderOf(HttpResponseInterface* response)
    {
        QuellarPtr<HttpHeaderInterface> header;
        response->GetHeader(header);
        return header;
    }

    // A TCP connection to 127.0.0.1:port through the platform's socket.
    static QuellarPtr<SocketInterface> ConnectTo(int32_t port)
    {
        // A socket that cannot be created and a refused connection both give an empty pointer, so
        // callers have one thing to check.
        QuellarPtr<SocketInterface> socket = NewSocket();
        if (!socket || socket->Connect(Loopback(), port, SocketInterface::kTcp, 0) < 0)
            return {};
        return socket;
    }
};

// tests/net/httpd.py on 127.0.0.1 at a port the kernel picked.
class TestServer {
public:
    // True only once the server has reported a port, which also means that it has come up.
    bool Start()
    {
        if (!process_.Start({"python3", std::string(QUELLAR_NET_TEST_DIR) + "/httpd.py"}))
            return false;
        port_ = process_.WaitForPort();
        return port_ > 0;
    }

    int32_t port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The server's record (GET /_log), as its JSON text.
    std::string Log() const
    {
        // Each call asks the server anew, so the text reflects the requests up to now. It is empty
        // if curl cannot be started.
        HelperProcess curl;
        if (!curl.Start({"curl", "-s", "--max-time", "20", Url("/_log")}))
            return {};
        return curl.ReadAll(20'000);
    }

    // The value of every recorded request's header `name` (empty when absent), in order.
    std::vector<std::string> RecordedHeader(const std::string& name) const
    {
        const std::string log = Log();
        std::vector<std::string> values;
        // The lazy group stops at the first "]]" before "connection", so each match stays within
        // one request. That bracket pair is not captured: for two fields the group reads ["Host",
        // "a"], ["X-One", "b" with the last bracket missing.
        const std::regex request("\\{\"line\": \"[^\"]*\", \"headers\": \\[(.*?)\\]\\], \"connection\"");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), request); it != std::sregex_iterator(); ++it) {
            const std::string headers = (*it)[1];
            std::smatch value;
            // Ends at the closing quote because the last pair has lost its bracket. `name` goes
            // into the pattern as it is, so it must not hold regex special characters, and it is
            // matched with its exact case.
            values.push_back(std::regex_search(headers, value, std::regex("\\[\"" + name + "\", \"([^\"]*)\"")) ? value[1].str() : "");
        }
        return values;
    }

    // What curl, given `options`, reads from `path` of this server.
    std::string Curl(const std::vector<std::string>& options, const std::string& path) const
    {
        std::vector<std::string> args {"curl", "-s", "--max-time", "20"};
        // The options come after the fixed arguments and before the URL.
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Url(path));
        HelperProcess curl;
        return curl.Start(args) ? curl.ReadAll(20'000) : std::string();
    }

private:
    HelperProcess process_;
    int32_t port_ = 0;
};

// A macro and not a function, because ASSERT_TRUE returns from the function it is written in: here
// it has to leave the test or SetUp itself. It expands to several statements, so it cannot be the
// unbraced body of an if. curl is required too, since Log and Curl run it.
#define QUELLAR_START_TEST_SERVER(server)                                                              \
    QUELLAR_REQUIRE_TOOL("python3", "python3");                                                        \
    QUELLAR_REQUIRE_TOOL("curl", "curl");                                                              \
    ASSERT_TRUE((server).Start()) << "tests/net/httpd.py did not start"

// A running HttpClient and test server for each test, with the query helpers every client test uses.
class HttpClientFixture : public HttpFixture {
protected:
    void SetUp() override
    {
        // The base comes first, because Create depends on what it sets up.
        HttpFixture::SetUp();
        client_ = Create<HttpClientInterface>();
        ASSERT_TRUE(client_);
        QUELLAR_START_TEST_SERVER(server_);
    }

    void TearDown() override
    {
        // The client is released while the framework is still up; the base teardown must come
        // after it.
        client_ = nullptr;
        HttpFixture::TearDown();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Any SetURL
    // result of zero or more counts as accepted.
    QuellarPtr<HttpClientQueryInterface> Query(const std::string& url)
    {
        QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
        EXPECT_TRUE(query);
        EXPECT_GE(query->SetURL(Utf16(url).c_str()), 0) << url;
        return query;
    }

    static std::string Error(HttpClientQueryInterface* query)
    {
        QuellarPtr<QuellarUString> text;
        query->GetError(text);
        return Utf8(text);
    }

    QuellarPtr<HttpClientInterface> client_;
    TestServer server_;
};

} // namespace quellar::testing
