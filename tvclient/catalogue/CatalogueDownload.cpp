/*
 * Fetches a location's catalogue over HTTP, or takes it from the settings store, and turns it into
 * a list of child locations. GetSublocations drives the work: DownloadPlaylist picks hosts,
 * fetches through FetchUrl, stores the document and has it parsed, and the result is merged with
 * the previous children. A download runs a second time when the catalogue itself changes the port
 * to ask. Host health decides which candidates are asked and learns from the outcomes. Loading can
 * be cancelled meanwhile, so the flag, the active read buffer and the kept lists change under the
 * object's lock.
 */
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/events/MediaEventInterfaces.h"
#include "kernel/text/StringFunctions.h"
#include "net/fs/HttpFS.h"
#include "net/interfaces/HttpReplyStatusInterface.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/stream/LimitedReadStream.h"
#include "services/url/InetURL.h"
#include "services/url/InetURLInterface.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"
#include "services/zip/ZipArchiveExtractor.h"
#include "tvclient/catalogue/CatalogueUpdateCheck.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/Login.h"
#include "tvclient/service/ServiceHostHealth.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quellar {

namespace {

constexpr InterfaceId kUStringComparatorId = 680;

QuellarPtr<InetURLInterface> ParseInetURL(const QuellarUString* text)
{
    const auto manager = Create<URLManagerInterface>();
    QuellarPtr<URLInterface> parsed;
    if (manager && text && manager->Parse(text) >= 0)
        manager->GetURLObject(parsed);
    return QueryAs<InetURLInterface>(parsed);
}

// The host a URL reaches as the HTTP client tells hosts apart for their cookies: service hosts
// that differ only in their port keep separate sessions, so preferring the host that answered
// last must look at the port too, or the request after a login goes to a host without the session.
std::optional<std::u16string> SessionHostOf(const QuellarUString* url)
{
    const auto parsed = ParseInetURL(url);
    if (!parsed)
        return std::nullopt;
    return dialogs::CookieDomain(*parsed);
}

// Whether the HTTP client holds a session for `host`.
bool HasSession(HttpClientInterface* client, const std::u16string& host)
{
    UStringPtr session;
    if (client)
        client->GetCookie(session, host.c_str(), u"sessionid");
    return session && session->length() > 0;
}

// A candidate's host ("A::B" names a member of the archive at A).
std::optional<std::u16string> CandidateHost(const QuellarUString* candidate)
{
    const std::u16string_view whole = TextOf(candidate);
    const size_t separator = whole.find(u"::");
    if (separator != std::u16string_view::npos && separator > 0)
        return SessionHostOf(MakeUString(whole.substr(0, separator)).get());
    return SessionHostOf(candidate);
}

// Which candidates may be asked now: none whose host pauses after failures, and while a host that
// holds the session answers, none without it (a request there would only ask for a new login).
std::vector<bool> CandidatesToAsk(QuellarSmartArray& order, ServiceHostHealth* health, int64_t nowMs)
{
    const auto client = dialogs::GetSessionClient();
    std::vector<std::optional<std::u16string>> hosts;
    // One session host that is not down is enough to rule out the hosts without a session. The
    // second loop needs this answer before it judges the first candidate, hence two loops.
    bool sessionHostUp = false;
    for (int32_t i = 0; i < order.Count(); ++i) {
        QuellarPtr<> item;
        hosts.push_back(CandidateHost(QueryAs<QuellarUString>(order.GetAt(item, i)).get()));
        const auto& host = hosts.back();
        if (host && HasSession(client.get(), *host) && !(health && health->IsDown(*host)))
            sessionHostUp = true;
    }
    // Entry i belongs to candidate i. With host X holding the session and answering, and Y without
    // it, the result is { true, false }; once X is down, Y may be asked. A candidate whose host
    // can't be read stays wanted.
    std::vector<bool> ask;
    for (const auto& host : hosts) {
        bool wanted = true;
        if (host && health && !health->MayRequest(*host, nowMs)) {
            LogLine((u"Playlist: Host pauses after failures: " + *host).c_str());
            wanted = false;
        } else if (host && sessionHostUp && !HasSession(client.get(), *host)) {
            LogLine((u"Playlist: Host without the session skipped: " + *host).c_str());
            wanted = false;
        }
        ask.push_back(wanted);
    }
    return ask;
}

void Log(std::u16string_view prefix, const QuellarUString* url)
{
    UStringPtr shown;
    InetURL::FormatForLog(shown, url);
    LogLine((std::u16string(prefix) + std::u16string(TextOf(shown.get()))).c_str());
}

// The text of a host value ("123"), or null.
UStringPtr ValueText(LocationHostInterface* host, QuellarUString* key)
{
    QuellarPtr<> value;
    if (host)
        host->GetValue(value, key);
    return QueryAs<QuellarUString>(value);
}

QuellarPtr<XMLTagInterface> FirstChildElement(XMLTagInterface* element)
{
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!element || !element->EnumerateChildTags(children))
        return nullptr;
    while (children->MoveNext()) {
        InterfaceView* current = nullptr;
        if (auto child = QueryAs<XMLTagInterface>(children->Current(current)))
            return child;
    }
    return nullptr;
}

