/*
 * Turns a catalogue's XML tree into the list of child locations. ParseCatalog walks the root's
 * children twice: the first walk collects the location's own texts and hands user, location and
 * task values to the host; the second reads defines, streams, skins and items in document order,
 * so a define must stand before the elements whose templates use it. Each item fills a
 * CatalogueNodeRecord, from which NewChild makes the location. The snapshot of the defines and the
 * kept lists change under the object's lock, while the walks themselves run without it.
 */
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tvclient/catalogue/CatalogueInfoText.h"
#include "tvclient/catalogue/CatalogueTemplate.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "tvclient/service/XmlChildren.h"

#include <string>

namespace quellar {

namespace {

using namespace std::string_view_literals;

std::u16string Decimal(int64_t value)
{
    UStringPtr text;
    UString::FromInt64(text, value);
    return std::u16string(TextOf(text.get()));
}

bool StartsWithAny(std::u16string_view text, std::initializer_list<std::u16string_view> prefixes)
{
    for (const std::u16string_view prefix : prefixes) {
        if (text.starts_with(prefix))
            return true;
    }
    return false;
}

UStringPtr NameOf(XMLTagInterface& element)
{
    UStringPtr name;
    element.GetName(name);
    return name;
}

UStringPtr TextIn(XMLTagInterface& element)
{
    UStringPtr text;
    element.GetText(text);
    return text;
}

UStringPtr Attribute(XMLTagInterface& element, const char16_t* name)
{
    return UStringPtr(element.GetAttribute(name, -1));
}

// A signed decimal attribute; `absent` when missing or not a number that fits.
int64_t IntAttribute(XMLTagInterface& element, const char16_t* name, int64_t absent)
{
    const auto value = ParseDecimal(TextOf(element.GetAttribute(name, -1)));
    return value ? *value : absent;
}

// A number beyond 32 bits counts as missing instead of being cut: "3000000000" gives absent.
int32_t Int32Attribute(XMLTagInterface& element, const char16_t* name, int32_t absent)
{
    const int64_t value = IntAttribute(element, name, absent);
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : absent;
}

bool BoolAttribute(XMLTagInterface& element, const char16_t* name, bool absent)
{
    return GetBoolAttribute(&element, name, absent ? 1 : 0) != 0;
}

// A preview stream is played through the seek stream: "xttpo://" becomes "xttpt://".
UStringPtr PreviewStream(UStringPtr url)
{
    const std::u16string_view text = TextOf(url.get());
    if (!text.starts_with(u"xttpo://"))
        return url;
    return MakeUString(std::u16string(u"xttpt://") + std::u16string(text.substr(8)));
}

// The streams of a node as its "url" elements name them.
struct NodeStreams {
    UStringPtr play;
    UStringPtr preview;
    UStringPtr hqPreview;

    // The "comment" attribute sorts the URL into a preview, an hq-preview or a play stream. A
    // template that expands to nothing adds no stream, so an earlier one stays.
    void Add(XMLTagInterface& url, BankInterface* defines, const QuellarUString* id)
    {
        UStringPtr expanded;
        const UStringPtr text = TextIn(url);
        ExpandTemplate(expanded, defines, text.get(), id, true);
        if (!expanded)
            return;
        const std::u16string_view comment = TextOf(url.GetAttribute(u"comment", -1));
        if (comment == u"preview") {
            preview = PreviewStream(expanded);
            // The plain preview stands in for a high-quality one until an "hq-preview" element
            // brings it; one that came earlier is kept.
            if (!hqPreview)
                hqPreview = preview;
        } else if (comment == u"hq-preview") {
            hqPreview = PreviewStream(expanded);
        } else {
            AddPlayUrl(std::move(expanded));
        }
    }

