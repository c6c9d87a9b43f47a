/*
 * Holds the whole state of one HTTP query: address, request, form fields and limits on the way in,
 * response, body, result and timing on the way out. SetURL builds the request with its standard
 * headers; the client then calls BuildBody, which turns fields or an overlong query string into a
 * POST, and fills the response object that GetResponse hands out. A new URL drops the old request
 * and response but keeps fields, limits and body. The members are guarded by the object lock, and
 * replaced objects are mostly released after it is given up.
 */
#include "net/http/HttpClientQuery.h"

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/value/QuellarRandom.h"
#include "net/http/HttpRequest.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpText.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace quellar {

using namespace http;

namespace {

// Comparator class for field names. The bank needs it to find a field by its text, since every
// call here makes a new key object.
constexpr InterfaceId kStringComparatorId = 688;

// The view points into the buffer's own memory, so it is good only while the buffer lives and is
// not changed. A null or empty buffer gives an empty view.
std::string_view Bytes(DataBufferInterface* buffer)
{
    if (!buffer)
        return {};
    const uint8_t* data = buffer->GetData();
    const int32_t size = buffer->GetDataSize();
    return data && size > 0 ? std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size))
                            : std::string_view();
}

std::string_view Bytes(const QuellarString* text)
{
    return text ? std::string_view(text->text(), static_cast<size_t>(text->length())) : std::string_view();
}

// Copies the bytes into a new buffer. Null means that the buffer could not be made or filled, and
// callers have to check for it.
QuellarPtr<DataBufferInterface> BufferOf(std::string_view bytes)
{
    QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
    if (buffer && buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size())) < 0)
        buffer = nullptr;
    return buffer;
}

// Holds references, so views into names and values stay valid even if the bank loses the field
// meanwhile. The name is later cast to QuellarString without a check, so a field's key must be
// one.
struct Field {
    QuellarPtr<> name;
    QuellarPtr<DataBufferInterface> value;
};

// The fields in the bank's order, which its comparator keeps sorted by name.
std::vector<Field> FieldsOf(BankInterface* bank)
{
    std::vector<Field> fields;
    QuellarPtr<EnumeratorInterface> keys;
    if (!bank || !bank->EnumerateKeys(keys, 1))
        return fields;
    while (keys->MoveNext()) {
        InterfaceView* key = nullptr;
        keys->Current(key);
        QuellarPtr<> value;
        bank->Get(value, key);
        // A value that is no data buffer becomes null here. It gives an empty part in a multipart
        // body, and makes BuildBody fail when it is the only field and meant as a raw body.
        fields.push_back({QuellarPtr<>(key), QueryAs<DataBufferInterface>(value)});
    }
    return fields;
}

} // namespace

HttpClientQuery::HttpClientQuery()
    : HttpClientQueryInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* HttpClientQuery::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HttpClientQueryInterface::kId:
    case kAnyInterfaceId:
        return static_cast<HttpClientQueryInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Stops at the first header that cannot be added, and SetURL then gives up the whole request.
ResultCode HttpClientQuery::AddStandardFields(HttpRequestInterface& request, const HttpUrlParts& url,
    const QuellarUString* hostText)
{
    QuellarPtr<HttpHeaderInterface> header;
    request.GetHeader(header);
    if (!header)
        return Result::Failed;
    ResultCode result = header->Add(u"Host", std::u16string(View(hostText)).c_str());
    if (result >= 0)
        result = header->Add(u"User-Agent", u"VH2 380");
    if (result >= 0)
        result = header->Add(u"UA-OS", u"Windows CE");
    if (result < 0)
        return result;
    // Basic authorisation only through an encoder a plug-in supplies: over plain HTTP it would
    // show the password to every hop, so the program itself offers none.
    if (url.user) {
        // Name and password are joined as "name:password" before encoding. If there is no encoder,
        // or it fails, the header is left out and the request is still good.
        if (const QuellarPtr<TextEncoderInterface> encoder = Create<TextEncoderInterface>()) {
            std::u16string credentials(View(url.user.get()));
            credentials += u':';
            credentials += View(url.password.get());
            QuellarPtr<QuellarUString> encoded;
            if (encoder->Encode(encoded, credentials.c_str()))
                header->Add(u"Authorization", (u"Basic " + std::u16string(View(encoded.get()))).c_str());
        }
    }
    return Result::Ok;
}