// The document of a reply, or null when it does not parse.
QuellarPtr<XMLTagInterface> ParseDocument(DataBufferInterface* data)
{
    auto document = Create<XMLTagInterface>();
    if (!data || !document || document->Load(data, nullptr) < 0)
        return nullptr;
    return document;
}

// The result is a bare pointer, so the caller must hold the view for as long as it uses it. The
// cast is valid only for classes built on the base, so a further location class has to be added to
// the name test or it gives null here.
ContentLocationTVBase* TVLocationOf(InterfaceView* view)
{
    const auto location = QueryAs<ContentLocationInterface>(view);
    if (!location)
        return nullptr;
    // Every TV location's main view is its base's ContentLocationInterface.
    ClassInfoInterface* info = QueryAs<ClassInfoInterface>(view).get();
    if (!info)
        return nullptr;
    const std::string_view name = info->GetClassName();
    if (name != "ContentLocationTV2" && name != "ContentLocationTV3")
        return nullptr;
    return static_cast<ContentLocationTVBase*>(location.get());
}

} // namespace

// Hands the check over: a second call gives null until GetSublocations has made a new one.
QuellarPtr<>& ContentLocationTVBase::TakeUpdateCheck(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    std::swap(out, updateCheck_);
    return out;
}

ResultCode ContentLocationTVBase::CancelLoading()
{
    QuellarPtr<CancelInterface> buffer;
    {
        // The flag and the buffer are handled under one lock, as in FetchUrl: either this call
        // finds the buffer to cancel, or FetchUrl finds the flag before it starts reading.
        ObjectLock guard(lock());
        cancelled_ = true;
        buffer = readBuffer_;
    }
    // Cancel runs outside the lock, because the reading thread takes the same lock to give the
    // buffer back.
    if (buffer)
        buffer->Cancel();
    return 0;
}

ResultCode ContentLocationTVBase::CancelLoadingFor(LocationHostInterface* host)
{
    CancelLoading();
    // A preview being made from the stream ends too: the thumbnail loader waits for this node.
    QuellarPtr<> lent;
    if (const auto generator = host ? QueryAs<CancelInterface>(host->GetThumbGenerator(lent)) : nullptr)
        generator->Cancel();
    return 0;
}

