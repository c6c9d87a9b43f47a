/*
 * Turns what a service reply says about login and program versions into command events for the
 * host. OnServiceReply looks at the root's code first and then walks the child tags in document
 * order, so a "player" tag has to precede the "version" tag whose command carries its address. The
 * result is -1 when a login is demanded and 0 otherwise; a required update is instead remembered
 * in updateRequired_.
 */
#include "kernel/services/Create.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "services/version/VersionInterface.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <string>

namespace quellar {

namespace {

constexpr int32_t kLoginRequired = 406;
constexpr int32_t kLoginCommand = 778;
constexpr int32_t kUpdateRequiredCommand = 776;
constexpr int32_t kManualUpdateRequiredCommand = 805;
constexpr int32_t kUpdateAvailableCommand = 777;

// The command event with its payload and the application's request token attached.
void PostCommand(LocationHostInterface* host, int32_t code, InterfaceView* payload, InterfaceView* token)
{
    const auto factory = Create<MediaEventFactoryInterface>();
    if (!host || !factory)
        return;
    QuellarPtr<MediaEventInterface> event;
    factory->Command(event, code, payload);
    if (!event)
        return;
    QuellarPtr<MediaEventInterface> withToken;
    event->CloneWithParam(withToken, token);
    // When the copy with the token cannot be made, the command still goes out without it.
    host->PostEvent(withToken ? withToken.get() : event.get(), nullptr);
}

int64_t DecimalAttribute(XMLTagInterface& element, const char16_t* name, int64_t absent)
{
    // A text that is not a decimal number counts the same as a missing attribute.
    return ParseDecimal(TextOf(element.GetAttribute(name, -1))).value_or(absent);
}

} // namespace

ResultCode ContentLocationTVBase::OnServiceReply(QuellarUString* url, XMLTagInterface* root, LocationHostInterface* host)
{
    if (!root)
        return 0;
    QuellarPtr<> token;
    if (const auto device = Create<TVClassInterface>())
        device->GetToken(token);
    ResultCode result = 0;
    if (DecimalAttribute(*root, u"code", 0) == kLoginRequired) {
        const std::u16string_view text = TextOf(url);
        const size_t slash = text.size() > 7 ? text.find(u'/', 7) : std::u16string_view::npos;
        std::u16string login(slash == std::u16string_view::npos ? std::u16string_view() : text.substr(0, slash + 1));
        login += TextOf(root->GetAttribute(u"path", -1));
        PostCommand(host, kLoginCommand, MakeUString(login).get(), token.get());
        // Reading goes on, so one reply can demand a login and announce an update as well.
        result = -1;
    }
    const auto version = Create<VersionInterface>();
    const int64_t build = version ? version->GetBuild() : 0;
    // Until a "player" tag has been read, no build from 0 up is below this, so no update is
    // offered.
    int64_t playerVersion = -1;
    UStringPtr playerUrl;
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!root->EnumerateChildTags(children))
        return result;
    while (children->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto child = QueryAs<XMLTagInterface>(children->Current(current));
        if (!child)
            continue;
        UStringPtr name;
        child->GetName(name);
        if (TextOf(name.get()) == u"player") {
            playerVersion = DecimalAttribute(*child, u"version", -1);
            playerUrl = UStringPtr(child->GetAttribute(u"url", -1));
        } else if (TextOf(name.get()) == u"version") {
            // Without "required" nothing is required.
            const int64_t required = DecimalAttribute(*child, u"required", 0);
            // With build 100, a required 120 posts the required-update command and stops. A
            // required 90 passes, and a player version of 110 then only announces an update.
            if (build < required) {
                {
                    // The inner block gives the lock back before the command is posted, so the
                    // host is not called while it is held.
                    ObjectLock guard(lock());
                    updateRequired_ = true;
                }
                const bool manual = TextOf(child->GetAttribute(u"manual", -1)) == u"true";
                PostCommand(host, manual ? kManualUpdateRequiredCommand : kUpdateRequiredCommand, playerUrl.get(),
                    token.get());
                // Leaving here keeps the milder "available" command from following, and passes on
                // a -1 set by a login demand.
                return result;
            }
            if (build < playerVersion)
                PostCommand(host, kUpdateAvailableCommand, playerUrl.get(), token.get());
        }
    }
    return result;
}

} // namespace quellar