// Makes the new request completely before taking the lock, then exchanges everything in one step,
// so another thread never sees the new address with the old request. Headers or a method the
// caller set on the earlier request are lost, so they have to be set after this call.
ResultCode HttpClientQuery::SetURL(const char16_t* url)
{
    // Declared before the lock guard, so these are destroyed after it: the old objects are
    // released when the lock is free again.
    QuellarPtr<HttpRequestInterface> oldRequest;
    QuellarPtr<HttpResponseInterface> oldResponse;
    QuellarPtr<QuellarUString> oldError;
    QuellarPtr<InetURLInterface> oldUrl;
    HttpUrlParts parts;
    const bool parsed = ParseHttpUrl(url, parts) >= 0;
    QuellarPtr<HttpRequestInterface> request;
    QuellarPtr<QuellarUString> hostText;
    if (parsed) {
        if (parts.port < 1) {
            parts.port = 80;
            parts.url->SetPort(80);
        }
        std::u16string host(View(parts.host.get()));
        // Port 80 is left out: "example.com" stays as it is, while port 8080 gives
        // "example.com:8080". The same text is the Host header and the key for pooled connections
        // and cookies.
        if (parts.port != 80)
            host += u':' + FromWire(std::to_string(parts.port));
        hostText = Make(host);
        HttpRequest* made = new (std::nothrow) HttpRequest;
        request = QuellarPtr<HttpRequestInterface>(made);
        if (!request || !hostText || AddStandardFields(*request, parts, hostText.get()) < 0)
            request = nullptr;
        else
            request->SetTarget(parts.target->text());
    }
    ObjectLock guard(lock());
    oldRequest = std::exchange(request_, nullptr);
    oldResponse = std::exchange(response_, nullptr);
    oldError = std::exchange(error_, nullptr);
    result_ = Result::NotConfigured;
    urlText_ = nullptr;
    hostText_ = nullptr;
    oldUrl = std::exchange(url_, nullptr);
    // On failure the old address is gone as well. The URL text then reads as empty, and an
    // exchange on this query ends with "Cannot parse URL".
    if (!request)
        return Result::Failed;
    url_ = parts.url;
    urlText_ = Make(View(url));
    hostText_ = hostText;
    request_ = request;
    return Result::Ok;
}

// Shares the caller's bank instead of copying it, so a later SetField writes into that same bank.
// Null removes all fields, and the query goes back to having no form.
ResultCode HttpClientQuery::SetFields(BankInterface* fields)
{
    QuellarPtr<BankInterface> replaced(fields);
    ObjectLock guard(lock());
    // The old bank ends up in `replaced`, which outlives the guard, so it is released outside the
    // lock.
    std::swap(replaced, fields_);
    return Result::Ok;
}

QuellarPtr<BankInterface>& HttpClientQuery::GetFields(QuellarPtr<BankInterface>& out)
{
    ObjectLock guard(lock());
    out = fields_;
    return out;
}

// A null name or value is ignored with Ok. The bank is made at the first field; one given through
// SetFields keeps its own comparator.
ResultCode HttpClientQuery::SetField(InterfaceView* name, InterfaceView* data)
{
    if (!name || !data)
        return Result::Ok;
    ObjectLock guard(lock());
    if (!fields_) {
        fields_ = Create<BankInterface>();
        const QuellarPtr<ComparatorInterface> comparator = Create<ComparatorInterface>(kStringComparatorId);
        if (!fields_ || !comparator)
            return Result::Failed;
        fields_->SetKeyComparator(comparator.get());
    }
    return fields_->Set(name, data);
}

// The name is converted by ToWire and the text becomes UTF-8. GetField converts names in the same
// way, which is what lets it find them again.
ResultCode HttpClientQuery::SetFieldText(const char16_t* name, const char16_t* text)
{
    if (!name || !text)
        return Result::Ok;
    StringPtr key;
    CString::FromText(key, ToWire(name).c_str());
    const QuellarPtr<DataBufferInterface> value = BufferOf(EncodeUtf8(text));
    if (!key || !value)
        return Result::Failed;
    return SetField(key.get(), value.get());
}

QuellarPtr<DataBufferInterface>& HttpClientQuery::GetField(QuellarPtr<DataBufferInterface>& out, const char16_t* name)
{
    out = nullptr;
    StringPtr key;
    CString::FromText(key, ToWire(View(name)).c_str());
    QuellarPtr<BankInterface> fields;
    GetFields(fields);
    if (!key || !fields)
        return out;
    QuellarPtr<> value;
    fields->Get(value, key.get());
    // Hands out a copy, so a caller who changes the returned buffer does not change what will be
    // sent.
    if (const QuellarPtr<DataBufferInterface> buffer = QueryAs<DataBufferInterface>(value))
        out = BufferOf(Bytes(buffer.get()));
    return out;
}

ResultCode HttpClientQuery::SetAttempts(int32_t attempts)
{
    ObjectLock guard(lock());
    // Stored as given; Execute treats anything below one as one.
    attempts_ = attempts;
    return Result::Ok;
}