// Gives null for a node that has a play URL, and otherwise an enumerator, which is empty when
// nothing could be downloaded. Children kept in children_ spare the download.
QuellarPtr<EnumeratorInterface>& ContentLocationTVBase::GetSublocations(QuellarPtr<EnumeratorInterface>& out,
    QuellarUString*, uint8_t allowCache, LocationHostInterface* host)
{
    out = nullptr;
    QuellarPtr<QuellarSmartArray> list;
    QuellarPtr<QuellarSmartArray> previous;
    {
        ObjectLock guard(lock());
        // Each listing starts uncancelled, so a cancel from before this call does not stop it.
        cancelled_ = false;
        if (playUrl_)
            return out;
        list = children_;
        // Taken before the download, because ParseCatalog puts the new list into
        // previousChildren_.
        previous = previousChildren_;
    }
    if (!list) {
        QuellarPtr<QuellarSmartArray> candidates;
        BuildRequestURLs(candidates);
        list = DownloadPlaylist(candidates.get(), host, allowCache != 0);
        if (previous && list) {
            list = MergeWithPrevious(previous.get(), list.get());
            // Declared before the guard, so the list swapped out of the member is released after
            // the lock is given up.
            QuellarPtr<QuellarSmartArray> replaced = list;
            ObjectLock guard(lock());
            std::swap(previousChildren_, replaced);
        }
    }
    if (!list)
        list = Create<QuellarSmartArray>();
    QuellarPtr<QuellarSmartArray> copy = Create<QuellarSmartArray>();
    if (!list || !copy)
        return out;
    for (int32_t i = 0; i < list->Count(); ++i) {
        QuellarPtr<> child;
        copy->Add(list->GetAt(child, i).get());
    }
    UStringPtr cacheKey;
    GetCacheKey(cacheKey);
    QuellarPtr<> check;
    {
        ObjectLock guard(lock());
        auto* made = new (std::nothrow) CatalogueUpdateCheck(list, cacheKey, timeouts_.catalogUpdate);
        if (made)
            check = QuellarPtr<>(static_cast<CatalogueUpdateCheckInterface*>(made));
        std::swap(updateCheck_, check);
    }
    return copy->GetEnumerator(out, 0);
}

// Keeps the fresh order but puts the old object in place of a fresh child with the same id and the
// same content, so unchanged nodes keep their identity.
QuellarPtr<QuellarSmartArray> ContentLocationTVBase::MergeWithPrevious(QuellarSmartArray* previous,
    QuellarSmartArray* fresh)
{
    auto merged = Create<QuellarSmartArray>();
    if (!merged)
        return QuellarPtr<QuellarSmartArray>(fresh);
    const int32_t previousCount = previous->Count();
    int32_t searchFrom = 0;
    for (int32_t i = 0; i < fresh->Count(); ++i) {
        QuellarPtr<> child;
        fresh->GetAt(child, i);
        ContentLocationTVBase* after = TVLocationOf(child.get());
        UStringPtr id;
        if (after)
            after->GetId(id);
        // The search starts behind the last match and wraps round, so an unchanged order is
        // matched in one step per child. With old ids A, B, C and fresh A, C, B: A is found at 0,
        // C at 2 after trying 1, then the start wraps to 0 and B is found at 1. With no old
        // children the loop does not run, so the modulo never divides by zero.
        for (int32_t step = 0; after && step < previousCount; ++step) {
            const int32_t at = (searchFrom + step) % previousCount;
            QuellarPtr<> old;
            ContentLocationTVBase* before = TVLocationOf(previous->GetAt(old, at).get());
            UStringPtr oldId;
            if (!before || TextOf(before->GetId(oldId).get()) != TextOf(id.get()))
                continue;
            searchFrom = (at + 1) % previousCount;
            // The first equal id ends the search even when the content differs; the fresh child
            // then stays.
            if (IsSameContent(*before, *after))
                child = old;
            break;
        }
        merged->Add(child.get());
    }
    return merged;
}

// A caption "News" gives the key "News.port", under which ParseCatalog stores the balancer's port
// and DownloadPlaylist reads it. Both must use this method, or the port is not found.
UStringPtr ContentLocationTVBase::PortKey()
{
    UStringPtr caption;
    GetCaption(caption);
    return MakeUString(std::u16string(TextOf(caption.get())) + u".port");
}

