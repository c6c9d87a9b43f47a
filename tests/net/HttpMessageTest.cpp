/*
 * Exercises the HTTP header, request and response objects by feeding them raw bytes or setter
 * calls and comparing the exact text they write back. The fixture makes a fresh set of the three
 * objects for a test; its helpers wrap bytes in a stream, hand them to the parsing methods and
 * turn results into UTF-8 strings. State left by one call stays in these objects, so the order of
 * statements within a test matters. Incremental parsing uses a stream that can run dry and be
 * refilled between two calls.
 */
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/text/StringBuilder.h"
#include "net/http/HttpHeader.h"
#include "net/http/HttpRequest.h"
#include "net/http/HttpResponse.h"
#include "tests/net/HttpTestSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quellar::testing {
namespace {

// A non-blocking stream: the bytes given so far, then -16 until more are given.
class StallingStream final
    : public ObjectBase
    , public ReadStreamInterface {
public:
    StallingStream()
        : ReadStreamInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers its own interface id and the any-interface id; other ids get null.
        return id == ReadStreamInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // Appends without moving position_, so a reader that has drained the stream carries on with
    // the first new byte.
    void Give(std::string_view bytes) { bytes_ += bytes; }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        *count = 0;
        // Running dry is reported as not ready rather than as end of data, so the reader knows
        // that more may follow and must keep what it already took.
        if (position_ == bytes_.size())
            return Result::NotReady;
        const size_t n = std::min<size_t>(static_cast<size_t>(size), bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *count = static_cast<int32_t>(n);
        return Result::Ok;
    }

private:
    std::string bytes_;
    size_t position_ = 0;
};

class HttpMessageTest : public HttpFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the three objects live entirely
        // within its lifetime.
        HttpFixture::SetUp();
        header_ = Create<HttpHeaderInterface>();
        request_ = Create<HttpRequestInterface>();
        response_ = Create<HttpResponseInterface>();
        ASSERT_TRUE(header_ && request_ && response_);
    }

    void TearDown() override
    {
        header_ = nullptr;
        request_ = nullptr;
        response_ = nullptr;
        HttpFixture::TearDown();
    }

    QuellarPtr<HttpHeaderInterface> header_;
    QuellarPtr<HttpRequestInterface> request_;
    QuellarPtr<HttpResponseInterface> response_;

    std::string Fields()
    {
        QuellarUStringBuilder builder;
        header_->FormatTo(&builder);
        // An empty builder gives "" without its text pointer being looked at.
        return builder.length() ? EncodeUtf8(std::u16string_view(builder.GetText(), static_cast<size_t>(builder.length()))) : "";
    }

    ResultCode ReadFields(std::string_view bytes)
    {
        const auto buffer = Buffer(bytes);
        return header_->ReadFields(buffer.get());
    }

    ResultCode ReadResponse(std::string_view bytes)
    {
        const auto buffer = Buffer(bytes);
        return response_->ReadFrom(buffer.get());
    }

    ResultCode Parse(std::string_view bytes)
    {
        const auto buffer = Buffer(bytes);
        return request_->Parse(buffer.get());
    }

    // Takes the getter as a pointer to member, so one helper serves the target, path, method and
    // host URL, which share the same out-parameter signature.
    std::string Text(QuellarPtr<QuellarUString>& (HttpRequestInterface::*getter)(QuellarPtr<QuellarUString>&))
    {
        QuellarPtr<QuellarUString> text;
        ((*request_).*getter)(text);
        return Utf8(text);
    }
};

TEST_F(HttpMessageTest, FieldsAreSplitAtTheFirstColonAndTrimmedOnTheValueOnly)
{
    // The name keeps its trailing blank, so "Spaced :value" is stored under "Spaced " and written
    // as "Spaced : value". "X: a:b" splits at the first colon and keeps "a:b". The line without a
    // colon is dropped, and the empty line ends the fields, so "After" is not taken.
    ASSERT_EQ(ReadFields("Name:  value  \r\nSpaced :value\r\nNo colon here\r\nX: a:b\r\n\r\nAfter: end\r\n"), Result::Ok);
    EXPECT_EQ(Fields(), "Name: value\r\nSpaced : value\r\nX: a:b\r\n");
    EXPECT_EQ(Value(header_.get(), u"Spaced "), "value");
}