int32_t HttpClientQuery::GetAttempts()
{
    ObjectLock guard(lock());
    return attempts_;
}

ResultCode HttpClientQuery::SetRedirectBudget(int32_t budget)
{
    ObjectLock guard(lock());
    redirects_ = budget;
    return Result::Ok;
}

int32_t HttpClientQuery::UseRedirect()
{
    ObjectLock guard(lock());
    // Counts down first and then tests: a budget of 2 allows two redirects (2 to 1, 1 to 0) and
    // refuses the third. The count is not refilled by SetURL or by another run, so a query that is
    // used again needs a new budget.
    return --redirects_ >= 0 ? 1 : 0;
}

ResultCode HttpClientQuery::SetBodyLimit(int32_t limit)
{
    ObjectLock guard(lock());
    // Zero or less means no limit. The limit is compared with the announced length, so it concerns
    // the bytes on the wire, before any unpacking.
    bodyLimit_ = limit;
    return Result::Ok;
}

int32_t HttpClientQuery::GetBodyLimit()
{
    ObjectLock guard(lock());
    return bodyLimit_;
}

// The caller must hold the lock. Before a successful SetURL this gives a bare request without the
// standard headers, and null only when memory runs out.
QuellarPtr<HttpRequestInterface> HttpClientQuery::RequestLocked()
{
    if (!request_) {
        HttpRequest* made = new (std::nothrow) HttpRequest;
        request_ = QuellarPtr<HttpRequestInterface>(made);
    }
    return request_;
}

QuellarPtr<HttpRequestInterface>& HttpClientQuery::GetRequest(QuellarPtr<HttpRequestInterface>& out)
{
    ObjectLock guard(lock());
    out = RequestLocked();
    return out;
}

QuellarPtr<>& HttpClientQuery::GetURL(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = url_;
    return out;
}

QuellarPtr<QuellarUString>& HttpClientQuery::GetURLText(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    // Gives an empty string in place of null, so callers can take the text without asking whether
    // a URL was set.
    out = urlText_ ? urlText_ : Make(u"");
    return out;
}

QuellarPtr<QuellarUString>& HttpClientQuery::GetHostKey(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    out = hostText_ ? hostText_ : Make(u"");
    return out;
}

// Writes every field as one part of a multipart form. The content type is set last, so a failure
// on the way leaves the header as it was.
ResultCode HttpClientQuery::BuildMultipart(HttpHeaderInterface& header, QuellarPtr<DataBufferInterface>& body)
{
    QuellarPtr<BankInterface> bank;
    GetFields(bank);
    const std::vector<Field> fields = FieldsOf(bank.get());
    const QuellarPtr<QuellarRandom> random = Create<QuellarRandom>();
    if (!random)
        return Result::Failed;
    // A boundary inside a field's bytes would cut the body there: draw until none holds it.
    std::string boundary;
    for (int32_t draw = 0;; ++draw) {
        // The number of draws is bounded, so the loop ends even if every boundary is found in the
        // data.
        if (draw == kBoundaryDraws)
            return Result::Failed;
        QuellarPtr<QuellarUString> characters;
        random->RandomString(characters, kBoundaryCharacters, nullptr);
        if (!characters)
            return Result::Failed;
        boundary = "-------Quellar" + ToWire(View(characters.get()));
        bool collides = false;
        for (const Field& field : fields)
            collides = collides || Bytes(field.value.get()).find(boundary) != std::string_view::npos;
        if (!collides)
            break;
    }
    ByteBuffer bytes;
    auto append = [&bytes](std::string_view text) { bytes.Append(text.data(), static_cast<int32_t>(text.size())); };
    // A field "a" with the value "1" gives a boundary line, the disposition line, an empty line,
    // "1" and a line end. The empty line separates part headers from data, and the value goes in
    // byte for byte.
    for (const Field& field : fields) {
        append("--");
        append(boundary);
        append("\r\nContent-Disposition: form-data; name=\"");
        append(Bytes(static_cast<const QuellarString*>(field.name.get())));
        append("\"\r\n\r\n");
        append(Bytes(field.value.get()));
        append("\r\n");
    }
    // The closing boundary carries two more dashes behind it, which tells the server that no
    // further part follows.
    append("--");
    append(boundary);
    append("--\r\n");
    body = BufferOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.length())));
    if (!body)
        return Result::Failed;
    return header.Set(u"Content-Type", FromWire("multipart/form-data; boundary=" + boundary).c_str());
}