void ContentLocationTVBase::ReadTimeouts(XMLTagInterface& root)
{
    const std::pair<const char16_t*, int32_t CatalogueTimeouts::*> fields[] = {
        { u"timeout_catalog2", &CatalogueTimeouts::catalog },
        { u"timeout_catalog_update", &CatalogueTimeouts::catalogUpdate },
        { u"timeout_thumbnail", &CatalogueTimeouts::thumbnail },
        { u"timeout_thumbnail_update", &CatalogueTimeouts::thumbnailUpdate },
        { u"timeout_static", &CatalogueTimeouts::staticPicture },
        { u"timeout_static2", &CatalogueTimeouts::staticPicture2 },
    };
    ObjectLock guard(lock());
    for (const auto& [name, field] : fields) {
        if (const QuellarUString* text = root.GetAttribute(name, -1)) {
            if (const auto value = ParseDecimal(TextOf(text)); value && *value >= INT32_MIN && *value <= INT32_MAX)
                timeouts_.*field = static_cast<int32_t>(*value);
        }
    }
    // The catalogue must outlive its update interval by at least 30 seconds: catalog 50 with
    // catalogUpdate 60 becomes 90. The sum is made in 64 bits, since a catalogUpdate near
    // INT32_MAX would overflow.
    const int64_t leastCatalog = std::min<int64_t>(int64_t(timeouts_.catalogUpdate) + 30, INT32_MAX);
    timeouts_.catalog = static_cast<int32_t>(std::max<int64_t>(timeouts_.catalog, leastCatalog));
}

