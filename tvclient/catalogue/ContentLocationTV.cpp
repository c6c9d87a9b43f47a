/*
 * Implements the TV locations: two kinds of service, and the catalogue nodes below them, which are
 * TV2 objects built without device data. A service turns its device query into a shuffled list of
 * request URLs, and each catalogue record becomes a child through NewChild, which copies the
 * record and then applies the directives in its cast text. Getters mostly take references under
 * the object's lock, while virtual calls and template expansion run outside it. FindPath walks
 * from a service to a node by comparing full identifiers.
 */
#include "tvclient/catalogue/ContentLocationTV.h"

#include "kernel/log/KernelLog.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/url/UrlText.h"
#include "tvclient/catalogue/CatalogueTemplate.h"
#include "tvclient/catalogue/RequestURLs.h"
#include "tvclient/catalogue/ServiceHosts.h"

#include <string>

namespace quellar {

namespace {

// The play URLs a "vod:" directive may name: those of the catalogue and those the HTTP driver
// and the streaming client serve. A catalogue from the network must not point the player at a
// local file or the registry.
bool IsPlayableUrl(std::u16string_view url)
{
    static constexpr std::u16string_view kSchemes[] = { u"xttpt://", u"xttpo://", u"iphone://", u"iphonevod://",
        u"http://", u"httpo://", u"httpu://", u"httpudp://", u"httpt://", u"xttp://", u"xttpu://" };
    // The comparison is exact in case and includes the two slashes, so a scheme in capitals is
    // refused.
    for (const std::u16string_view scheme : kSchemes) {
        if (url.starts_with(scheme))
            return true;
    }
    return false;
}

bool SameText(const UStringPtr& a, const UStringPtr& b)
{
    // A null text equals only another null, so a value that appears or disappears counts as a
    // change.
    if (!a || !b)
        return !a && !b;
    return TextOf(a.get()) == TextOf(b.get());
}

} // namespace

ContentLocationTVBase::ContentLocationTVBase()
{
    // This default lasts until CopyFrom puts the record's cast in its place.
    Translate(cast_, "TVCaption2");
}

// Called by the constructors of the two services but not for nodes, so that the system reports are
// not gathered again for every catalogue entry. Without the report object deviceInfo_ stays as it
// was.
void ContentLocationTVBase::MakeDeviceInfo()
{
    const auto reports = Create<SystemInfoUtilsInterface>();
    if (!reports)
        return;
    UStringPtr system;
    UStringPtr application;
    reports->GetSystemText(system, 0);
    reports->GetApplicationText(application, 0);
    deviceInfo_ = MakeUString(std::u16string(TextOf(system.get())) + std::u16string(TextOf(application.get())));
}

UStringPtr ContentLocationTVBase::lastGoodUrl()
{
    ObjectLock guard(lock());
    return lastGoodUrl_;
}

UStringPtr& ContentLocationTVBase::GetPlayUrl(UStringPtr& out)
{
    UStringPtr playUrl;
    {
        ObjectLock guard(lock());
        // A link to another catalogue takes precedence and skips the filter, since it is no stream
        // address.
        if (catalogLink_)
            return out = catalogLink_;
        playUrl = playUrl_;
    }
    // FilterPlayUrl is virtual, so it is called after the lock has been released.
    return FilterPlayUrl(out, playUrl.get());
}

UStringPtr& ContentLocationTVBase::GetPreviewStreamUrl(UStringPtr& out, int32_t which)
{
    ObjectLock guard(lock());
    return out = which == 0 ? previewStreamUrl_ : hqPreviewStreamUrl_;
}

UStringPtr& ContentLocationTVBase::GetId(UStringPtr& out)
{
    // A node has its full identifier; a service has none and is known by its type name.
    if (fullId_)
        return out = fullId_;
    return out = MakeUString(GetTypeName());
}

UStringPtr& ContentLocationTVBase::GetName(UStringPtr& out)
{
    {
        ObjectLock guard(lock());
        if (name_)
            return out = name_;
    }
    // Reached when no name is stored. The caption is virtual and translated, so it is fetched
    // outside the lock.
    return GetCaption(out);
}

UStringPtr& ContentLocationTVBase::GetCast(UStringPtr& out)
{
    ObjectLock guard(lock());
    return out = cast_;
}

ResultCode ContentLocationTVBase::CopyStreamsFrom(ContentLocationInterface* other)
{
    if (!other)
        return Result::InvalidArgument;
    // The other location is read before this object's lock is taken, so two locations copying from
    // each other never hold one lock while waiting for the second. After the swaps these locals
    // carry the old texts out of the locked section.
    UStringPtr play;
    UStringPtr preview;
    UStringPtr hqPreview;
    other->GetPlayUrl(play);
    other->GetPreviewStreamUrl(preview, 0);
    other->GetPreviewStreamUrl(hqPreview, 1);
    ObjectLock guard(lock());
    std::swap(playUrl_, play);
    std::swap(previewStreamUrl_, preview);
    std::swap(hqPreviewStreamUrl_, hqPreview);
    return 0;
}

int64_t ContentLocationTVBase::GetPictureStamp()
{
    ObjectLock guard(lock());
    return pictureStamp_;
}

ResultCode ContentLocationTVBase::SetExtraPictures(BankInterface* pictures)
{
    QuellarPtr<BankInterface> replaced(pictures);
    ObjectLock guard(lock());
    std::swap(extraPictures_, replaced);
    return 0;
}

ResultCode ContentLocationTVBase::SetRowTemplate(int32_t which, XMLTagInterface* element)
{
    QuellarPtr<XMLTagInterface> replaced(element);
    ObjectLock guard(lock());
    // Selectors 0 and 1 share the header template. An unknown selector stores nothing but still
    // returns 0.
    if (which == 0 || which == 1)
        std::swap(headerTemplate_, replaced);
    else if (which == 2)
        std::swap(separatorTemplate_, replaced);
    else if (which == 3)
        std::swap(itemTemplate_, replaced);
    return 0;
}

QuellarPtr<XMLTagInterface>& ContentLocationTVBase::GetRowTemplate(QuellarPtr<XMLTagInterface>& out, int32_t which,
    QuellarPtr<BankInterface>* pictures, QuellarPtr<BankInterface>* defines)
{
    // The pictures, the defines and the template are read under one lock, so they belong to the
    // same moment. Either of the two extra outputs may be null when the caller does not want it.
    ObjectLock guard(lock());
    if (pictures)
        *pictures = extraPictures_;
    if (defines)
        *defines = definesSnapshot_;
    if (which == 0 || which == 1)
        return out = headerTemplate_;
    if (which == 2)
        return out = separatorTemplate_;
    if (which == 3)
        return out = itemTemplate_;
    return out = nullptr;
}

UStringPtr& ContentLocationTVBase::ExpandForNode(UStringPtr& out, QuellarUString* text, uint8_t allowDollar)
{
    QuellarPtr<BankInterface> defines;
    {
        ObjectLock guard(lock());
        // The local reference keeps the bank alive, so the lock is not held through the repeated
        // lookups of the expansion.
        defines = defines_;
    }
    return ExpandTemplate(out, defines.get(), text, fullId_.get(), allowDollar != 0);
}

int32_t ContentLocationTVBase::GetKind()
{
    ObjectLock guard(lock());
    return kind_;
}

QuellarPtr<>& ContentLocationTVBase::GetGuide(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    return out = guide_;
}

QuellarPtr<>& ContentLocationTVBase::GetGuideDay(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    return out = guideDay_;
}

ResultCode ContentLocationTVBase::GetViewItems(LocationViewItems* out)
{
    if (!out)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    *out = viewItems_;
    return 0;
}

int32_t ContentLocationTVBase::GetStateCode(int32_t state)
{
    // States 0 to 4 become 3 to 7; negative values and those above 4 become 8.
    return state >= 0 && state <= 4 ? state + 3 : 8;
}

uint32_t ContentLocationTVBase::GetCapabilities()
{
    ObjectLock guard(lock());
    uint32_t capabilities = kNeverFiltered;
    if (fullId_ || extraPictures_)
        capabilities |= kWantsPictures;
    // Of the button flags only info and play are passed on; other bits must not leak into the
    // capabilities.
    capabilities |= buttons_.flags & (CatalogueButtons::kInfo | CatalogueButtons::kPlay);
    return capabilities;
}

int32_t ContentLocationTVBase::GetClickAction(int32_t which)
{
    ObjectLock guard(lock());
    return which == 0 ? buttons_.clickPlay : which == 1 ? buttons_.clickInfo : buttons_.clickItem;
}

ResultCode ContentLocationTVBase::SetPictureSizes(int32_t previewWidth, int32_t previewHeight, int32_t logoWidth,
    int32_t logoHeight)
{
    ObjectLock guard(lock());
    pictureSizes_ = { previewWidth, previewHeight, logoWidth, logoHeight };
    return 0;
}

ResultCode ContentLocationTVBase::GetLink(LocationLink* out)
{
    if (!out)
        return Result::InvalidArgument;
    LocationLink copy;
    {
        ObjectLock guard(lock());
        copy = link_;
    }
    // New references, so that the caller's old texts go outside the lock.
    *out = std::move(copy);
    return 0;
}

QuellarPtr<ImageSurfaceInterface>& ContentLocationTVBase::GetChannelIcon(QuellarPtr<ImageSurfaceInterface>& out,
    LocationHostInterface* host)
{
    out = nullptr;
    return host ? host->GetStockImage(out, LocationHostInterface::kStockChannelIcon, nullptr) : out;
}

QuellarPtr<ImageSurfaceInterface>& ContentLocationTVBase::GetFolderIcon(QuellarPtr<ImageSurfaceInterface>& out,
    LocationHostInterface* host)
{
    out = nullptr;
    return host ? host->GetNamedImage(out, u"file_tv_folder") : out;
}

// A location is due when it is live, has a picture time and more than the update interval has
// passed. With an interval of 60 seconds, 60000 ms is not yet due and 60001 ms is.
int32_t ContentLocationTVBase::NeedsRefresh(int64_t wallClockMs)
{
    ObjectLock guard(lock());
    if (pictureTime_ < 0 || !live_ || wallClockMs - pictureTime_ <= int64_t(timeouts_.thumbnailUpdate) * 1000)
        return 0;
    // The question also changes the object: a state above 4 drops to 4, so its state code goes
    // from 8 to 7.
    if (state_ > 4)
        state_ = 4;
    return 1;
}

QuellarPtr<QuellarSmartArray>& ContentLocationTVBase::BuildRequestURLs(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    if (!out)
        return out;
    UStringPtr uid;
    // The query may also yield a device identifier; an earlier one is kept when none comes back.
    const UStringPtr query = BuildDeviceQuery(deviceInfo_.get(), &uid);
    if (uid)
        deviceUid_ = uid;
    CandidateURLs urls;
    // The virtual call decides between playlist and catalogue addresses. Slots it leaves null are
    // skipped below, so the array may hold fewer than four entries or none.
    GetCandidateURLs(urls[0], urls[1], urls[2], urls[3], query.get());
    ShuffleCandidates(urls);
    for (const UStringPtr& url : urls) {
        if (url)
            out->Add(url.get());
    }
    return out;
}

QuellarPtr<ContentLocationInterface>& ContentLocationTVBase::NewChild(QuellarPtr<ContentLocationInterface>& out,
    const CatalogueNodeRecord* record)
{
    out = nullptr;
    if (!record)
        return out;
    // Children are TV2 nodes whichever service makes them. The tag selects the constructor that
    // gathers no device data, and a failed allocation gives null instead of an exception.
    auto* child = new (std::nothrow) ContentLocationTV2(ContentLocationTV2::ForNode {});
    if (!child)
        return out;
    // The reference is handed to out first, so the object has an owner while it is being filled.
    out = QuellarPtr<ContentLocationInterface>(child->mainView());
    child->CopyFrom(*record);
    // Must follow CopyFrom, because it reads the cast and play URL copied there and overwrites
    // some of the copied fields.
    child->ApplyCastDirectives();
    return out;
}

// Takes no lock, so it has to run before the object is shared, as in NewChild. It is the
// counterpart of Snapshot: a field added to the record needs a line in both. The record's view
// skin becomes the header template.
void ContentLocationTVBase::CopyFrom(const CatalogueNodeRecord& record)
{
    fullId_ = record.fullId;
    playUrl_ = record.playUrl;
    name_ = record.name;
    logoUrl_ = record.logoUrl;
    previewUrl_ = record.previewUrl;
    previewStreamUrl_ = record.previewStreamUrl;
    hqPreviewStreamUrl_ = record.hqPreviewStreamUrl;
    guideUrl_ = record.guideUrl;
    cast_ = record.cast;
    link_ = record.link;
    headerTemplate_ = record.viewSkin;
    live_ = record.live;
    autoPreview_ = record.autoPreview;
    decorator_ = record.decorator;
    buttons_ = record.buttons;
    viewItems_ = record.viewItems;
    childCount_ = record.childCount;
    guideDay_ = record.guideDay;
    lastGoodUrl_ = record.lastGoodUrl;
    kind_ = record.kind;
    pictureSizes_ = record.pictureSizes;
    timeouts_ = record.timeouts;
}

// Reads groups in braces from the front of the cast text. Unknown groups are skipped; the first
// "vod:" or "catalog:" group ends the reading, as does ordinary text or a missing closing brace.
// The cast text itself is left unchanged.
void ContentLocationTVBase::ApplyCastDirectives()
{
    std::u16string_view cast = TextOf(cast_.get());
    while (!cast.empty() && cast.front() == u'{') {
        const size_t close = cast.find(u'}');
        if (close == std::u16string_view::npos)
            return;
        // For "{ab}x" the brace closes at 3, so two characters from position 1 give "ab", and
        // removing four leaves "x".
        const std::u16string_view directive = cast.substr(1, close - 1);
        if (directive.starts_with(u"vod:")) {
            if (!IsPlayableUrl(directive.substr(4))) {
                // The play URL from the record stays in force, and later groups are not read.
                LogLine(u"Catalogue: vod URL refused");
                return;
            }
            const std::u16string_view previous = TextOf(playUrl_.get());
            // The query of the record's URL is carried over: with "P?k=1" stored and an accepted
            // URL U, the result is "U?k=1". Without a question mark U is used alone.
            const size_t query = previous.find(u'?');
            std::u16string url(directive.substr(4));
            if (query != std::u16string_view::npos)
                url += previous.substr(query);
            playUrl_ = MakeUString(url);
            return;
        }
        if (directive.starts_with(u"catalog:")) {
            // From here on GetPlayUrl returns this link. The play URL and the three click actions
            // are cleared, so the node no longer acts as a stream.
            catalogLink_ = MakeUString(directive.substr(8));
            kind_ = 1;
            playUrl_ = nullptr;
            buttons_.clickPlay = buttons_.clickInfo = buttons_.clickItem = 0;
            return;
        }
        cast.remove_prefix(close + 1);
    }
}

// Copies the fields under one lock, so the record is consistent. The catalogue link is not part of
// it, but the cast text is, and ApplyCastDirectives derives the link from that again.
CatalogueNodeRecord ContentLocationTVBase::Snapshot()
{
    CatalogueNodeRecord record;
    ObjectLock guard(lock());
    record.fullId = fullId_;
    record.playUrl = playUrl_;
    record.name = name_;
    record.logoUrl = logoUrl_;
    record.previewUrl = previewUrl_;
    record.previewStreamUrl = previewStreamUrl_;
    record.hqPreviewStreamUrl = hqPreviewStreamUrl_;
    record.guideUrl = guideUrl_;
    record.cast = cast_;
    record.link = link_;
    record.viewSkin = headerTemplate_;
    record.live = live_;
    record.autoPreview = autoPreview_;
    record.decorator = decorator_;
    record.buttons = buttons_;
    record.viewItems = viewItems_;
    record.childCount = childCount_;
    record.timeouts = timeouts_;
    record.guideDay = guideDay_;
    record.lastGoodUrl = lastGoodUrl_;
    record.kind = kind_;
    record.pictureSizes = pictureSizes_;
    return record;
}

bool ContentLocationTVBase::holdsChildren()
{
    ObjectLock guard(lock());
    return children_ != nullptr;
}

CatalogueTimeouts ContentLocationTVBase::timeouts()
{
    ObjectLock guard(lock());
    return timeouts_;
}

// The two snapshots are taken one after the other, so both locks are never held together.
// Templates are compared by identity, not by content, and a location that holds children never
// counts as the same. The identifier, cast, kind and timeouts are not compared.
bool ContentLocationTVBase::IsSameContent(ContentLocationTVBase& before, ContentLocationTVBase& after)
{
    const CatalogueNodeRecord a = before.Snapshot();
    const CatalogueNodeRecord b = after.Snapshot();
    return SameText(a.guideUrl, b.guideUrl) && SameText(a.previewStreamUrl, b.previewStreamUrl)
        && SameText(a.hqPreviewStreamUrl, b.hqPreviewStreamUrl) && SameText(a.playUrl, b.playUrl)
        && SameText(a.name, b.name) && SameText(a.logoUrl, b.logoUrl) && SameText(a.previewUrl, b.previewUrl)
        && a.live == b.live && a.autoPreview == b.autoPreview && a.decorator == b.decorator
        && a.viewSkin.get() == b.viewSkin.get() && !before.holdsChildren() && !after.holdsChildren();
}

// The result begins with this location, followed by each descendant found. Text that is empty or
// lacks the leading backslash gives this location alone.
QuellarPtr<QuellarSmartArray>& ContentLocationTVBase::FindPath(QuellarPtr<QuellarSmartArray>& out,
    QuellarUString* path, LocationHostInterface* host)
{
    out = Create<QuellarSmartArray>();
    if (!out)
        return out;
    out->Add(mainView());
    const std::u16string_view text = TextOf(path);
    if (text.empty() || text.front() != u'\\')
        return out;
    QuellarPtr<ContentLocationInterface> current(mainView());
    std::u16string key;
    size_t start = 1;
    while (start <= text.size()) {
        // The last component has no backslash after it, so the end is capped at the text's length;
        // start then passes the size and the loop ends.
        const size_t end = std::min(text.find(u'\\', start), text.size());
        // The path is "\" and a full identifier, whose first component is the service's type name.
        if (!key.empty())
            key += u'\\';
        // The key grows instead of being replaced, because children carry full identifiers:
        // "\a\b\c" is tried as "a", "a\b" and "a\b\c".
        key += text.substr(start, end - start);
        start = end + 1;
        QuellarPtr<EnumeratorInterface> children;
        const UStringPtr pattern = MakeUString(u"*.*");
        // No listing leaves current where it is, and the next, longer key is tried from there. A
        // key without a matching child does the same, which is how the service's own name at the
        // front is passed over.
        if (!current->GetSublocations(children, pattern.get(), 1, host))
            continue;
        while (children->MoveNext()) {
            InterfaceView* view = nullptr;
            const auto child = QueryAs<ContentLocationInterface>(children->Current(view));
            UStringPtr id;
            if (child && TextOf(child->GetId(id).get()) == key) {
                current = child;
                out->Add(child.get());
                break;
            }
        }
    }
    return out;
}

ContentLocationTV2::ContentLocationTV2()
    : ClassInfoView(ownRefBlock())
{
    MakeDeviceInfo();
}

// Leaves deviceInfo_ unset, since a node is not meant to send requests of its own.
ContentLocationTV2::ContentLocationTV2(ForNode)
    : ClassInfoView(ownRefBlock())
{
}

InterfaceView* ContentLocationTV2::QueryInterface(InterfaceId id)
{
    // Both identifiers yield the same pointer, so callers can compare locations by address.
    if (id == ContentLocationInterface::kId || id == kAnyInterfaceId)
        return mainView();
    return AnswerClassInfo(id);
}

UStringPtr& ContentLocationTV2::GetCaption(UStringPtr& out)
{
    return Translate(out, "TVSet-2");
}

ResultCode ContentLocationTV2::GetCandidateURLs(UStringPtr& url1, UStringPtr& url2, UStringPtr& url3, UStringPtr& url4,
    QuellarUString* query)
{
    // The hosts are asked for on each call, so a change in them reaches the next request. The four
    // results replace whatever the arguments held.
    CandidateURLs urls = PlaylistURLs(ServiceHosts(), query);
    url1 = std::move(urls[0]);
    url2 = std::move(urls[1]);
    url3 = std::move(urls[2]);
    url4 = std::move(urls[3]);
    return 0;
}

ContentLocationTV3::ContentLocationTV3()
    : ClassInfoView(ownRefBlock())
{
    MakeDeviceInfo();
}

InterfaceView* ContentLocationTV3::QueryInterface(InterfaceId id)
{
    if (id == ContentLocationInterface::kId || id == kAnyInterfaceId)
        return mainView();
    return AnswerClassInfo(id);
}

// Takes the part after the last backslash of the other location's identifier: "a\b\42" selects
// catalogue "42". An identifier without a backslash, such as a service's type name, changes
// nothing and still returns 0.
ResultCode ContentLocationTV3::SetCatalogIdFrom(ContentLocationInterface* other)
{
    if (!other)
        return Result::InvalidArgument;
    // Owns the characters that the view below points into, so it must outlive the substring.
    UStringPtr id;
    const std::u16string_view text = TextOf(other->GetId(id).get());
    const size_t separator = text.rfind(u'\\');
    if (separator == std::u16string_view::npos)
        return 0;
    UStringPtr catalogId = MakeUString(text.substr(separator + 1));
    ObjectLock guard(lock());
    std::swap(catalogId_, catalogId);
    return 0;
}

// Null clears the selection, after which GetCacheKey returns the type name alone.
ResultCode ContentLocationTV3::SetCatalogId(QuellarUString* id)
{
    UStringPtr catalogId(id);
    ObjectLock guard(lock());
    std::swap(catalogId_, catalogId);
    return 0;
}

// GetCacheKey calls this, so each selected catalogue gets a cache key of its own.
UStringPtr& ContentLocationTV3::GetCatalogId(UStringPtr& out)
{
    ObjectLock guard(lock());
    return out = catalogId_;
}

UStringPtr& ContentLocationTV3::GetCaption(UStringPtr& out)
{
    return Translate(out, "TVSet-3");
}

ResultCode ContentLocationTV3::GetCandidateURLs(UStringPtr& url1, UStringPtr& url2, UStringPtr& url3, UStringPtr& url4,
    QuellarUString* query)
{
    UStringPtr id;
    // Read through the locked getter into a local reference, so the URLs are built from one
    // identifier even if another catalogue is selected meanwhile.
    GetCatalogId(id);
    CandidateURLs urls = CatalogURLs(ServiceHosts(), query, id.get());
    url1 = std::move(urls[0]);
    url2 = std::move(urls[1]);
    url3 = std::move(urls[2]);
    url4 = std::move(urls[3]);
    return 0;
}

} // namespace quellar
