/*
 * Turns the device's properties, the four service hosts and an optional catalogue identifier into
 * request URLs. BuildDeviceQuery collects its keys on a throw-away URL object and returns only the
 * query part, which PlaylistURLs and CatalogURLs put after host and path. Both keep slot i of the
 * result for host i, and OrderCandidates swaps by position, so it has to run on a list still in
 * host order. Nothing is kept between calls.
 */
#include "tvclient/catalogue/RequestURLs.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/QuellarRandom.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/InetURLInterface.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"
#include "services/version/VersionInterface.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <string>
#include <utility>

namespace quellar {

namespace {

constexpr int64_t kGuideWindowMs = 1'800'000;

// An inet URL object of "http://ip/", whose query the device keys are added to.
QuellarPtr<InetURLInterface> NewQueryURL()
{
    // The host "ip" never reaches a request: callers take only the query or the encoder from this
    // object. A missing manager or a failed parse leaves `parsed` null, and callers test for that.
    const auto manager = Create<URLManagerInterface>();
    const UStringPtr base = MakeUString(u"http://ip/");
    QuellarPtr<URLInterface> parsed;
    if (manager && base && manager->Parse(base.get()) >= 0)
        manager->GetURLObject(parsed);
    return QueryAs<InetURLInterface>(parsed);
}

void AddKey(InetURLInterface& url, std::u16string_view key, const QuellarUString* value)
{
    // A null value still sends its key, with an empty text. `empty` is a local so that the text
    // outlives the AddQueryParam call.
    const UStringPtr empty = value ? nullptr : MakeUString(u"");
    url.AddQueryParam(MakeUString(key).get(), value ? value : empty.get());
}

void AddNumber(InetURLInterface& url, std::u16string_view key, int64_t value)
{
    UStringPtr text;
    UString::FromInt64(text, value);
    url.AddQueryParam(MakeUString(key).get(), text.get());
}

const char16_t* NetworkStatusText(int32_t state)
{
    switch (state) {
    case 0:
        return u"nonetwork";
    case 1:
        return u"wifi";
    case 2:
        return u"cellular";
    // Takes in the caller's initial -1 too, so netstatus is left out when no system object exists.
    default:
        return nullptr;
    }
}

UStringPtr Join(std::initializer_list<std::u16string_view> parts)
{
    std::u16string text;
    for (const std::u16string_view part : parts)
        text += part;
    return MakeUString(text);
}

} // namespace

UStringPtr BuildDeviceQuery(const QuellarUString* deviceInfo, UStringPtr* deviceUid)
{
    if (deviceUid)
        *deviceUid = nullptr;
    const auto url = NewQueryURL();
    if (!url)
        return nullptr;
    const auto system = Create<SystemInfoInterface>();
    const auto version = Create<VersionInterface>();
    const auto device = Create<TVClassInterface>();

    // These values are sent as they are when no device object can be made; both keys are in every
    // query.
    int32_t deviceClass = 6;
    int32_t platformClass = -1;
    if (device) {
        TVClassInfo info;
        device->GetInfo(&info);
        if (info.multiCore)
            AddKey(*url, u"fastVideo", MakeUString(u"true").get());
        deviceClass = device->GetDeviceClass(nullptr);
        platformClass = device->GetPlatformClass();
    }
    AddNumber(*url, u"deviceclass", deviceClass);
    AddNumber(*url, u"platformclass", platformClass);
    AddKey(*url, u"brand", MakeUString(u"QuellarWM").get());
    UStringPtr platformType;
    UStringPtr osName;
    UStringPtr uid;
    int32_t networkState = -1;
    if (system) {
        system->GetPlatformType(platformType);
        system->GetOsName(osName);
        system->GetDeviceId(uid);
        networkState = system->GetNetworkState();
    }
    AddKey(*url, u"system", platformType.get());
    AddKey(*url, u"sysVersion", osName.get());
    AddNumber(*url, u"version", version ? version->GetBuild() : 0);
    // An empty identity counts as none: the key is left out and the caller's pointer stays null
    // from the reset at the top.
    if (uid && uid->length() > 0) {
        AddKey(*url, u"deviceuid", uid.get());
        if (deviceUid)
            *deviceUid = uid;
    }
    if (deviceInfo)
        AddKey(*url, u"deviceinfo", deviceInfo);
    if (const char16_t* status = NetworkStatusText(networkState))
        AddKey(*url, u"netstatus", MakeUString(status).get());

    UStringPtr pathAndQuery;
    url->GetPathAndQuery(pathAndQuery);
    // The base URL has the path "/", so dropping one character turns "/?deviceclass=6&..." into
    // "?deviceclass=6&...". An empty text must skip this, because substr(1) on it would throw.
    const std::u16string_view text = TextOf(pathAndQuery.get());
    return MakeUString(text.empty() ? text : text.substr(1));
}

void OrderCandidates(CandidateURLs& urls, int32_t draw)
{
    // Only the two low bits count, so a draw of any size or sign will do. A draw of 3 turns
    // 1-2-3-4 into 2-1-4-3 and then into 4-3-2-1.
    if (draw & 1) {
        std::swap(urls[0], urls[1]);
        std::swap(urls[2], urls[3]);
    }
    if (draw & 2) {
        std::swap(urls[0], urls[2]);
        std::swap(urls[1], urls[3]);
    }
}

void ShuffleCandidates(CandidateURLs& urls)
{
    const auto random = Create<QuellarRandom>();
    // Without a random object the URLs stay in host order.
    if (!random)
        return;
    random->Seed();
    OrderCandidates(urls, random->Next());
}

CandidateURLs PlaylistURLs(const CandidateURLs& hosts, const QuellarUString* query)
{
    std::u16string window;
    if (const auto calendar = Create<SystemDateTimeInterface>()) {
        // The clock is read once, so the two ends lie exactly 3,600,000 ms apart: a now of
        // 10,000,000 gives 8,200,000 and 11,800,000. Each key brings its own "&", as the window
        // follows a query that already has keys.
        const WallClockMs now = calendar->ToWallClock(nullptr);
        for (const auto& [key, time] : { std::pair { u"&tvprogramTime1=", now - kGuideWindowMs },
                 std::pair { u"&tvprogramTime2=", now + kGuideWindowMs } }) {
            UStringPtr number;
            UString::FromInt64(number, time);
            window += key;
            window += TextOf(number.get());
        }
    }
    CandidateURLs urls;
    for (size_t i = 0; i < hosts.size(); ++i)
        urls[i] = Join({ u"http://", TextOf(hosts[i].get()), u"/tv/playlist.xml", TextOf(query), window });
    return urls;
}

CandidateURLs CatalogURLs(const CandidateURLs& hosts, const QuellarUString* query, const QuellarUString* catalogId)
{
    // Also stays null when no URL object can be made; the request then ends in "&id=" rather than
    // carrying the identifier unencoded.
    UStringPtr encoded;
    if (catalogId) {
        if (const auto url = NewQueryURL())
            url->Encode(encoded, catalogId);
    }
    CandidateURLs urls;
    for (size_t i = 0; i < hosts.size(); ++i)
        urls[i] = Join({ u"http://", TextOf(hosts[i].get()), u"/catalog/index", TextOf(query), u"&id=",
            TextOf(encoded.get()) });
    return urls;
}

} // namespace quellar