// A pass takes the stored record or downloads a new one, checks it and parses it. A second pass
// follows only when parsing changed the stored port. Null means that no usable catalogue was
// found.
QuellarPtr<QuellarSmartArray> ContentLocationTVBase::DownloadPlaylist(QuellarSmartArray* candidates,
    LocationHostInterface* host, bool allowCache)
{
    const auto settings = Create<ModuleSettingsInterface>();
    const UStringPtr portKey = PortKey();
    UStringPtr cacheKeyText;
    GetCacheKey(cacheKeyText);
    const std::u16string cacheKey(TextOf(cacheKeyText.get()));
    const UStringPtr netmode = MakeUString(u"netmode");
    const ServiceHealth health;
    bool downloaded = false;
    bool anyAnswer = false;
    // Whether any host was asked: while every one pauses, what the last answers said still holds.
    bool anyAsked = false;
    bool loginWanted = false;
    // The HTTP status of the last error reply a host sent instead of the catalogue.
    uint32_t errorStatus = 0;
    bool createdByUs = false;
    QuellarPtr<QuellarSmartArray> out;
    QuellarPtr<BankInterface> defines;

    for (int32_t pass = 0; pass < 2; ++pass) {
        out = nullptr;
        defines = Create<BankInterface>();
        if (defines) {
            if (const auto comparator = Create<ComparatorInterface>(kUStringComparatorId))
                defines->SetKeyComparator(comparator.get());
        }
        QuellarPtr<XMLTagInterface> record;
        uint8_t created = 0;
        // The store's own element may be written out by a settings save at any moment: this
        // thread reads and fills a copy, and stores what it downloaded through the store.
        if (settings)
            settings->CopyRecord(record, cacheKey.c_str(), 1, &created);
        // Stays null for a cached catalogue; that keeps OnServiceReply and the host's health out
        // of it, since no host answered.
        UStringPtr fetchedUrl;
        if (!created && allowCache) {
            LogLine(u"Playlist: Got from cache");
        } else {
            downloaded = true;
            createdByUs = created != 0;
            LogLine(u"Playlist: Downloading..");
            auto order = Create<QuellarSmartArray>();
            for (int32_t i = 0; order && candidates && i < candidates->Count(); ++i) {
                QuellarPtr<> candidate;
                order->Add(candidates->GetAt(candidate, i).get());
            }
            const UStringPtr lastGood = lastGoodUrl();
            if (order && lastGood && PreferLastGoodHost()) {
                const auto goodHost = SessionHostOf(lastGood.get());
                for (int32_t i = 0; goodHost && i < order->Count(); ++i) {
                    QuellarPtr<> candidate;
                    order->GetAt(candidate, i);
                    if (SessionHostOf(QueryAs<QuellarUString>(candidate).get()) == goodHost) {
                        // The matching candidate trades places with the first: A, B, C with C's
                        // host as the last good one becomes C, B, A.
                        if (i > 0) {
                            QuellarPtr<> first;
                            order->GetAt(first, 0);
                            order->SetAt(0, candidate.get());
                            order->SetAt(i, first.get());
                        }
                        break;
                    }
                }
            }
            QuellarPtr<XMLTagInterface> document;
            bool gotBytes = false;
            // Computed after the reordering, as its indexes follow order, and once per download,
            // so pauses that begin during the loop don't change it.
            const std::vector<bool> toAsk = order ? CandidatesToAsk(*order, health.get(), KernelClockMs())
                                                  : std::vector<bool>();
            for (int32_t i = 0; order && i < order->Count() && !document && !cancelled_; ++i) {
                if (!toAsk[i])
                    continue;
                anyAsked = true;
                QuellarPtr<> item;
                const UStringPtr candidate = QueryAs<QuellarUString>(order->GetAt(item, i));
                bool answered = false;
                const auto configuredPort = [&] {
                    const UStringPtr text = ValueText(host, portKey.get());
                    return text ? ParseDecimal(TextOf(text.get())) : std::nullopt;
                };
                const bool port80 = configuredPort() == 80;
                // "A::B" names the member B of the archive at A; the network mode goes to A.
                const std::u16string_view whole = TextOf(candidate.get());
                const size_t separator = whole.find(u"::");
                const bool inArchive = separator != std::u16string_view::npos && separator > 0;
                const UStringPtr base = inArchive ? MakeUString(whole.substr(0, separator)) : candidate;
                const UStringPtr memberName = inArchive ? MakeUString(whole.substr(separator + 2)) : nullptr;
                // Mode 1 asks the configured port, mode 2 the URL's own. With port 8080 the tries
                // are 8080 with "full", then the URL's port with "httponly". With port 80 mode 1
                // is left out and mode 2 asks for "full". Without a usable port only the
                // "httponly" try is made.
                for (int32_t mode = port80 ? 2 : 1; mode <= 2 && !document && !cancelled_; ++mode) {
                    // Parsed anew for each mode, since the port and the query parameter are
                    // written into the object.
                    const auto url = ParseInetURL(base.get());
                    if (!url)
                        continue;
                    const char16_t* modeText = mode == 2 && !port80 ? u"httponly" : u"full";
                    if (mode == 1) {
                        const auto port = configuredPort();
                        if (!port || *port <= 0 || *port > 65535)
                            continue;
                        url->SetPort(static_cast<int32_t>(*port));
                    }
                    url->AddQueryParam(netmode.get(), MakeUString(modeText).get());
                    UStringPtr urlText;
                    url->Format(urlText);
                    std::u16string tried(TextOf(urlText.get()));
                    if (inArchive)
                        tried += u"::" + std::u16string(TextOf(memberName.get()));
                    Log(std::u16string(u"Playlist: Try (") + modeText + u"): ", MakeUString(tried).get());
                    uint32_t status = 0;
                    QuellarPtr<DataBufferInterface> data = FetchUrl(urlText.get(), false, &status);
                    // Zero means that no status came in. 404 / 100 is 4 and is kept, 204 / 100 is
                    // 2 and is not; a later error replaces an earlier one.
                    if (status / 100 != 2 && status != 0)
                        errorStatus = status;
                    // Bytes show that the host is up, even if unpacking or parsing fails
                    // afterwards; the failure is then reported as no catalogue, not as no answer.
                    if (data) {
                        gotBytes = true;
                        answered = true;
                        fetchedUrl = urlText;
                        if (inArchive) {
                            QuellarPtr<DataBufferInterface> member;
                            data = UnzipToDataBuffer(member, data.get(), memberName.get());
                        }
                    }
                    if (data && !(document = ParseDocument(data.get())))
                        LogLine(u"Playlist: Document refused");
                }
                if (document) {
                    UStringPtr good = fetchedUrl;
                    ObjectLock guard(lock());
                    std::swap(lastGoodUrl_, good);
                } else if (!cancelled_) {
                    // A cancelled download says nothing about the host, so it is not reported.
                    ReportHostFailure(health.get(), candidate.get(), !answered);
                }
            }
            if (document && record) {
                record->Clear();
                record->Add(document.get());
                settings->ReplaceRecordContent(cacheKey.c_str(), record.get());
            } else {
                // Without a record the root below is null and the pass fails. Clearing fetchedUrl
                // keeps a host already reported in the loop from being reported again.
                record = nullptr;
                fetchedUrl = nullptr;
                if (created && settings)
                    settings->Remove(cacheKey.c_str());
            }
            LogLine(gotBytes ? u"Playlist: Downloaded" : u"Playlist: Download Failed");
            anyAnswer = anyAnswer || gotBytes;
        }

        const QuellarPtr<XMLTagInterface> root = FirstChildElement(record.get());
        // The checks run in this order: the service's verdict on a fresh reply, the root's name,
        // then at least one child element. An empty "channels" element thus counts as a failure.
        bool failed = !root;
        bool replyFailed = false;
        if (!failed && fetchedUrl)
            failed = replyFailed = OnServiceReply(fetchedUrl.get(), root.get(), host) < 0;
        if (!failed) {
            UStringPtr rootName;
            root->GetName(rootName);
            failed = TextOf(rootName.get()) != u"channels";
        }
        if (!failed) {
            // Comes before ParseCatalog, which copies the timeouts into every child's record.
            ReadTimeouts(*root);
            failed = !FirstChildElement(root.get());
        }
        if (fetchedUrl) {
            // A reply that brought no catalogue (a login wanted, a wrong root) counts against its
            // host as a failed request does.
            loginWanted = loginWanted || replyFailed;
            if (failed)
                ReportHostFailure(health.get(), fetchedUrl.get(), false);
            else if (const auto good = SessionHostOf(fetchedUrl.get()); good && health)
                health->ReportSuccess(*good);
        }
        if (failed)
            break;
        // Read before parsing, because a "balancer" element makes ParseCatalog store a new port.
        const UStringPtr before = ValueText(host, portKey.get());
        ParseCatalog(out, root.get(), defines.get(), false, host, true);
        // The second pass ends here whatever port it names, so two catalogues that name different
        // ports cannot keep the loop going.
        if (!out || pass == 1)
            break;
        const UStringPtr after = ValueText(host, portKey.get());
        const bool portChanged = (before == nullptr) != (after == nullptr)
            || (before && TextOf(before.get()) != TextOf(after.get()));
        if (!portChanged)
            break;
        // The record must go, or with the cache allowed the second pass would take it from the
        // store and not ask the new port.
        if (settings)
            settings->Remove(cacheKey.c_str());
    }

    if (out && health)
        health->ReportCatalogue();
    // A login the service wants is the login's to tell; every other outcome of a download is
    // the status line's.
    if (downloaded && !loginWanted && !cancelled_ && (out || anyAsked))
        PostServiceStatus(host, out ? std::u16string() : DownloadFaultText(anyAnswer, errorStatus));
    // A cached catalogue keeps the lifetime it has; a new one gets the timeout read from its root.
    // A record created here is removed when no catalogue came of it, so a later call does not take
    // it for a cached one.
    if (downloaded && settings) {
        if (out)
            settings->SetTimeout(cacheKey.c_str(), timeouts().catalog);
        else if (createdByUs)
            settings->Remove(cacheKey.c_str());
    }
    ObjectLock guard(lock());
    std::swap(defines_, defines);
    return out;
}

