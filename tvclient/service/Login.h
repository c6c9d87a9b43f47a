#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "net/interfaces/HttpClientInterface.h"
#include "services/url/InetURLInterface.h"

#include <cstdint>
#include <string>

namespace quellar {

class QuellarTVHost;

// The login to the TV service: one request to the address the service named, whose reply holds
// a result code and sets the session cookie that every later request carries.
namespace dialogs {

// The results a login gives when the service said nothing usable.
constexpr int32_t kNoAnswer = 500;
constexpr int32_t kNotXml = 501;

// The service answers one short element: a longer reply is no login reply.
constexpr int64_t kMaxReplyBytes = 64 * 1024;

// The account the login sends as "user", read at each login: the environment variable
// QUELLAR_SERVICE_USER, else the registry value "ServiceLoginUser.string" of the program's key,
// else "qtv".
UStringPtr ServiceLoginUser();

// The key under which the HTTP client keeps the URL's cookies: the host, followed by ":" and the
// port unless the URL names none or 80.
std::u16string CookieDomain(InetURLInterface& url);

// The translated message of a failed login's code; a code without a message of its own reads as
// "UnknownError" followed by the code in parentheses.
UStringPtr ResultCodeToMessageKey(int32_t code);

// The HTTP client of the file system's HTTP driver, whose cookies every download carries; null
// when there is none.
QuellarPtr<HttpClientInterface> GetSessionClient();

// What a received login reply says.
struct LoginReply {
    int32_t code = kNoAnswer;
    // The session the client holds for the login's host once the reply is in; null for none.
    UStringPtr sessionId;
    // The cookie domain the session belongs to; empty without a session.
    std::u16string domain;
};

// Parses a received reply (kNotXml when it is no document, or its "code" is no 32-bit decimal
// number) and asks `client` for the "sessionid" cookie of `domain` once the reply parsed.
LoginReply ReadLoginReply(DataBufferInterface* reply, HttpClientInterface* client, const std::u16string& domain);

// Where a login keeps its running request, so that another thread can cancel it.
class LoginRequestSlot {
public:
    // False when the login was called off before its request could be kept: the caller cancels it.
    virtual bool KeepRequest(CancelInterface* request) = 0;
    virtual void DropRequest() = 0;
    // Whether the login was called off.
    virtual bool IsCalledOff() = 0;

protected:
    ~LoginRequestSlot() = default;
};

// One login to `address` (the property "loginURL") with the device's identity: the reply's code
// (0 on success; kNoAnswer without an address or an answer) and the session it brought. Blocks
// for the request. It touches no property, setting or control, so it runs on a worker; the
// user-interface thread stores the session with KeepSession.
LoginReply Login(QuellarUString* address, LoginRequestSlot& slot, QuellarUString* deviceId,
    QuellarUString* deviceInfo);

// Stores the session a login brought, if any, in the properties "sessionid" and "sessionidDomain"
// and saves it with the settings. Only on the user-interface thread, which owns both.
void KeepSession(QuellarTVHost& host, const LoginReply& reply);

// Gives the HTTP client the saved session ("sessionid" for "sessionidDomain"), when both are set.
void RestoreSession(QuellarTVHost& host);

} // namespace dialogs

} // namespace quellar