    // The first play URL stays unless a later one is of a better kind.
    void AddPlayUrl(UStringPtr url)
    {
        const std::u16string_view next = TextOf(url.get());
        if (!StartsWithAny(next, { u"xttpt://", u"xttpo://", u"iphone://", u"iphonevod://" }))
            return;
        const std::u16string_view old = TextOf(play.get());
        const bool replaces = !play
            || (next.starts_with(u"iphonevod://") && !StartsWithAny(old, { u"iphoneo://", u"iphonet://", u"iphonevod://" }))
            || (next.starts_with(u"iphone://") && !StartsWithAny(old, { u"iphone://", u"iphonet://", u"iphoneo://" }))
            || (next.starts_with(u"xttpo://")
                && !StartsWithAny(old, { u"xttpo://", u"iphone://", u"iphoneo://", u"iphonet://", u"iphonevod://" }));
        if (replaces)
            play = std::move(url);
    }
};

// A missing or unknown word gives 0. A "buttons" element therefore has to name each click it
// wants, because the default of 2 in CatalogueButtons holds only while no such element is read.
int32_t ClickAction(XMLTagInterface& buttons, const char16_t* name)
{
    const std::u16string_view value = TextOf(buttons.GetAttribute(name, -1));
    return value == u"enter" ? 1 : value == u"play" ? 2 : value == u"action" ? 3 : 0;
}

// What a "descriptor" says of a node's display.
struct Descriptor {
    LocationViewItems viewItems;
    CatalogueButtons buttons;
    // Set by a "buttons" element named "open"; a hidden node is parsed but gets no location.
    bool hide = false;