TEST_F(HttpMessageTest, RepeatedFieldsReplaceExceptSetCookieWhichKeepsEachInOrder)
{
    ASSERT_EQ(ReadFields("Content-Type: a\r\nSet-Cookie: one=1\r\nContent-Type: b\r\nSet-Cookie: two=2\r\n\r\n"),
        Result::Ok);
    // The second Content-Type replaces the value in place: "b" stands where "a" was, ahead of both
    // cookies, although it arrived after the first one.
    EXPECT_EQ(Fields(), "Content-Type: b\r\nSet-Cookie: one=1\r\nSet-Cookie: two=2\r\n");
    EXPECT_EQ(Written(*header_), Fields());
}

TEST_F(HttpMessageTest, LookupSetAndRemoveIgnoreCase)
{
    header_->Set(u"Content-Length", u"12");
    header_->Set(u"x-a", u"lower");
    // Matching ignores case but the first spelling is kept, which is why the final text says "x-a:
    // replaced" and not "X-A".
    header_->Set(u"X-A", u"replaced");
    EXPECT_EQ(Value(header_.get(), u"content-length"), "12");
    EXPECT_EQ(Value(header_.get(), u"X-A"), "replaced");
    EXPECT_EQ(header_->AddNew(u"CONTENT-LENGTH", u"1"), HttpResult::FieldExists);
    EXPECT_EQ(header_->Remove(u"CONTENT-length"), Result::Ok);
    // Removing a field that is not there counts as success; AddNew on an existing one is refused
    // and leaves the value alone.
    EXPECT_EQ(header_->Remove(u"absent"), Result::Ok);
    EXPECT_EQ(Fields(), "x-a: replaced\r\n");
}

TEST_F(HttpMessageTest, HeaderBytesOutsideAsciiAndNulReadAsUnderscore)
{
    // The lengths are given explicitly because a NUL would end the second literal early: 9 bytes
    // are "X: caf" plus three high bytes, 7 are a, NUL, b and two CRLFs. One underscore replaces
    // one byte, giving "caf___a_b".
    ASSERT_EQ(ReadFields(std::string("X: caf\xE9\x80\xFF", 9) + std::string("a\0b\r\n\r\n", 7)), Result::Ok);
    EXPECT_EQ(Value(header_.get(), u"X"), "caf___a_b");
}

