/*
 * Signs the device in to the service and carries the session over restarts. Login builds the
 * request address, opens it, reads the reply under a size limit and has ReadLoginReply turn it
 * into a code and, where the HTTP client holds one, a session cookie. KeepSession writes that
 * session and its domain to the host's settings, and RestoreSession puts them back into the client
 * later. The domain text made by CookieDomain ties these steps together, so it must be formed the
 * same way throughout.
 */
#include "tvclient/service/Login.h"

#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConverterInterface.h"
#include "net/fs/HttpFS.h"
#include "net/interfaces/HttpClientSessionInterface.h"
#include "services/fs/FileOpsInterface.h"
#include "services/stream/LimitedReadStream.h"
#include "services/url/InetURL.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"
#include "services/xml/XMLInterfaces.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/QuellarTVHost.h"
#include "tvclient/service/ServiceHostHealth.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace quellar::dialogs {

namespace {

constexpr const char* kUserVariable = "QUELLAR_SERVICE_USER";
constexpr const char16_t* kUserValue
    = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\ServiceLoginUser.string";
constexpr const char16_t* kDefaultUser = u"qtv";
constexpr int32_t kCodePageUtf16 = 1200;
constexpr int32_t kHttpPort = 80;

struct MessageKey {
    int32_t code;
    const char* key;
};
// Searched from the top by ResultCodeToMessageKey. Several codes may share a text, as -1 and -2
// do, and a code without a row still gets a message with its number.
constexpr MessageKey kMessageKeys[] = {
    {-1, "BadParams"},
    {-2, "BadParams"},
    {-3, "BadEmail"},
    {-5, "LoginDeviceExists"},
    {-6, "BadUser"},
    {-7, "BadPassword"},
    {-62, "ServerError"},
    {kNoAnswer, "CannotConnectToLoginServer"},
    {kNotXml, "CannotParse"},
};

// Null for a missing or empty text, for one that can't be parsed and for an address that is not an
// internet one, so Login has a single check to make.
QuellarPtr<InetURLInterface> ParseLoginURL(QuellarUString* text)
{
    const auto manager = Create<URLManagerInterface>();
    QuellarPtr<URLInterface> parsed;
    if (manager && text && text->length() > 0 && manager->Parse(text) >= 0)
        manager->GetURLObject(parsed);
    return QueryAs<InetURLInterface>(parsed);
}

void AddQuery(InetURLInterface& url, const char16_t* name, QuellarUString* value)
{
    // A null value is sent as an empty one, so the parameter's name is present in the query either
    // way.
    url.AddQueryParam(MakeUString(name).get(), value ? value : MakeUString(u"").get());
}

void Log(std::u16string_view text)
{
    // LogLine takes a zero-terminated text, which a view need not be, hence the copy.
    const std::u16string line(text);
    LogLine(line.c_str());
}

// The whole reply of the opened request, or null when it could not be read.
QuellarPtr<DataBufferInterface> ReadReply(QuellarPtr<ReadStreamInterface> stream)
{
    auto buffer = Create<DataBufferInterface>();
    // The limit bounds the memory a very long reply can take. The raw pointer is kept only to tell
    // below whether the allocation succeeded.
    auto* limited = new (std::nothrow) LimitedReadStream(std::move(stream), kMaxReplyBytes);
    const QuellarPtr<ReadStreamInterface> source(limited);
    if (!buffer || !limited || buffer->ReadAll(source.get()) < 0)
        return nullptr;
    // Filling the buffer moves its position, so it goes back to the start for the XML parser.
    if (const auto seekable = QueryAs<SeekableStreamInterface>(buffer))
        seekable->Seek(0);
    return buffer;
}

} // namespace

// The environment variable comes first, then the registry value, then the default name. An empty
// text at one stage counts as missing and leads to the next, so the result is not an empty name.
UStringPtr ServiceLoginUser()
{
    UStringPtr user;
    if (const char* given = std::getenv(kUserVariable); given && *given) {
        UString::FromMultiByteText(user, kCodePageUtf8, given);
        if (user && user->length() > 0)
            return user;
    }
    if (const auto files = Create<FileOpsInterface>()) {
        files->LoadText(user, MakeUString(kUserValue).get(), kCodePageUtf16);
        // A registry text may carry its terminating zero.
        const std::u16string_view stored = TextOf(user.get());
        // Cuts at the first zero: "box7" followed by a zero gives "box7". Without a zero, find
        // returns npos and the whole text is kept.
        const std::u16string_view name = stored.substr(0, stored.find(u'\0'));
        if (!name.empty())
            return MakeUString(name);
    }
    return MakeUString(kDefaultUser);
}

// The port is part of the text unless it is 80 or not positive: "host" with port 8080 gives
// "host:8080", with port 80 just "host".
std::u16string CookieDomain(InetURLInterface& url)
{
    UStringPtr host;
    url.GetHost(host);
    std::u16string domain(TextOf(host.get()));
    const int32_t port = url.GetPort();
    if (port > 0 && port != kHttpPort)
        domain += u':' + DecimalText(port);
    return domain;
}

UStringPtr ResultCodeToMessageKey(int32_t code)
{
    for (const MessageKey& entry : kMessageKeys) {
        if (entry.code == code)
            return Translated(entry.key);
    }
    // An unlisted code such as 250 gives the general text followed by " (250)", so the user can
    // still quote the number.
    const UStringPtr unknown = Translated("UnknownError");
    return MakeUString(std::u16string(TextOf(unknown.get())) + u" (" + DecimalText(code) + u")");
}