    void Read(XMLTagInterface& descriptor)
    {
        viewItems.minWidth = Int32Attribute(descriptor, u"minWidth", 0);
        // One bit for each attribute. With none given the value is 1 | 2 = 3; alignGroup false and
        // alignSeparator true give 2 | 4 = 6.
        viewItems.alignFlags = (BoolAttribute(descriptor, u"alignGroup", true) ? 1u : 0u)
            | (BoolAttribute(descriptor, u"alignArrange", true) ? 2u : 0u)
            | (BoolAttribute(descriptor, u"alignSeparator", false) ? 4u : 0u);
        ForEachChildNamed(descriptor, u"buttons", [&](XMLTagInterface& element) {
            const UStringPtr name = Attribute(element, u"name");
            const bool open = TextOf(name.get()) == u"open";
            // An unnamed element counts, and so does one named "open"; the others are passed over.
            // Each one that counts overwrites the buttons before it, so the last decides.
            // Returning true goes on to the next element.
            if (name && !open)
                return true;
            buttons.flags = (BoolAttribute(element, u"children", false) ? CatalogueButtons::kChildren : 0)
                | (BoolAttribute(element, u"lock", true) ? CatalogueButtons::kLock : 0)
                | (BoolAttribute(element, u"play", false) ? CatalogueButtons::kPlay : 0)
                | (BoolAttribute(element, u"info", false) ? CatalogueButtons::kInfo : 0);
            buttons.clickPlay = ClickAction(element, u"cPlay");
            buttons.clickInfo = ClickAction(element, u"cInfo");
            buttons.clickItem = ClickAction(element, u"cItem");
            if (open)
                hide = BoolAttribute(element, u"hide", false);
            return true;
        });
    }
};

} // namespace

// Fills out with a new list: children in document order, then the location's own node if it wants
// one. keepAsChildren stores the list so that GetSublocations serves it without a download;
// keepAsPrevious stores it as the base for the next merge. The list stays empty for a null root
// and while an update is required.
QuellarPtr<QuellarSmartArray>& ContentLocationTVBase::ParseCatalog(QuellarPtr<QuellarSmartArray>& out,
    XMLTagInterface* root, BankInterface* defines, bool keepAsChildren, LocationHostInterface* host,
    bool keepAsPrevious)
{
    out = Create<QuellarSmartArray>();
    if (!out || !root)
        return out;
    {
        ObjectLock guard(lock());
        if (updateRequired_)
            return out;
    }
    const UStringPtr rootId = Attribute(*root, u"id");
    QuellarPtr<XMLTagInterface> oldHeader;
    QuellarPtr<XMLTagInterface> oldSeparator;
    QuellarPtr<XMLTagInterface> oldItem;
    QuellarPtr<BankInterface> oldSnapshot;
    {
        // The old templates are moved into locals, so a catalogue without skins does not keep
        // those of the one before, and they are released after the lock is given up.
        ObjectLock guard(lock());
        std::swap(oldHeader, headerTemplate_);
        std::swap(oldSeparator, separatorTemplate_);
        std::swap(oldItem, itemTemplate_);
        std::swap(oldSnapshot, definesSnapshot_);
    }

    // First pass: the location's own texts and the values handed to the content model.
    QuellarPtr<XMLTagInterface> locationElement;
    QuellarPtr<XMLTagInterface> userElement;
    auto tasks = Create<QuellarSmartArray>();
    UStringPtr rootCast;
    UStringPtr rootPreview;
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    // Both walks share this. The name is a view into a temporary that lives until the callback
    // returns, so a callback must copy what it keeps.
    const auto forEachChild = [&](auto each) {
        if (!root->EnumerateChildTags(children))
            return;
        children->Reset();
        while (children->MoveNext()) {
            InterfaceView* current = nullptr;
            if (const auto child = QueryAs<XMLTagInterface>(children->Current(current)))
                each(*child, TextOf(NameOf(*child).get()));
        }
    };
    forEachChild([&](XMLTagInterface& child, std::u16string_view name) {
        if (name == u"location") {
            locationElement = QuellarPtr<XMLTagInterface>(&child);
        } else if (name == u"user") {
            userElement = QuellarPtr<XMLTagInterface>(&child);
        } else if (name == u"task") {
            // A task gets the user and location elements that stand before it in the document;
            // ones that follow are not added. This changes the tree that was passed in.
            if (userElement)
                child.Add(userElement.get());
            if (locationElement)
                child.Add(locationElement.get());
            if (tasks)
                tasks->Add(&child);
        } else if (name == u"name") {
            UStringPtr text = TextIn(child);
            ObjectLock guard(lock());
            std::swap(name_, text);
        } else if (name == u"cast") {
            rootCast = TextIn(child);
        } else if (name == u"preview" && !rootPreview) {
            rootPreview = TextIn(child);
        }
    });
    // An element missing from the catalogue leaves the host's earlier values alone.
    if (host) {
        const auto setText = [&](const char16_t* key, const UStringPtr& value) {
            host->SetTextValue(MakeUString(key).get(), value.get());
        };
        if (locationElement) {
            setText(u"location-info", Attribute(*locationElement, u"info"));
            setText(u"location-textinfo", GetInfoText(locationElement.get()));
        }
        if (userElement) {
            setText(u"user-region", Attribute(*userElement, u"region"));
            setText(u"user-textinfo", GetInfoText(userElement.get()));
        }
        if (tasks && tasks->Count() > 0)
            host->SetValue(MakeUString(u"user-task").get(), tasks.get());
    }

    // Second pass: defines, the location's display and its items, in document order.
    UStringPtr locationFullId = fullId_ ? fullId_ : MakeUString(GetTypeName());
    const UStringPtr portKey = PortKey();
    NodeStreams rootStreams;
    Descriptor rootDescriptor;
    bool virtualNode = false;
    QuellarPtr<XMLTagInterface> rootView;
    int32_t views = 0;
    // The values every child starts with. DownloadPlaylist has called ReadTimeouts by now, so a
    // new catalogue's timeouts already apply to its children.
    CatalogueNodeRecord inherited;
    {
        ObjectLock guard(lock());
        inherited.timeouts = timeouts_;
        inherited.lastGoodUrl = lastGoodUrl_;
        inherited.pictureSizes = pictureSizes_;
    }
    // The snapshot is taken at the first skin and not renewed, so it holds the defines read up to
    // that point and none that follow.
    const auto takeSkin = [&] {
        ++views;
        ObjectLock guard(lock());
        if (!definesSnapshot_ && defines) {
            QuellarPtr<> copy;
            defines->Clone(copy, 0);
            definesSnapshot_ = QueryAs<BankInterface>(copy);
        }
    };
    // A define without a value is ignored, which leaves an earlier one under that key.
    const auto define = [&](std::u16string_view key, const UStringPtr& value) {
        if (defines && value)
            defines->Set(MakeUString(key).get(), value.get());
    };
    const auto makeChild = [&](const CatalogueNodeRecord& record) {
        QuellarPtr<ContentLocationInterface> child;
        if (NewChild(child, &record))
            out->Add(child.get());
    };

    forEachChild([&](XMLTagInterface& child, std::u16string_view name) {
        if (name == u"define") {
            define(TextOf(child.GetAttribute(u"name", -1)), Attribute(child, u"value"));
        } else if (name == u"url") {
            rootStreams.Add(child, defines, rootId.get());
        } else if (name == u"descriptor") {
            virtualNode = BoolAttribute(child, u"virtualNode", false);
            rootDescriptor.Read(child);
            ForEachChildNamed(child, u"skin", [&](XMLTagInterface& skin) {
                const std::u16string_view which = TextOf(skin.GetAttribute(u"name", -1));
                // -1 marks a name without a row. "view" has no row either: it is kept for the
                // location's own node and still counts as a skin for the snapshot.
                const int32_t row = which == u"header" ? 0 : which == u"separator" ? 2 : which == u"item" ? 3 : -1;
                if (row >= 0)
                    SetRowTemplate(row, &skin);
                else if (which == u"view")
                    rootView = QuellarPtr<XMLTagInterface>(&skin);
                if (row >= 0 || which == u"view")
                    takeSkin();
                return true;
            });
        } else if (name == u"balancer") {
            // The stored text is compared as a number, and a missing or unreadable one counts as
            // 0. With "80" stored and port 8080 named, "8080" is written, which DownloadPlaylist
            // notices and answers with a second download. An equal port is not written.
            const auto port = ParseDecimal(TextOf(child.GetAttribute(u"port", -1)));
            if (!port || !host)
                return;
            QuellarPtr<> current;
            host->GetValue(current, portKey.get());
            const int64_t configured = ParseDecimal(TextOf(QueryAs<QuellarUString>(current).get())).value_or(0);
            if (*port != configured) {
                UStringPtr text;
                UString::FromInt64(text, *port);
                host->SetTextValue(portKey.get(), text.get());
            }
        } else if (name == u"all_logos" || name == u"all_previews" || name == u"all_shedules") {
            // An "all_logos" element of width 60 defines "all_logos_60", the key that the default
            // logo template names. The text is stored as written, without expanding it.
            std::u16string key(name);
            if (const QuellarUString* width = child.GetAttribute(u"width", -1))
                key += u'_' + std::u16string(TextOf(width));
            define(key, TextIn(child));
        } else if (name == u"folder" || name == u"podcast" || name == u"channel") {
            const int32_t kind = name == u"channel" ? CatalogueNodeRecord::kChannel
                : name == u"podcast"               ? CatalogueNodeRecord::kPodcast
                                                   : CatalogueNodeRecord::kFolder;
            CatalogueNodeRecord record = inherited;
            record.kind = kind;
            record.id = Attribute(child, u"id");
            record.childCount = Int32Attribute(child, u"childs", 0);
            NodeStreams streams;
            Descriptor descriptor;
            UStringPtr logo;
            UStringPtr preview;
            bool highPreview = false;
            QuellarPtr<TVProgramDayInterface> day;
            QuellarPtr<BidirectionalEnumeratorInterface> parts;
            if (child.EnumerateChildTags(parts)) {
                while (parts->MoveNext()) {
                    InterfaceView* current = nullptr;
                    const auto part = QueryAs<XMLTagInterface>(parts->Current(current));
                    if (!part)
                        continue;
                    const UStringPtr partName = NameOf(*part);
                    const std::u16string_view what = TextOf(partName.get());
                    if (what == u"name") {
                        record.name = TextIn(*part);
                    } else if (what == u"link") {
                        record.link = { Attribute(*part, u"tid"), Attribute(*part, u"aid"), Attribute(*part, u"type"),
                            Attribute(*part, u"attr"), Int32Attribute(*part, u"order", 0) };
                    } else if (what == u"url") {
                        streams.Add(*part, defines, record.id.get());
                    } else if (what == u"guide") {
                        ExpandTemplate(record.guideUrl, defines, TextIn(*part).get(), record.id.get(), true);
                    } else if (what == u"cast") {
                        record.cast = TextIn(*part);
                    } else if (what == u"logo") {
                        logo = TextIn(*part);
                    } else if (what == u"tvprogram") {
                        // An entry needs both times. The day is made with the first entry that has
                        // them, so an item without programme entries keeps a null guideDay.
                        const auto start = ParseDecimal(TextOf(part->GetAttribute(u"start", -1)));
                        const auto finish = ParseDecimal(TextOf(part->GetAttribute(u"finish", -1)));
                        if (!start || !finish)
                            continue;
                        if (!day)
                            day = Create<TVProgramDayInterface>();
                        if (day)
                            day->AddEntry(*start, *finish, part->GetAttribute(u"title", -1));
                    } else if (what == u"preview") {
                        // The first plain preview is kept and a high one replaces it: plain P1,
                        // high H, plain P2 ends with H. The flags come from the same element;
                        // where it lacks one, the value before it stays.
                        const bool high = BoolAttribute(*part, u"high", false);
                        if (!high && preview)
                            continue;
                        highPreview = highPreview || high;
                        preview = TextIn(*part);
                        record.live = BoolAttribute(*part, u"live", record.live);
                        record.autoPreview = BoolAttribute(*part, u"auto", record.autoPreview);
                        record.decorator = BoolAttribute(*part, u"decorator", record.decorator);
                    } else if (what == u"descriptor") {
                        descriptor.Read(*part);
                        ForEachChildNamed(*part, u"skin", [&](XMLTagInterface& skin) {
                            if (TextOf(skin.GetAttribute(u"name", -1)) != u"view")
                                return true;
                            record.viewSkin = QuellarPtr<XMLTagInterface>(&skin);
                            takeSkin();
                            return true;
                        });
                    }
                }
            }
            // Name and id stand in for each other, and an item with neither is dropped. This comes
            // before the full id and the picture URLs, which need the id.
            if (!record.id)
                record.id = record.name;
            if (!record.name)
                record.name = record.id;
            if (!record.name)
                return;
            // Used when the item names no picture itself; they refer to the defines made from
            // "all_logos" of width 60 and "all_previews" of width 160.
            const UStringPtr defaultLogo = MakeUString(u"$all_logos_60$");
            const UStringPtr defaultPreview = MakeUString(u"$all_previews_160$");
            ExpandTemplate(record.logoUrl, defines, logo ? logo.get() : defaultLogo.get(), record.id.get(), true);
            ExpandTemplate(record.previewUrl, defines, preview ? preview.get() : defaultPreview.get(), record.id.get(), true);
            record.playUrl = streams.play;
            // Preview streams and a guide belong to channels; for folders and podcasts the guide
            // URL read above is cleared again.
            if (kind == CatalogueNodeRecord::kChannel) {
                record.previewStreamUrl = streams.preview;
                record.hqPreviewStreamUrl = streams.hqPreview;
            } else {
                record.guideUrl = nullptr;
            }
            // A location "TV" with an item "news" gives "TV\news".
            record.fullId = MakeUString(std::u16string(TextOf(locationFullId.get())) + u'\\'
                + std::u16string(TextOf(record.id.get())));
            record.buttons = descriptor.buttons;
            record.viewItems = descriptor.viewItems;
            if (day) {
                day->Pack();
                record.guideDay = day;
            }
            if (!descriptor.hide)
                makeChild(record);
        }
    });

    // The own node needs virtualNode on the root's descriptor and no hide from its "open" buttons.
    // It comes last in the list, after the items.
    const bool madeOwnNode = virtualNode && !rootDescriptor.hide;
    if (madeOwnNode) {
        CatalogueNodeRecord record = inherited;
        record.fullId = MakeUString(std::u16string(TextOf(locationFullId.get())) + u'\\'
            + std::u16string(TextOf(rootId.get())));
        record.id = rootId;
        record.playUrl = rootStreams.play;
        record.previewStreamUrl = rootStreams.preview;
        record.hqPreviewStreamUrl = rootStreams.hqPreview;
        GetName(record.name);
        record.previewUrl = rootPreview;
        record.cast = rootCast;
        record.viewSkin = rootView;
        record.buttons = rootDescriptor.buttons;
        record.viewItems = rootDescriptor.viewItems;
        record.kind = CatalogueNodeRecord::kPodcast;
        makeChild(record);
    }
    // For 12 items and an own node this starts "XMLLoaded: 13 (1)", because the count includes
    // that node.
    const std::u16string line = u"XMLLoaded: " + Decimal(out->Count()) + u" (" + (madeOwnNode ? u"1" : u"0")
        + u") views: " + Decimal(views);
    LogLine(line.c_str());

    // The members swap with these locals, so the lists they held are released after unlocking.
    // Both members may point to the same array as out.
    QuellarPtr<QuellarSmartArray> keptChildren = keepAsChildren ? out : nullptr;
    QuellarPtr<QuellarSmartArray> keptPrevious = keepAsPrevious ? out : nullptr;
    {
        ObjectLock guard(lock());
        if (keepAsChildren)
            std::swap(children_, keptChildren);
        if (keepAsPrevious)
            std::swap(previousChildren_, keptPrevious);
    }
    return out;
}

} // namespace quellar
