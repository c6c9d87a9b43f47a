/*
 * Cookies are the whole of its behaviour: SetCookie writes and GetCookie reads one public map,
 * which a test can fill beforehand or inspect afterwards, while sending, timeouts and credentials
 * only reach the not-implemented stub.
 */
#pragma once

// An HTTP client as the login sees it: it holds cookies by host key and does nothing else.

#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpClientInterface.h"
#include "services/url/UrlText.h"

#include <map>
#include <string>
#include <utility>

namespace quellar::testing {

class FakeSessionClient final
    : public ObjectBase
    , public HttpClientInterface {
public:
    FakeSessionClient()
        : HttpClientInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == HttpClientInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // Has no result code to refuse with, so it sets the out pointer to null instead.
    QuellarPtr<>& Get(QuellarPtr<>& out, const char16_t*, int32_t) override { return out = nullptr; }
    ResultCode Execute(HttpClientQueryInterface*) override { return NotImplementedStub(); }
    ResultCode SubmitAsync(HttpClientQueryInterface*, HttpQueryListener*) override { return NotImplementedStub(); }
    ResultCode ConfigureSender(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode CancelAllAsync() override { return NotImplementedStub(); }
    ResultCode CancelAsync(HttpClientQueryInterface*) override { return NotImplementedStub(); }
    ResultCode SetTimeouts(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode SetKeepAlive(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode AddCredentials(const char16_t*, const char16_t*, const char16_t*) override { return NotImplementedStub(); }
    ResultCode ClearCredentials() override { return NotImplementedStub(); }
    QuellarPtr<QuellarUString>& GetCookie(QuellarPtr<QuellarUString>& out, const char16_t* hostKey,
        const char16_t* name) override
    {
        // Host key and name must both match exactly, case included, so one name under two hosts
        // makes two separate cookies. Both pointers must be non-null, as strings are built from
        // them.
        const auto found = cookies.find({ hostKey, name });
        // Null means the cookie was never set; one set to an empty value is still found.
        return out = found == cookies.end() ? nullptr : MakeUString(found->second);
    }
    ResultCode SetCookie(const char16_t* hostKey, const char16_t* name, const char16_t* value) override
    {
        // Replaces an earlier value under the same pair. An empty value doesn't remove the entry,
        // and a null one is not allowed, since the string is assigned from the pointer.
        cookies[{ hostKey, name }] = value;
        return 0;
    }
    // Leaves the cookies in place; a test that needs a fresh start clears the map itself.
    ResultCode Reset() override { return NotImplementedStub(); }
    ResultCode Freeze() override { return NotImplementedStub(); }

    // Values by host key and name.
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> cookies;
};

} // namespace quellar::testing