// Ok with a null body means that the request goes out without one. Otherwise this changes the
// request itself, so it has to run before the request is written.
ResultCode HttpClientQuery::BuildBody(QuellarPtr<DataBufferInterface>& body)
{
    body = nullptr;
    QuellarPtr<HttpRequestInterface> request;
    QuellarPtr<BankInterface> bank;
    {
        ObjectLock guard(lock());
        request = RequestLocked();
        bank = fields_;
    }
    QuellarPtr<HttpHeaderInterface> header;
    if (request)
        request->GetHeader(header);
    if (!header)
        return Result::Failed;
    const int32_t count = bank ? bank->Count() : 0;
    ResultCode result = Result::Ok;
    if (count == 0) {
        QuellarPtr<QuellarUString> target;
        request->GetTarget(target);
        const std::u16string_view text = View(target.get());
        const size_t question = text.find(u'?');
        // Servers take long queries as a form POST rather than a GET line they might cut.
        if (text.size() <= static_cast<size_t>(kLongestGet) || question == std::u16string_view::npos)
            return Result::Ok;
        // "/find?q=abc", were it over the limit, would have its question mark at 5 and become
        // target "/find" with body "q=abc". `text` looks into the string that `target` holds, so
        // it stays readable while the request gets its new target.
        body = BufferOf(ToWire(text.substr(question + 1)));
        request->SetTarget(std::u16string(text.substr(0, question)).c_str());
        result = header->Set(u"Content-Type", u"application/x-www-form-urlencoded");
    } else {
        const std::vector<Field> fields = FieldsOf(bank.get());
        const std::string_view name = fields.size() == 1 ? Bytes(static_cast<const QuellarString*>(fields[0].name.get()))
                                                         : std::string_view();
        // A single field whose name contains a slash is a raw body: the name "application/json"
        // becomes the content type and the value is sent as it is. With two or more fields, such a
        // name is an ordinary form field.
        if (name.find('/') != std::string_view::npos) {
            body = fields[0].value;
            result = header->Set(u"Content-Type", FromWire(name).c_str());
        } else {
            result = BuildMultipart(*header, body);
        }
    }
    // The body is cleared as well, so a caller cannot send a half-built one by mistake.
    if (result < 0 || !body) {
        body = nullptr;
        return result < 0 ? result : Result::Failed;
    }
    // Reached only with a body at hand, and replaces whatever method was set before. The length is
    // taken from the finished buffer, so it counts bytes and not characters.
    request->SetMethod(u"POST");
    return header->Set(u"Content-Length", FromWire(std::to_string(body->GetDataSize())).c_str());
}

ResultCode HttpClientQuery::SetResult(ResultCode result)
{
    ObjectLock guard(lock());
    result_ = result;
    return Result::Ok;
}

ResultCode HttpClientQuery::GetResult()
{
    ObjectLock guard(lock());
    return result_;
}

// Null clears the text. The new string is made before the lock is taken and the old one released
// after it.
ResultCode HttpClientQuery::SetError(const char16_t* text)
{
    QuellarPtr<QuellarUString> replaced;
    if (text)
        replaced = Make(text);
    ObjectLock guard(lock());
    std::swap(replaced, error_);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& HttpClientQuery::GetError(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    out = error_;
    return out;
}

ResultCode HttpClientQuery::SetBody(InterfaceView* stream)
{
    QuellarPtr<> replaced(stream);
    // The client has just written the buffer and left its position at the end. Going back by the
    // whole position, say 500 after 500 bytes, lets the reader start at the first byte.
    if (const QuellarPtr<RewindableStreamInterface> rewindable = QueryAs<RewindableStreamInterface>(stream))
        rewindable->SeekBack(rewindable->GetPosition());
    ObjectLock guard(lock());
    std::swap(replaced, body_);
    return Result::Ok;
}

QuellarPtr<>& HttpClientQuery::GetBody(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = body_;
    return out;
}

// Made at the first request and then shared: the client fills the same object the caller reads
// afterwards. SetURL drops it, so each hop of a redirect chain starts with an empty one.
QuellarPtr<HttpResponseInterface>& HttpClientQuery::GetResponse(QuellarPtr<HttpResponseInterface>& out)
{
    ObjectLock guard(lock());
    if (!response_) {
        HttpResponse* made = new (std::nothrow) HttpResponse;
        response_ = QuellarPtr<HttpResponseInterface>(made);
    }
    out = response_;
    return out;
}

ResultCode HttpClientQuery::SetElapsed(int64_t ticks)
{
    ObjectLock guard(lock());
    // Ticks spent on reading the body of the latest exchange that got that far; the connect and
    // the wait for the head are not in it.
    elapsed_ = ticks;
    return Result::Ok;
}

int64_t HttpClientQuery::GetElapsed()
{
    ObjectLock guard(lock());
    return elapsed_;
}

} // namespace quellar