TEST_F(HttpMessageTest, LinesLongerThan65536UnitsFail)
{
    // The limit counts the line without its CRLF: 65,536 units pass and 65,537 fail. The failing
    // call also clears the line left by the successful one.
    const auto exact = Buffer(std::string(65'536, 'a') + "\r\n");
    QuellarPtr<QuellarUString> line;
    EXPECT_EQ(header_->ReadLine(exact.get(), line), Result::Ok);
    EXPECT_EQ(line->length(), 65'536);
    const auto longer = Buffer(std::string(65'537, 'a') + "\r\n");
    EXPECT_EQ(header_->ReadLine(longer.get(), line), Result::Failed);
    EXPECT_FALSE(line);
}

TEST_F(HttpMessageTest, FieldsWithLineBreaksOrNulAreRefusedAndNothingIsStored)
{
    // A stored line break would be written out as the start of another field, here "Injected: 1",
    // so CRLF, a lone CR and a lone LF are refused in values and in names alike.
    for (const char16_t* text : {u"a\r\nInjected: 1", u"a\rb", u"a\nb"}) {
        EXPECT_EQ(header_->Set(u"X", text), Result::InvalidArgument);
        EXPECT_EQ(header_->Add(u"X", text), Result::InvalidArgument);
        EXPECT_EQ(header_->AddNew(u"X", text), Result::InvalidArgument);
        EXPECT_EQ(header_->Set(text, u"v"), Result::InvalidArgument);
        EXPECT_EQ(header_->AddNew(text, u"v"), Result::InvalidArgument);
    }
    EXPECT_EQ(Fields(), "");
    EXPECT_EQ(Written(*header_), "");
}

TEST_F(HttpMessageTest, ParameterValuesAreQuotedOrRunToTheNextSpace)
{
    // A quoted value runs to its closing quote and may hold blanks, giving "a b.txt". An unquoted
    // one stops at a space and not at a semicolon, so "size=12;x y" yields "12;x".
    header_->Set(u"Content-Disposition", u"attachment; filename=\"a b.txt\"; size=12;x y");
    header_->Set(u"Content-Type", u"text/plain; charset=utf-8");
    QuellarPtr<QuellarUString> out;
    EXPECT_EQ(Utf8(header_->GetParameter(out, u"Content-Disposition", u"filename")), "a b.txt");
    EXPECT_EQ(Utf8(header_->GetParameter(out, u"content-disposition", u"size")), "12;x");
    EXPECT_EQ(Utf8(header_->GetParameter(out, u"Content-Type", u"charset")), "utf-8");
    // A missing parameter and a missing field both return null, even though the calls before put
    // text into the same out pointer.
    EXPECT_FALSE(header_->GetParameter(out, u"Content-Type", u"absent"));
    EXPECT_FALSE(header_->GetParameter(out, u"Absent", u"charset"));
}

TEST_F(HttpMessageTest, CloneCopiesFieldsWhichThenChangeApart)
{
    header_->Set(u"A", u"1");
    QuellarPtr<HttpHeaderInterface> copy;
    // The copy has its own field list: changing A and adding B in it leaves the original with "A:
    // 1" alone.
    ASSERT_TRUE(header_->Clone(copy));
    copy->Set(u"A", u"2");
    copy->Set(u"B", u"3");
    EXPECT_EQ(Fields(), "A: 1\r\n");
    EXPECT_EQ(Value(copy.get(), u"A"), "2");
}

TEST_F(HttpMessageTest, RangeFieldFollowsStartAndLength)
{
    struct Case {
        int64_t start;
        int64_t length;
        const char* expected;
    };
    // The last byte is inclusive, so start 0 with length 100 ends at 0 + 100 - 1 = 99. Length -1
    // leaves the end open, and a negative start becomes 0 with the length unchanged: -5 and 10
    // give 0-9.
    for (const Case& c : {Case {0, 100, "bytes=0-99"}, Case {500, -1, "bytes=500-"}, Case {-5, 10, "bytes=0-9"},
             Case {7, 1, "bytes=7-7"}}) {
        request_->SetRange(c.start, c.length);
        EXPECT_EQ(Value(HeaderOf(request_.get()).get(), u"Range"), c.expected) << c.start << " " << c.length;
    }
    // Start 0 with an open end is the whole resource, so the Range field left by the last case is
    // removed instead of being written as "bytes=0-".
    request_->SetRange(0, -1);
    EXPECT_EQ(Value(HeaderOf(request_.get()).get(), u"Range"), "<null>");
}

TEST_F(HttpMessageTest, RequestLineTargetRules)
{
    struct Case {
        const char16_t* target;
        const char* line;
    };
    // A bare name gains a leading slash, while null and empty both become "*". An absolute URL, a
    // path that already starts with a slash and "*" itself pass unchanged.
    for (const Case& c : {Case {u"a", "GET /a HTTP/1.1"}, Case {u"", "GET * HTTP/1.1"}, Case {nullptr, "GET * HTTP/1.1"},
             Case {u"*", "GET * HTTP/1.1"}, Case {u"/x?y=1", "GET /x?y=1 HTTP/1.1"},
             Case {u"http://h/p", "GET http://h/p HTTP/1.1"}}) {
        request_->SetTarget(c.target);
        EXPECT_EQ(Written(*request_), std::string(c.line) + "\r\n\r\n");
    }
    HeaderOf(request_.get())->Set(u"Host", u"h");
    request_->SetMethod(u"POST");
    request_->SetTarget(u"/p");
    EXPECT_EQ(Written(*request_), "POST /p HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST_F(HttpMessageTest, RequestLinePartsWithLineBreaksAreRefusedAndNothingIsWritten)
{
    ResultCode result = 0;
    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one braced list.
    for (auto set : {+[](HttpRequestInterface& r) { r.SetTarget(u"/a HTTP/1.1\r\nX-Evil: 1\r\n"); },
             +[](HttpRequestInterface& r) { r.SetMethod(u"GET\n"); },
             +[](HttpRequestInterface& r) { r.SetVersion(u"HTTP/1.1\r"); }}) {
        // A new request per round keeps the bad part of one case from causing the refusal expected
        // in the next.
        const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
        set(*request);
        // The setters report nothing here; the refusal shows when writing, which must fail before
        // the first byte goes out.
        EXPECT_EQ(Written(*request, &result), "");
        EXPECT_EQ(result, Result::InvalidArgument);
    }
    EXPECT_EQ(request_->WriteTo(nullptr), Result::InvalidArgument);
}

TEST_F(HttpMessageTest, StatusLineGivesCodeAndReason)
{
    ASSERT_EQ(ReadResponse("HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\n"), Result::Ok);
    QuellarPtr<QuellarUString> text;
    EXPECT_EQ(response_->GetStatus(), 404u);
    EXPECT_EQ(Utf8(response_->GetReason(text)), "Not Found");
    EXPECT_EQ(Utf8(response_->GetVersion(text)), "HTTP/1.1");
    EXPECT_EQ(response_->GetContentLength(), 12);
    // Reading again replaces the earlier response. A status line without a reason gives an empty
    // reason, not the "Not Found" of the previous read nor a standard text for 200.
    ASSERT_EQ(ReadResponse("HTTP/1.0 200\r\n\r\n"), Result::Ok);
    EXPECT_EQ(response_->GetStatus(), 200u);
    EXPECT_EQ(Utf8(response_->GetReason(text)), "");
}

TEST_F(HttpMessageTest, MalformedStatusLinesFailWithoutReadingPastThem)
{
    // The code must be three digits after a single version word: "20" is too short, "2x0" and
    // "-20" hold other characters, and " 20" has no version. The field that follows is well
    // formed, so the failure comes from the status line.
    for (const char* line : {"HTTP/1.1", "HTTP/1.1 20", "HTTP/1.1 2x0 OK", "HTTP/1.1 ", "", " 20", "HTTP/1.1 -20 OK"}) {
        EXPECT_EQ(ReadResponse(std::string(line) + "\r\nA: b\r\n\r\n"), Result::Failed) << line;
    }
}

TEST_F(HttpMessageTest, ResponseHeadsOver65536BytesFail)
{
    std::string fields;
    // No single line here is long; the fields together pass 100,000 bytes, so the limit has to
    // apply to the whole head.
    for (int i = 0; fields.size() < 100'000; ++i)
        fields += "X-Field-" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
    EXPECT_EQ(ReadResponse("HTTP/1.1 200 OK\r\n" + fields + "\r\n"), Result::Failed);
    // Just inside the limit, with the status line and the CRLFs counted.
    const std::string status = "HTTP/1.1 200 OK\r\n";
    // The status line takes 17 bytes, the closing CRLF 2, and "X: " with its own CRLF 5, leaving
    // 65,512 for the value. The total is exactly 65,536; the extra "Y" below makes it 65,537.
    const std::string line = "X: " + std::string(65'536 - status.size() - 2 - 5, 'v') + "\r\n";
    EXPECT_EQ(ReadResponse(status + line + "\r\n"), Result::Ok);
    EXPECT_EQ(ReadResponse(status + "Y" + line + "\r\n"), Result::Failed);
}

TEST_F(HttpMessageTest, HeadCutShortGivesTheReadResultNotAWholeResponse)
{
    // Without the closing empty line a head is incomplete, whether the data stops inside a field
    // or right after the status line.
    EXPECT_EQ(ReadResponse("HTTP/1.1 200 OK\r\nContent-Type: text/pl"), Result::EndOfData);
    EXPECT_EQ(ReadResponse("HTTP/1.1 200 OK\r\n"), Result::EndOfData);
    EXPECT_EQ(response_->ReadFrom(nullptr), Result::InvalidArgument);
}

TEST_F(HttpMessageTest, ReasonTableAndUnknownCodes)
{
    QuellarPtr<QuellarUString> text;
    response_->SetStatus(418);
    EXPECT_EQ(Utf8(response_->GetReason(text)), "Unknown Response Code");
    response_->SetStatus(413);
    EXPECT_EQ(Utf8(response_->GetReason(text)), "Request Entity To Long");
    response_->SetStatus(206);
    EXPECT_EQ(Written(*response_), "HTTP/1.1 206 Partial Content\r\n\r\n");
}

TEST_F(HttpMessageTest, StatusIsWrittenAsThreeDigitsThatReadBack)
{
    // An empty `written` marks a status that must be refused: 1000 does not fit three digits,
    // while 7 is padded to "007".
    const struct {
        uint32_t status;
        const char* written;
    } cases[] = {
        {7, "HTTP/1.1 007 Unknown Response Code\r\n\r\n"},
        {99, "HTTP/1.1 099 Unknown Response Code\r\n\r\n"},
        {999, "HTTP/1.1 999 Unknown Response Code\r\n\r\n"},
        {1000, ""},
    };
    for (const auto& item : cases) {
        response_->SetStatus(item.status);
        ResultCode result = Result::Ok;
        EXPECT_EQ(Written(*response_, &result), item.written) << item.status;
        if (*item.written == '\0') {
            EXPECT_EQ(result, Result::InvalidArgument) << item.status;
            continue;
        }
        // The response reads back its own output, so the padded "007" has to come out as 7 again.
        ASSERT_EQ(ReadResponse(item.written), Result::Ok) << item.status;
        EXPECT_EQ(response_->GetStatus(), item.status);
    }
}

TEST_F(HttpMessageTest, ContentTypeByExtension)
{
    struct Case {
        const char16_t* name;
        const char* type;
    };
    // The text after the last dot decides, ignoring case: "x.tar.HTM" counts as htm. A name
    // without a dot is looked up whole, so "html" matches and "README" falls back to the default,
    // as does the empty extension of "a.".
    for (const Case& c : {Case {u"photo.JPG", "image/jpeg"}, Case {u"README", "application/octet-stream"},
             Case {u"a.ico", "image/jpeg"}, Case {u"x.tar.HTM", "text/html"}, Case {u"app.sisx", "x-epoc/x-sisx-app"},
             Case {u"html", "text/html"}, Case {u"a.", "application/octet-stream"}}) {
        response_->SetContentTypeFor(c.name);
        QuellarPtr<QuellarUString> type;
        EXPECT_EQ(Utf8(response_->GetContentType(type)), c.type) << EncodeUtf8(c.name);
    }
    response_->SetAttachment(u"a.png");
    EXPECT_EQ(Value(HeaderOf(response_.get()).get(), u"Content-Disposition"), "attachment; filename=\"a.png\"");
}

TEST_F(HttpMessageTest, CookiesCacheAndRedirectFields)
{
    // A null value is written as "n=", an empty path is left out, and time 0 gives the 1970 date.
    // The time is in milliseconds since 1970: 784,111,777,000 is 06 Nov 1994 08:49:37.
    ASSERT_EQ(response_->SetCookie(u"n", nullptr, u"", 0), Result::Ok);
    ASSERT_EQ(response_->SetCookie(u"s", u"v", u"/p", 784'111'777'000), Result::Ok);
    response_->SetNoCache();
    // Called after SetNoCache on purpose: the expected text has a single Cache-control line, so
    // the later call wins.
    response_->SetMaxAge(60);
    response_->Redirect(u"http://h/next");
    EXPECT_EQ(Written(*response_),
        "HTTP/1.1 302 Moved Temporarily\r\n"
        "Set-Cookie: n=; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
        "Set-Cookie: s=v; path=/p; expires=Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Cache-control: max-age=60\r\n"
        "Location: http://h/next\r\n\r\n");
    EXPECT_EQ(response_->SetCookie(u"n", u"v\r\nX: 1", u"", 0), Result::InvalidArgument);
}

TEST_F(HttpMessageTest, ContentLengthSaturatesInsteadOfOverflowing)
{
    struct Case {
        const char16_t* value;
        int64_t length;
    };
    // -1 stands for a missing field, which keeps it apart from a length of 0.
    EXPECT_EQ(response_->GetContentLength(), -1);
    // The largest 64-bit value is 9223372036854775807. One more, or twenty nines, stays at that
    // maximum instead of wrapping to a negative length.
    for (const Case& c : {Case {u"12", 12}, Case {u"99999999999999999999", std::numeric_limits<int64_t>::max()},
             Case {u"9223372036854775807", std::numeric_limits<int64_t>::max()},
             Case {u"9223372036854775808", std::numeric_limits<int64_t>::max()}, Case {u"0", 0}}) {
        HeaderOf(response_.get())->Set(u"Content-Length", c.value);
        EXPECT_EQ(response_->GetContentLength(), c.length) << EncodeUtf8(c.value);
    }
}

TEST_F(HttpMessageTest, PragmaDirectivesAndChunkedTransfer)
{
    ASSERT_EQ(ReadResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\npragma: No-Cache, Mode=\"fast\", e=\r\n\r\n"),
        Result::Ok);
    QuellarPtr<QuellarUString> out;
    EXPECT_EQ(response_->IsChunked(), 1);
    // Directive names match in any case. One without a value returns its own name in lower case,
    // "Mode" returns its value without the quotes, and "e=" with nothing after it counts as
    // absent.
    EXPECT_EQ(Utf8(response_->GetPragmaDirective(out, u"NO-CACHE")), "no-cache");
    EXPECT_EQ(Utf8(response_->GetPragmaDirective(out, u"mode")), "fast");
    EXPECT_FALSE(response_->GetPragmaDirective(out, u"e"));
    EXPECT_FALSE(response_->GetPragmaDirective(out, nullptr));
    QuellarPtr<QuellarUString> dump;
    EXPECT_EQ(Utf8(response_->Dump(dump)),
        "Code: 200\r\nBegin Dump\r\nTransfer-Encoding: chunked\r\npragma: No-Cache, Mode=\"fast\", e=\r\nEnd Dump\r\n");
}

TEST_F(HttpMessageTest, ParsedTargetLosesSchemeAndHostAndPathLosesQueryAndDots)
{
    struct Case {
        const char* line;
        const char* target;
        const char* path;
    };
    // The target keeps its raw form while the path is cut at the query and decoded, so "%20"
    // becomes a blank. Dots are removed, not resolved: "/a/../b" turns into "/a//b". A URL without
    // a path after the host stays whole.
    for (const Case& c : {Case {"GET http://host/a/b?x=1 HTTP/1.1", "/a/b?x=1", "/a/b"},
             Case {"GET /a/../b HTTP/1.1", "/a/../b", "/a//b"}, Case {"GET /a%20b HTTP/1.0", "/a%20b", "/a b"},
             Case {"GET http://host HTTP/1.1", "http://host", "http://host"},
             // A URL inside an origin-form target's query or path is data, not the target's start.
             Case {"GET /go?to=http://x/y HTTP/1.1", "/go?to=http://x/y", "/go"},
             Case {"GET /a/http://x/y HTTP/1.1", "/a/http://x/y", "/a/http://x/y"},
             Case {"OPTIONS * HTTP/1.1", "*", "*"}}) {
        ASSERT_EQ(Parse(std::string(c.line) + "\r\nHost: h\r\n\r\n"), Result::Ok) << c.line;
        EXPECT_EQ(Text(&HttpRequestInterface::GetTarget), c.target);
        EXPECT_EQ(Text(&HttpRequestInterface::GetPath), c.path);
    }
    // The request still holds the last case of the loop, hence OPTIONS, and the host URL is built
    // from its Host field.
    EXPECT_EQ(Text(&HttpRequestInterface::GetMethod), "OPTIONS");
    EXPECT_EQ(Text(&HttpRequestInterface::GetHostURL), "http://h");
    EXPECT_EQ(Parse("GET /only-one-space\r\n\r\n"), HttpResult::BadRequestLine);
}

TEST_F(HttpMessageTest, FeedWaitsForTheEmptyLineThenParses)
{
    // The raw pointer stays beside the owning one because Give is not part of the stream
    // interface; it is valid as long as `held` lives.
    StallingStream* stream = new StallingStream;
    const QuellarPtr<ReadStreamInterface> held(stream);
    stream->Give("GET /a?b HTTP/1.1\r\nHost: h\r\n");
    EXPECT_EQ(request_->Feed(held.get()), Result::PartialRead);
    // The stream hands out its 28 bytes once, so the request must keep them itself between calls.
    // A call that brings nothing new changes nothing, and the closing CRLF then completes the
    // head.
    EXPECT_EQ(request_->Feed(held.get()), Result::PartialRead);
    stream->Give("\r\n");
    EXPECT_EQ(request_->Feed(held.get()), Result::Ok);
    EXPECT_EQ(Text(&HttpRequestInterface::GetPath), "/a");
    EXPECT_EQ(Value(HeaderOf(request_.get()).get(), u"Host"), "h");
}

TEST_F(HttpMessageTest, FeedRefusesHeadsOf65536Bytes)
{
    StallingStream* stream = new StallingStream;
    const QuellarPtr<ReadStreamInterface> held(stream);
    // These 70,016 bytes hold no empty line. The answer must be a failure, not another partial
    // read, or the kept head could grow without end.
    stream->Give("GET / HTTP/1.1\r\n" + std::string(70'000, 'a'));
    EXPECT_EQ(request_->Feed(held.get()), Result::Failed);
}

} // namespace
} // namespace quellar::testing
