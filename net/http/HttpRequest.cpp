/*
 * Holds an HTTP request's method, target, path, version and header, and converts them from and to
 * wire form. Feed collects bytes over repeated calls until a blank line arrives, then passes the
 * whole head to Parse, which can also be called directly on a stream. WriteTo does the reverse,
 * putting the request line before the header's fields. The object's lock guards the members but is
 * released around reads and writes on the caller's stream, so the methods work on local references
 * taken under it.
 */
#include "net/http/HttpRequest.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "net/http/HttpHeader.h"
#include "net/http/HttpText.h"
#include "net/http/HttpUrl.h"

#include <new>
#include <string>

namespace quellar {

using namespace http;

namespace {

constexpr int32_t kFeedBufferSize = 1500;

} // namespace

// A new request is already a GET in HTTP/1.1. The header allocation can fail and leave header_
// null, which is why the methods using it test it first.
HttpRequest::HttpRequest()
    : HttpRequestInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , header_(static_cast<HttpHeaderInterface*>(new (std::nothrow) HttpHeader))
    , method_(Make(u"GET"))
    , version_(Make(u"HTTP/1.1"))
{
}

InterfaceView* HttpRequest::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HttpRequestInterface::kId:
    case kCloneableId:
    case kAnyInterfaceId:
        return static_cast<HttpRequestInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Call with the lock held, since the field is read here; the caller then shares the string object.
QuellarPtr<QuellarUString>& HttpRequest::Text(QuellarPtr<QuellarUString>& out, const QuellarPtr<QuellarUString>& field)
{
    out = field;
    return out;
}

QuellarPtr<HttpRequestInterface>& HttpRequest::Clone(QuellarPtr<HttpRequestInterface>& out)
{
    out = nullptr;
    HttpRequest* copy = new (std::nothrow) HttpRequest;
    const QuellarPtr<HttpRequestInterface> held(copy);
    if (!copy)
        return out;
    QuellarPtr<HttpHeaderInterface> header;
    {
        // Method, target, version and header are taken under one lock, so the copy cannot mix two
        // states of the request. The header's own lock is taken inside this one.
        ObjectLock guard(lock());
        if (header_)
            header_->Clone(header);
        copy->method_ = method_;
        copy->target_ = target_;
        copy->version_ = version_;
    }
    // Without a cloned header the copy is dropped and out stays null, even though the other
    // members were set.
    if (!header)
        return out;
    copy->header_ = header;
    out = held;
    return out;
}

ResultCode HttpRequest::ClearHeaders()
{
    QuellarPtr<HttpHeaderInterface> header;
    {
        ObjectLock guard(lock());
        header = header_;
    }
    return header ? header->Clear() : Result::Failed;
}

QuellarPtr<HttpHeaderInterface>& HttpRequest::GetHeader(QuellarPtr<HttpHeaderInterface>& out)
{
    ObjectLock guard(lock());
    out = header_;
    return out;
}

ResultCode HttpRequest::SetHeader(HttpHeaderInterface* header)
{
    QuellarPtr<HttpHeaderInterface> replaced(header);
    {
        ObjectLock guard(lock());
        // The swap leaves the old header in a pointer declared outside the locked block, so it is
        // released after the lock is gone. The setters for the strings work the same way, as their
        // local is declared before the guard.
        std::swap(replaced, header_);
    }
    return Result::Ok;
}

ResultCode HttpRequest::SetMethod(const char16_t* method)
{
    UStringPtr text = Make(View(method));
    ObjectLock guard(lock());
    std::swap(method_, text);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpRequest::GetMethod(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    return Text(out, method_);
}

// A null target clears the member. The path is left alone; only Parse derives one from the other.
ResultCode HttpRequest::SetTarget(const char16_t* target)
{
    UStringPtr text;
    if (target)
        text = Make(target);
    ObjectLock guard(lock());
    std::swap(target_, text);
    return Result::Ok;
}

ResultCode HttpRequest::SetPath(const char16_t* path)
{
    UStringPtr text;
    if (path)
        text = Make(path);
    ObjectLock guard(lock());
    std::swap(path_, text);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpRequest::GetTarget(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    return Text(out, target_);
}

QuellarPtr<QuellarUString>& HttpRequest::GetPath(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    return Text(out, path_);
}

QuellarPtr<QuellarUString>& HttpRequest::GetHostURL(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    QuellarPtr<HttpHeaderInterface> header;
    GetHeader(header);
    QuellarPtr<QuellarUString> host;
    if (header)
        header->GetValue(host, u"Host");
    out = Make(std::u16string(u"http://") + std::u16string(View(host.get())));
    return out;
}

// Sets the Range field from a start and a length; a negative length means up to the end. A start
// of 100 with length 50 gives "bytes=100-149", and with length -1 "bytes=100-".
ResultCode HttpRequest::SetRange(int64_t start, int64_t length)
{
    QuellarPtr<HttpHeaderInterface> header;
    GetHeader(header);
    if (!header)
        return Result::Failed;
    if (start < 0)
        start = 0;
    // From zero to the end is the whole resource, so the field is removed and not sent.
    if (start == 0 && length < 0)
        return header->Remove(u"Range");
    std::string text = "bytes=" + std::to_string(start) + "-";
    // The last position in a byte range is inclusive, hence the minus one.
    if (length >= 0)
        text += std::to_string(start + length - 1);
    header->Set(u"Range", FromWire(text).c_str());
    return Result::Ok;
}

ResultCode HttpRequest::SetVersion(const char16_t* version)
{
    UStringPtr text = Make(View(version));
    ObjectLock guard(lock());
    std::swap(version_, text);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpRequest::GetVersion(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    return Text(out, version_);
}

ResultCode HttpRequest::Parse(ReadStreamInterface* stream)
{
    if (!stream)
        return Result::InvalidArgument;
    QuellarPtr<HttpHeaderInterface> header;
    GetHeader(header);
    if (!header)
        return Result::Failed;
    // Old fields go before anything is read, so a failure below leaves the header cleared while
    // method, target, path and version keep their former values.
    header->Clear();
    QuellarPtr<QuellarUString> line;
    if (const ResultCode read = header->ReadLine(stream, line); read < 0)
        return read;
    // This view points into the string held by line, which must stay alive until method and
    // version have been cut out below.
    const std::u16string_view text = View(line.get());
    const size_t first = text.find(u' ');
    // Two spaces are required. In "GET /a HTTP/1.1" they are at 3 and 6, giving "GET", "/a" and
    // everything after the second space as the version.
    const size_t second = first == std::u16string_view::npos ? first : text.find(u' ', first + 1);
    if (second == std::u16string_view::npos)
        return HttpResult::BadRequestLine;
    const ResultCode fields = header->ReadFields(stream);

    std::u16string target(text.substr(first + 1, second - first - 1));
    // Only an absolute-form target loses its scheme and host: in one that begins with '/', a
    // "://" belongs to the path or the query.
    if (!target.starts_with(u'/')) {
        const size_t scheme = target.find(u"://");
        const size_t slash = target.find(u'/', scheme == std::u16string::npos ? 0 : scheme + 3);
        if (slash != std::u16string::npos)
            target.erase(0, slash);
    }
    // The path ends before the first '?', while the target keeps the query and its escapes.
    std::u16string path = target.substr(0, target.find(u'?'));
    UStringPtr decoded;
    DecodeUrlPath(decoded, path.c_str());
    if (decoded) {
        path = View(decoded.get());
    } else {
        std::erase(path, u'%');
    }
    // Server half: no request may climb out of the served folder.
    for (size_t dots; (dots = path.find(u"..")) != std::u16string::npos;)
        path.erase(dots, 2);

    UStringPtr method = Make(text.substr(0, first));
    UStringPtr version = Make(text.substr(second + 1));
    UStringPtr targetText = Make(target);
    UStringPtr pathText = Make(path);
    {
        // The four strings are replaced together, so a reader holding the lock never sees parts of
        // two requests.
        ObjectLock guard(lock());
        std::swap(method_, method);
        std::swap(version_, version);
        std::swap(target_, targetText);
        std::swap(path_, pathText);
    }
    // A stream that had no more data ready during the fields counts as success. Other errors are
    // returned, though the request line has been stored by then.
    return fields == Result::NotReady ? Result::Ok : fields;
}

// Takes bytes until the stream has none left, then returns PartialRead and keeps what it has, so
// the next call continues there.
ResultCode HttpRequest::Feed(ReadStreamInterface* stream)
{
    if (!stream)
        return Result::InvalidArgument;
    lock().Lock();
    if (!feedBuffer_) {
        feedBuffer_ = Create<DataBufferInterface>();
        feedCount_ = 0;
        if (!feedBuffer_) {
            lock().Unlock();
            return Result::Failed;
        }
        feedWriter_ = QueryAs<WriteStreamInterface>(feedBuffer_);
        if (!feedWriter_) {
            DropFeedLocked();
            lock().Unlock();
            return Result::Failed;
        }
        feedBuffer_->SetSize(kFeedBufferSize);
        feedBuffer_->SetSize(0);
    }
    for (;;) {
        // Local references keep the buffer and the writer alive while the lock is released for the
        // read, during which another call may drop them.
        QuellarPtr<DataBufferInterface> buffer = feedBuffer_;
        QuellarPtr<WriteStreamInterface> writer = feedWriter_;
        lock().Unlock();
        uint8_t byte = 0;
        int32_t count = 0;
        const ResultCode read = stream->Read(&byte, 1, &count);
        lock().Lock();
        if (read == Result::NotReady || (read >= 0 && count < 1)) {
            lock().Unlock();
            return Result::PartialRead;
        }
        // A different buffer means that another call finished or dropped this head during the
        // read, so the byte belongs to nothing any more.
        if (read < 0 || buffer != feedBuffer_) {
            lock().Unlock();
            return read < 0 ? read : Result::Failed;
        }
        // CR is not stored, so a blank line always appears as two LF in a row.
        if (byte == '\r')
            continue;
        const uint8_t* stored = buffer->GetData();
        // feedCount_ does not yet include the current byte, so its index minus one is the byte
        // stored last. Needing two stored bytes means that leading line ends alone do not complete
        // a head at once.
        const bool emptyLine = byte == '\n' && feedCount_ >= 2 && stored && stored[feedCount_ - 1] == '\n';
        const ResultCode written = writer->Write(&byte, 1);
        if (written < 0) {
            DropFeedLocked();
            lock().Unlock();
            return written;
        }
        ++feedCount_;
        if (emptyLine) {
            DropFeedLocked();
            feedCount_ = 0;
            lock().Unlock();
            // The position stands at the end after the writes; going back by its own value returns
            // to the start for Parse. The local reference keeps the buffer alive after the drop,
            // and Parse takes the lock itself.
            buffer->SeekBack(buffer->GetPosition());
            return Parse(buffer.get());
        }
        // Bounds the memory a head can use: one that reaches kLongestHead stored bytes without its
        // blank line is discarded.
        if (feedCount_ >= kLongestHead) {
            DropFeedLocked();
            feedCount_ = 0;
            lock().Unlock();
            return Result::Failed;
        }
    }
}

ResultCode HttpRequest::WriteTo(WriteStreamInterface* stream)
{
    if (!stream)
        return Result::InvalidArgument;
    QuellarPtr<HttpHeaderInterface> header;
    UStringPtr method;
    UStringPtr target;
    UStringPtr version;
    {
        ObjectLock guard(lock());
        header = header_;
        method = method_;
        target = target_;
        version = version_;
    }
    std::u16string line(View(method.get()));
    const std::u16string_view targetText = View(target.get());
    // Checked before anything is written, as a line break in any of the three would end the
    // request line early and turn the rest into fields.
    if (BreaksLine(line) || BreaksLine(targetText) || BreaksLine(View(version.get())))
        return Result::InvalidArgument;
    line += u' ';
    // An empty target is sent as "*", and "index" becomes "/index"; "/x", "*" and targets starting
    // with "http:" go out unchanged.
    if (targetText.empty()) {
        line += u'*';
    } else {
        if (targetText.front() != u'/' && targetText != u"*" && !targetText.starts_with(u"http:"))
            line += u'/';
        line += targetText;
    }
    line += u' ';
    line += View(version.get());
    line += u"\r\n";
    QuellarUStringBuilder builder;
    builder.Assign(line.data(), static_cast<int32_t>(line.size()));
    if (header)
        header->FormatTo(&builder);
    // The blank line ends the head and is needed even without fields: a GET of "/x" is then "GET
    // /x HTTP/1.1" followed by two CR LF pairs.
    builder.AppendChar(u'\r');
    builder.AppendChar(u'\n');
    const std::string bytes = ToWire(std::u16string_view(builder.GetText(), static_cast<size_t>(builder.length())));
    return stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

} // namespace quellar