// An HTTP error outranks the other causes: status 503 adds " (HTTP 503)" to the text. Without one,
// anyAnswer separates a reply that could not be used from hosts that sent nothing.
std::u16string ContentLocationTVBase::DownloadFaultText(bool anyAnswer, uint32_t errorStatus)
{
    if (errorStatus != 0)
        return std::u16string(TextOf(Translated("ServiceAnswerError").get())) + u" (HTTP " + DecimalText(errorStatus)
            + u")";
    return std::u16string(TextOf(Translated(anyAnswer ? "CatalogueUnreadable" : "NoServiceHost").get()));
}

void ContentLocationTVBase::PostServiceStatus(LocationHostInterface* host, const std::u16string& text)
{
    const auto factory = Create<MediaEventFactoryInterface>();
    QuellarPtr<MediaEventInterface> event;
    if (host && factory)
        factory->Command(event, kServiceStatusCommand, MakeUString(text).get());
    if (event)
        host->PostEvent(event.get(), nullptr);
}

// Takes a candidate as well as a fetched URL, since CandidateHost cuts off an archive member. The
// down flag tells a host without any answer from one whose answer held no catalogue.
void ContentLocationTVBase::ReportHostFailure(ServiceHostHealth* health, const QuellarUString* url, bool down)
{
    const auto failed = health ? CandidateHost(url) : std::nullopt;
    if (!failed)
        return;
    const int64_t pause = health->ReportFailure(*failed, KernelClockMs(), down);
    LogLine((u"Playlist: Host " + *failed + (down ? u" gave no answer" : u" sent no catalogue") + u", next request in "
        + DecimalText(pause) + u" ms")
            .c_str());
}