// The client is reached through the "HttpFS" driver, in steps that can each fail; the result is
// then null, which the callers check for.
QuellarPtr<HttpClientInterface> GetSessionClient()
{
    QuellarPtr<> driver;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstanceByName(driver, FileSystemDriverInterface::kId, "HttpFS");
    QuellarPtr<HttpClientInterface> client;
    if (const auto session = QueryAs<HttpClientSessionInterface>(driver))
        session->GetHttpClient(client);
    return client;
}

LoginReply ReadLoginReply(DataBufferInterface* data, HttpClientInterface* client, const std::u16string& domain)
{
    LoginReply reply;
    const auto root = Create<XMLTagInterface>();
    if (!data || !root || root->Load(data, nullptr) < 0) {
        reply.code = kNotXml;
        return reply;
    }
    // Without a code attribute the reply keeps the code that a new LoginReply starts with.
    const std::u16string_view code = TextOf(root->GetAttribute(u"code", -1));
    if (!code.empty()) {
        // A code that is no number must not read as 0, which is success.
        const std::optional<int64_t> value = ParseDecimal(code);
        // Checked before the cast, because narrowing could turn a large number into success:
        // 4'294'967'296 would become 0.
        if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
            reply.code = kNotXml;
            return reply;
        }
        reply.code = static_cast<int32_t>(*value);
    }
    // The cookie is looked up whatever the code says. Session and domain are set together, so a
    // reply with a sessionId also has the domain it belongs to.
    if (client) {
        UStringPtr session;
        client->GetCookie(session, domain.c_str(), u"sessionid");
        if (session && session->length() > 0) {
            reply.sessionId = session;
            reply.domain = domain;
        }
    }
    return reply;
}

LoginReply Login(QuellarUString* address, LoginRequestSlot& slot, QuellarUString* deviceId,
    QuellarUString* deviceInfo)
{
    LoginReply failed;
    const QuellarPtr<InetURLInterface> url = ParseLoginURL(address);
    if (!url) {
        Log(u"Login: no login address");
        return failed;
    }
    AddQuery(*url, u"user", ServiceLoginUser().get());
    AddQuery(*url, u"pswd", nullptr);
    AddQuery(*url, u"deviceuid", deviceId);
    AddQuery(*url, u"deviceinfo", deviceInfo);
    AddQuery(*url, u"brand", MakeUString(u"QuellarWM").get());
    // Formatted only after the last parameter is added. The log line below uses a separate text
    // made for logging.
    UStringPtr text;
    url->Format(text);
    UStringPtr shown;
    InetURL::FormatForLog(shown, url.get());
    Log(u"Login: " + std::u16string(TextOf(shown.get())));

    const auto files = Create<FileSystemInterface>();
    QuellarPtr<ReadStreamInterface> stream;
    if (!files || !text || !files->Open(stream, text.get(), HttpFS::kNoWait)) {
        Log(u"Login: the request could not be made");
        return failed;
    }
    // The slot gets the request before the reply is read, so that it can be cancelled during the
    // read. If the slot refuses it, the login has been called off, and the request just opened is
    // cancelled here.
    if (const auto request = QueryAs<CancelInterface>(stream); request && !slot.KeepRequest(request.get())) {
        request->Cancel();
        return failed;
    }
    const QuellarPtr<DataBufferInterface> data = ReadReply(std::move(stream));
    // Dropped as soon as the reading ends, so a later cancellation doesn't act on a finished
    // request.
    slot.DropRequest();
    // A cancelled request ends like an empty reply: it is no answer of the service.
    if (!data || slot.IsCalledOff()) {
        Log(u"Login: no answer");
        return failed;
    }

    // The same text serves to find the cookie and to name the host in the health report.
    const std::u16string domain = CookieDomain(*url);
    LoginReply reply = ReadLoginReply(data.get(), GetSessionClient().get(), domain);
    Log(u"Login: result " + DecimalText(reply.code));
    // A login that went through makes its host worth asking at once, whatever it answered before.
    if (const ServiceHealth health; health && reply.code == 0)
        health->ReportSuccess(domain);
    return reply;
}

void KeepSession(QuellarTVHost& host, const LoginReply& reply)
{
    // A reply without a session leaves the stored one untouched.
    if (!reply.sessionId)
        return;
    host.SetPropertyString(nullptr, u"sessionid", reply.sessionId.get(), 1);
    host.SetPropertyString(nullptr, u"sessionidDomain", MakeUString(reply.domain).get(), 1);
    // Saved after both properties are set, so session and domain are stored as a pair.
    host.SaveSettings();
}

void RestoreSession(QuellarTVHost& host)
{
    const QuellarPtr<HttpClientInterface> client = GetSessionClient();
    UStringPtr session;
    UStringPtr domain;
    host.GetPropertyString(session, MakeUString(u"sessionid").get());
    host.GetPropertyString(domain, MakeUString(u"sessionidDomain").get());
    // Both parts are needed: a session without its domain can't be assigned to a host, so nothing
    // is set then.
    if (client && session && session->length() > 0 && domain && domain->length() > 0)
        client->SetCookie(domain->text(), u"sessionid", session->text());
}

} // namespace quellar::dialogs
