/*
 * Holds one HTTP response head and moves it between typed fields and the wire. Reading goes
 * through ReadFrom, which ReadFinalResponse repeats until the interim answers are past; writing
 * goes through WriteTo, which turns the same fields back into one block of bytes. The calls for
 * cookies, caching, redirects and content type are thin layers over the shared header object. The
 * object lock guards the response's own members, while work on the header happens outside it, on a
 * counted reference taken by Header.
 */
#include "net/http/HttpResponse.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "net/http/HttpHeader.h"
#include "net/http/HttpText.h"

#include <limits>
#include <new>
#include <string>
#include <vector>

namespace quellar {

using namespace http;

namespace {

struct Reason {
    uint32_t code;
    const char16_t* text;
};

// Searched from the front by ReasonFor, so the order is free as long as the codes stay unique.
constexpr Reason kReasons[] = {
    {100, u"Continue"}, {200, u"OK"}, {201, u"Created"}, {202, u"Accepted"},
    {203, u"Non-authoritative Information"}, {204, u"No Content"}, {205, u"Reset Content"},
    {206, u"Partial Content"}, {301, u"Moved Permanently"}, {302, u"Moved Temporarily"},
    {303, u"See Other"}, {304, u"Not Modified"}, {305, u"Use Proxy"}, {400, u"Bad Request"},
    {401, u"Unauthorized"}, {403, u"Forbidden"}, {404, u"Not Found"}, {405, u"Method not allowed"},
    {406, u"Not Acceptable"}, {407, u"Proxy Authentication Required"}, {408, u"Request Timeout"},
    {409, u"Conflict"}, {410, u"Gone"}, {411, u"Length Required"}, {412, u"Precondition Failed"},
    {413, u"Request Entity To Long"}, {414, u"Request-URI Too Long. 256 Chars max"},
    {415, u"Unsupported Media Type"}, {500, u"Internal Server Error"}, {501, u"Not Implemented"},
    {502, u"Bad Gateway"}, {503, u"Service Unavailable"}, {504, u"Gateway timeout"},
    {505, u"HTTP version not supported"},
};

struct ContentType {
    const char16_t* extension;
    const char16_t* type;
};

// Extensions must be in lower case: ContentTypeFor lowers the file's extension and then compares
// exactly, so an entry with a capital would not match.
constexpr ContentType kContentTypes[] = {
    {u"html", u"text/html"}, {u"htm", u"text/html"}, {u"txt", u"text/plain"}, {u"xml", u"text/xml"},
    {u"css", u"text/css"}, {u"js", u"text/javascript"}, {u"cab", u"application/vnd.ms-cab-compressed"},
    {u"zip", u"application/x-zip-compressed"}, {u"rar", u"application/x-tar"}, {u"png", u"image/png"},
    {u"gif", u"image/gif"}, {u"bmp", u"image/bmp"}, {u"jpeg", u"image/jpeg"}, {u"jpg", u"image/jpeg"},
    {u"ico", u"image/jpeg"}, {u"sisx", u"x-epoc/x-sisx-app"}, {u"sis", u"x-epoc/x-sisx-app"},
};

// A signed decimal that saturates instead of overflowing: a longer number than fits is as good as
// "too large" to every reader of a length.
int64_t ParseSaturated(std::u16string_view text)
{
    // One optional sign, then digits up to the first other character: "-12;x" gives -12, and a
    // text without leading digits gives 0.
    bool negative = false;
    size_t i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i] - u'0';
        // Tested before multiplying, since signed overflow is undefined. With value at
        // 922337203685477580 a digit of 7 still fits and gives the maximum exactly, while a digit
        // of 8 lowers the limit to 922337203685477579 and saturates. The negative side stops at
        // -kMax, so the final negation is defined too.
        if (value > (kMax - digit) / 10)
            return negative ? -kMax : kMax;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

} // namespace

// A failed allocation leaves header_ null instead of throwing, which is why users of Header test
// its result. The status starts at 0 although the reason already reads "OK", so WriteTo on an
// untouched response sends the code 000; SetStatus has to come first.
HttpResponse::HttpResponse()
    : HttpResponseInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , header_(static_cast<HttpHeaderInterface*>(new (std::nothrow) HttpHeader))
    , version_(Make(u"HTTP/1.1"))
    , reason_(Make(u"OK"))
{
}

InterfaceView* HttpResponse::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HttpResponseInterface::kId:
    case kAnyInterfaceId:
        return static_cast<HttpResponseInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// An unlisted code still gets a text, so the result is not null and SetStatus can store it as it
// is.
const char16_t* HttpResponse::ReasonFor(uint32_t code)
{
    for (const Reason& reason : kReasons) {
        if (reason.code == code)
            return reason.text;
    }
    return u"Unknown Response Code";
}

// Takes what follows the last dot: "a.tar.ZIP" is looked up as "zip". A name without a dot is
// looked up whole, so "html" gives text/html, and "archive." has an empty extension and gets the
// octet-stream default.
const char16_t* HttpResponse::ContentTypeFor(const char16_t* fileName)
{
    const std::u16string_view name = View(fileName);
    const size_t dot = name.rfind(u'.');
    const std::u16string extension = Lower(dot == std::u16string_view::npos ? name : name.substr(dot + 1));
    for (const ContentType& entry : kContentTypes) {
        if (extension == entry.extension)
            return entry.type;
    }
    return u"application/octet-stream";
}

// Hands out a counted copy, so the header stays alive for the caller even if SetHeader swaps it
// out meanwhile, and the lock need not be held during header calls.
QuellarPtr<HttpHeaderInterface> HttpResponse::Header()
{
    ObjectLock guard(lock());
    return header_;
}

// Clears the result first, so a response without a header object gives null and not the caller's
// earlier value.
QuellarPtr<QuellarUString>& HttpResponse::Field(QuellarPtr<QuellarUString>& out, const char16_t* name)
{
    out = nullptr;
    if (const QuellarPtr<HttpHeaderInterface> header = Header())
        header->GetValue(out, name);
    return out;
}

ResultCode HttpResponse::ReadFrom(ReadStreamInterface* stream)
{
    if (!stream)
        return Result::InvalidArgument;
    const QuellarPtr<HttpHeaderInterface> header = Header();
    if (!header)
        return Result::Failed;
    // Fields of an earlier head must not mix with the new one. ReadFinalResponse depends on this
    // when it reads several heads into the same response.
    header->Clear();
    // The whole head shares one budget, so a server cannot grow it without end.
    int32_t budget = kLongestHead;
    QuellarPtr<QuellarUString> line;
    if (const ResultCode read = HttpHeader::ReadLineWithin(stream, line, &budget); read < 0)
        return read;
    // For "HTTP/1.1 404 Not Found" the space is at 8, the digits at 9 to 11 give 404 and the
    // reason starts at 13. "HTTP/1.1 200" is just long enough and gets an empty reason. A
    // malformed line returns here with the old status kept, but with the header already cleared.
    const std::u16string_view text = View(line.get());
    const size_t space = text.find(u' ');
    if (space == std::u16string_view::npos || text.size() < space + 4 || !IsDigit(text[space + 1])
        || !IsDigit(text[space + 2]) || !IsDigit(text[space + 3]))
        return Result::Failed;
    const uint32_t code = static_cast<uint32_t>((text[space + 1] - u'0') * 100 + (text[space + 2] - u'0') * 10
        + (text[space + 3] - u'0'));
    UStringPtr version = Make(text.substr(0, space));
    UStringPtr reason = Make(text.size() > space + 5 ? text.substr(space + 5) : std::u16string_view());
    {
        // Code, version and reason change under one lock, so a reader never sees a new code with
        // an old reason. The swapped-out strings are declared outside this block and are released
        // after the lock is gone.
        ObjectLock guard(lock());
        status_ = code;
        std::swap(version_, version);
        std::swap(reason_, reason);
    }
    return HttpHeader::ReadFieldsInto(*header, stream, &budget);
}

bool http::IsInterimStatus(uint32_t status)
{
    return status >= 100 && status <= 199 && status != kSwitchingProtocols;
}

ResultCode http::ReadFinalResponse(HttpResponseInterface& response, ReadStreamInterface& stream)
{
    // The same object takes one head after another; a head with an interim status is overwritten
    // by the next ReadFrom.
    for (;;) {
        const ResultCode read = response.ReadFrom(&stream);
        if (read < 0 && read != Result::EndOfData)
            return read;
        const uint32_t status = response.GetStatus();
        if (status == kSwitchingProtocols)
            return Result::Failed;
        if (!IsInterimStatus(status))
            return read;
        // If the data ends before another status line, the status is still the interim one.
        // Without this test the loop would go on reading a finished stream.
        if (read == Result::EndOfData)
            return Result::Failed;
    }
}

ResultCode HttpResponse::WriteTo(WriteStreamInterface* stream)
{
    if (!stream)
        return Result::Failed;
    const QuellarPtr<HttpHeaderInterface> header = Header();
    std::u16string line;
    uint32_t status = 0;
    {
        ObjectLock guard(lock());
        // Adding 1000 and dropping the first digit pads to three digits: 7 becomes "1007" and then
        // "007", 404 becomes "404". A larger status would lose its leading digit here, which is
        // why values over 999 are refused below.
        status = status_;
        line = View(version_.get());
        line += u' ';
        // A status line carries exactly three digits: a reader takes nothing else.
        line += FromWire(std::to_string(status + 1000).substr(1));
        line += u' ';
        line += View(reason_.get());
    }
    // Version and reason come from setters that take their text as given, so the finished line is
    // checked before a single byte is written.
    if (status > 999 || BreaksLine(line))
        return Result::InvalidArgument;
    line += u"\r\n";
    QuellarUStringBuilder builder;
    builder.Assign(line.data(), static_cast<int32_t>(line.size()));
    if (header)
        header->FormatTo(&builder);
    // The blank line that ends the head, needed even when there are no fields.
    builder.AppendChar(u'\r');
    builder.AppendChar(u'\n');
    const std::string bytes = ToWire(std::u16string_view(builder.GetText(), static_cast<size_t>(builder.length())));
    return stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

QuellarPtr<QuellarUString>& HttpResponse::GetVersion(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    out = version_;
    return out;
}

ResultCode HttpResponse::SetVersion(const char16_t* version)
{
    UStringPtr text = Make(View(version));
    ObjectLock guard(lock());
    std::swap(version_, text);
    return Result::Ok;
}

uint32_t HttpResponse::GetStatus()
{
    ObjectLock guard(lock());
    return status_;
}

// Replaces the reason along with the code, so a custom text has to be set with SetReason after
// this call, not before it.
ResultCode HttpResponse::SetStatus(uint32_t code)
{
    UStringPtr reason = Make(ReasonFor(code));
    ObjectLock guard(lock());
    status_ = code;
    std::swap(reason_, reason);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpResponse::GetReason(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    out = reason_;
    return out;
}

ResultCode HttpResponse::SetReason(const char16_t* reason)
{
    UStringPtr text = Make(View(reason));
    ObjectLock guard(lock());
    std::swap(reason_, text);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpResponse::Dump(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text = u"Code: " + FromWire(std::to_string(GetStatus())) + u"\r\nBegin Dump\r\n";
    if (const QuellarPtr<HttpHeaderInterface> header = Header()) {
        QuellarUStringBuilder builder;
        header->FormatTo(&builder);
        // The null test covers a builder that has no text because the header wrote nothing.
        // WriteTo needs no such test, as its builder already holds the status line.
        text += std::u16string_view(builder.GetText() ? builder.GetText() : u"", static_cast<size_t>(builder.length()));
    }
    text += u"End Dump\r\n";
    out = Make(text);
    return out;
}

// Gives -1 when the field is absent, and otherwise the saturated number, which may itself be
// negative if the field says so.
int64_t HttpResponse::GetContentLength()
{
    QuellarPtr<QuellarUString> value;
    Field(value, u"Content-Length");
    return value ? ParseSaturated(View(value.get())) : -1;
}

QuellarPtr<QuellarUString>& HttpResponse::GetContentType(QuellarPtr<QuellarUString>& out)
{
    return Field(out, u"Content-Type");
}

ResultCode HttpResponse::SetContentType(const char16_t* type)
{
    if (!type)
        return Result::Ok;
    const QuellarPtr<HttpHeaderInterface> header = Header();
    return header ? header->Set(u"Content-Type", type) : Result::Failed;
}

ResultCode HttpResponse::SetContentTypeFor(const char16_t* fileName)
{
    return fileName ? SetContentType(ContentTypeFor(fileName)) : Result::Ok;
}

QuellarPtr<HttpHeaderInterface>& HttpResponse::GetHeader(QuellarPtr<HttpHeaderInterface>& out)
{
    ObjectLock guard(lock());
    out = header_;
    return out;
}

// Accepts null, after which field getters return null and the header-based setters return Failed.
// The old header is released after the lock is left.
ResultCode HttpResponse::SetHeader(HttpHeaderInterface* header)
{
    QuellarPtr<HttpHeaderInterface> replaced(header);
    {
        ObjectLock guard(lock());
        std::swap(replaced, header_);
    }
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpResponse::GetPragmaDirective(QuellarPtr<QuellarUString>& out, const char16_t* directive)
{
    out = nullptr;
    const QuellarPtr<HttpHeaderInterface> header = Header();
    if (!directive || !header)
        return out;
    QuellarPtr<QuellarSmartArray> names;
    QuellarPtr<QuellarSmartArray> values;
    header->GetNames(names);
    header->GetValues(values);
    if (!names || !values)
        return out;
    const std::u16string wanted = Lower(View(directive));
    // Names and values are two parallel arrays fetched by separate calls; the shorter count keeps
    // the index inside both if the header changes in between.
    const int32_t count = std::min(names->Count(), values->Count());
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> name;
        QuellarPtr<> value;
        names->GetAt(name, i);
        values->GetAt(value, i);
        if (!EqualsNoCase(View(static_cast<const QuellarUString*>(name.get())), u"pragma"))
            continue;
        const std::u16string_view text = View(static_cast<const QuellarUString*>(value.get()));
        size_t start = 0;
        // Walks the comma-separated directives. The test is "<=" so that an empty last piece is
        // still visited; the step to end + 1 then passes the size and ends the loop.
        while (start <= text.size()) {
            size_t end = text.find(u',', start);
            if (end == std::u16string_view::npos)
                end = text.size();
            // The whole piece is lowered, value included, so the caller gets the value in lower
            // case. For the directive "max", the field text no-cache, Max="5A" gives 5a with the
            // quotes taken off. A bare directive returns its own name, and one with nothing after
            // "=" is passed over.
            const std::u16string token = Lower(TrimSpaces(text.substr(start, end - start)));
            const size_t equals = token.find(u'=');
            if (equals == std::u16string::npos) {
                if (token == wanted) {
                    out = Make(token);
                    return out;
                }
            } else if (std::u16string_view(token).substr(0, equals) == wanted && equals + 1 < token.size()) {
                std::u16string_view result = std::u16string_view(token).substr(equals + 1);
                if (result.size() >= 2 && result.front() == u'"' && result.back() == u'"')
                    result = result.substr(1, result.size() - 2);
                out = Make(result);
                return out;
            }
            start = end + 1;
        }
    }
    return out;
}

ResultCode HttpResponse::Redirect(const char16_t* url)
{
    SetStatus(302);
    const QuellarPtr<HttpHeaderInterface> header = Header();
    return header ? header->Set(u"Location", url) : Result::Failed;
}

QuellarPtr<QuellarUString>& HttpResponse::GetLocation(QuellarPtr<QuellarUString>& out)
{
    return Field(out, u"Location");
}

ResultCode HttpResponse::SetNoCache()
{
    const QuellarPtr<HttpHeaderInterface> header = Header();
    if (!header)
        return Result::Failed;
    header->Set(u"Pragma", u"no-cache");
    return header->Set(u"Cache-control",
        u"no-cache, no-store, must-revalidate, post-check=0, pre-check=0, s-maxage=0, max-age=0");
}

ResultCode HttpResponse::SetMaxAge(int32_t seconds)
{
    const QuellarPtr<HttpHeaderInterface> header = Header();
    if (!header)
        return Result::Failed;
    header->Remove(u"Pragma");
    return header->Add(u"Cache-Control", (u"max-age=" + FromWire(std::to_string(seconds))).c_str());
}

ResultCode HttpResponse::SetAttachment(const char16_t* fileName)
{
    const QuellarPtr<HttpHeaderInterface> header = Header();
    if (!header)
        return Result::Failed;
    const ResultCode result = header->Set(u"Content-Disposition",
        (u"attachment; filename=\"" + std::u16string(View(fileName)) + u"\"").c_str());
    if (result < 0)
        return result;
    // The content type follows from the same name: "report.zip" is sent as an attachment with the
    // type for zip.
    return SetContentTypeFor(fileName);
}

ResultCode HttpResponse::SetCookie(const char16_t* name, const char16_t* value, const char16_t* path, int64_t expires)
{
    const QuellarPtr<HttpHeaderInterface> header = Header();
    if (!header)
        return Result::Failed;
    std::u16string text = std::u16string(View(name)) + u"=" + std::u16string(View(value));
    // A null value means deletion: 1 is the smallest time that still passes the "expires > 0"
    // test, so the cookie goes out with a long-past date and the browser drops it. With a real
    // value and expires at 0 or below, no date is written and the cookie lasts for the browser
    // session.
    if (!value)
        expires = 1;
    if (!View(path).empty())
        text += u"; path=" + std::u16string(View(path));
    if (expires > 0) {
        const QuellarPtr<SystemDateTimeInterface> calendar = Create<SystemDateTimeInterface>();
        DateTimeParts parts;
        QuellarPtr<QuellarUString> date;
        // A date that cannot be formed fails the call before the header is touched, so no cookie
        // with a different lifetime than asked for is sent.
        if (!calendar || calendar->FromWallClock(expires, &parts) < 0 || !calendar->HttpDateText(date, &parts, 0))
            return Result::Failed;
        text += u"; expires=" + std::u16string(View(date.get()));
    }
    // Added, not set, because each cookie needs its own Set-Cookie field; setting would replace
    // the cookie before it.
    return header->Add(u"Set-Cookie", text.c_str());
}

ResultCode HttpResponse::SetTag(uint32_t tag)
{
    ObjectLock guard(lock());
    tag_ = tag;
    return Result::Ok;
}

uint32_t HttpResponse::GetTag()
{
    ObjectLock guard(lock());
    return tag_;
}

int32_t HttpResponse::IsChunked()
{
    QuellarPtr<QuellarUString> value;
    Field(value, u"Transfer-Encoding");
    return View(value.get()) == u"chunked" ? 1 : 0;
}

} // namespace quellar