// Returns the reply's bytes positioned at the start, or null when refused, failed or cancelled.
// replyStatus is written only when the stream opened and reports a status, so the caller sets it
// beforehand.
QuellarPtr<DataBufferInterface> ContentLocationTVBase::FetchUrl(const QuellarUString* url, bool wholeFile,
    uint32_t* replyStatus)
{
    if (cancelled_)
        return nullptr;
    Log(u"HTTP-Download: ", url);
    const auto http = Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 4);
    if (!http || http->Accepts(url) != 0) {
        Log(u"HTTP-Download: refused: ", url);
        return nullptr;
    }
    const auto files = Create<FileSystemInterface>();
    QuellarPtr<ReadStreamInterface> stream;
    if (!files || !files->Open(stream, url, wholeFile ? HttpFS::kOnlySuccess : HttpFS::kNoWait))
        return nullptr;
    auto buffer = Create<DataBufferInterface>();
    auto* limited = new (std::nothrow) LimitedReadStream(stream, kMaxDocumentBytes);
    if (!buffer || !limited) {
        // No smart pointer holds the stream yet, so it is destroyed by hand.
        if (limited)
            limited->Destroy();
        return nullptr;
    }
    const QuellarPtr<ReadStreamInterface> source(static_cast<ReadStreamInterface*>(limited));
    {
        ObjectLock guard(lock());
        // The last test before the read: a cancel that came before the buffer was published had
        // nothing to cancel.
        if (cancelled_)
            return nullptr;
        readBuffer_ = QueryAs<CancelInterface>(buffer);
    }
    // Runs without the lock, so that CancelLoading can get in while it waits for data.
    const ResultCode read = buffer->ReadAll(source.get());
    QuellarPtr<CancelInterface> done;
    {
        ObjectLock guard(lock());
        std::swap(done, readBuffer_);
    }
    // Asked before the failure test, so the caller learns the status of a reply whose read failed
    // too.
    if (const auto status = replyStatus ? QueryAs<HttpReplyStatusInterface>(stream) : nullptr)
        *replyStatus = status->GetReplyStatus();
    if (read < 0 || cancelled_)
        return nullptr;
    if (const auto seekable = QueryAs<SeekableStreamInterface>(buffer))
        seekable->Seek(0);
    return buffer;
}

} // namespace quellar
