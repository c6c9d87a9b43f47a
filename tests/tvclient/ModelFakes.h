/*
 * Scripted doubles for testing a content model: some calls record their arguments in public
 * fields, some answer from fields the test fills in, and the rest return a fixed value or null.
 * Nothing here acts by itself, so a test builds rows with LoaderRows, wraps them with LoaderEvent
 * and delivers the event. The token in that event can be read from the loader double's tokens map,
 * which ties an answer to the request it belongs to. Loaders are reached through static members
 * that their constructor and destructor maintain, so that state is shared by the whole process. A
 * skin is found by the address of its view tag, so a location's views and the host's skins must
 * refer to the same tag object.
 */
#pragma once

// Stand-ins for what the content model drives: the browser, its loader, the child locations and
// the application's skin builder.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/catalogue/ContentLocationBase.h"
#include "tvclient/service/QuellarTVHost.h"
#include "ui/interfaces/BrowserInterfaces.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quellar::testing {

// A browser that records what the model asks of it.
class FakeBrowser final
    : public ObjectBase
    , public BrowserInterface {
public:
    // Bases are built in the order they are declared, so ObjectBase is complete before the
    // interface base receives ownRefBlock(). Keep ObjectBase first in the list; the other doubles
    // here depend on the same order.
    FakeBrowser()
        : BrowserInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Id 1 and the browser's own id give the same pointer, and any other id gives null. The
        // cast fixes which base the pointer is taken from.
        return id == 1 || id == BrowserInterface::kId ? static_cast<BrowserInterface*>(this) : nullptr;
    }

    int32_t IsServiceListener() override { return 0; }
    ResultCode Reload(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    ResultCode RefreshItem(int32_t index, int32_t recycle) override
    {
        // Repeated refreshes are kept as separate entries, so calling RefreshItem(3, 1) twice
        // leaves two {3, 1} pairs and a test can check count and order.
        refreshed.emplace_back(index, recycle);
        return 0;
    }
    ResultCode GetVisibleRange(int32_t*, int32_t*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    ResultCode SetItems(QuellarSmartArray*) override { return 0; }
    ResultCode SetListener(BrowserListener*) override { return 0; }
    ResultCode Reset(int32_t) override { return 0; }
    ResultCode SetPeer(BrowserInterface*) override { return 0; }
    ResultCode StopScrolling() override { return 0; }
    ResultCode SetTemplate(int32_t kind, ControlInterface* control) override
    {
        // A later control for the same kind replaces the earlier one. A null control still leaves
        // an entry, so check the stored pointer and not just whether the key exists.
        templates[kind] = QuellarPtr<>(control);
        return 0;
    }

    // Row index and recycle flag of each call, oldest first. Nothing here empties the list, so a
    // test that looks at a single step has to clear it or note its size beforehand.
    std::vector<std::pair<int32_t, int32_t>> refreshed;
    std::map<int32_t, QuellarPtr<>> templates;
};

// A loader without threads: it keeps the tokens and the requests it is given. The model makes
// its own, so the last one made is kept where the test finds it.
class FakeThumbLoader final
    : public ObjectBase
    , public BrowserThumbLoaderInterface
    , public ClassInfoView<"QuellarMobileBrowserThumbLoader", BrowserThumbLoaderInterface::kId> {
public:
    FakeThumbLoader()
        : BrowserThumbLoaderInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        // Both statics hold the plain address without a reference, so they don't keep a loader
        // alive; the destructor has to take the address out again.
        last = this;
        made.push_back(this);
    }
    ~FakeThumbLoader() override
    {
        // Only the loader that last points to resets it. With A made and then B, destroying A
        // leaves last at B, while destroying B leaves it null although A is still alive; A is then
        // found only through made.
        if (last == this)
            last = nullptr;
        std::erase(made, this);
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == BrowserThumbLoaderInterface::kId)
            return static_cast<BrowserThumbLoaderInterface*>(this);
        // Ids other than the two above go on to AnswerClassInfo instead of straight to null,
        // because this double also carries a class info view.
        return AnswerClassInfo(id);
    }

    ResultCode SetSink(EventSinkInterface* value) override
    {
        // Kept so that a test can reach it; nothing in this class sends an event, so results
        // arrive only when the test delivers them.
        sink = QuellarPtr<EventSinkInterface>(value);
        return 0;
    }
    ResultCode SetRequestToken(InterfaceView* token, int32_t kind) override
    {
        // A token without a QuellarInt view is stored as 0, which looks the same as a boxed 0.
        // Each call overwrites the earlier value of its kind, so only the latest request can be
        // matched.
        const auto value = QueryAs<QuellarInt>(token);
        tokens[kind] = value ? value->Get() : 0;
        return 0;
    }
    ResultCode SetBrowser(BrowserInterface*) override { return 0; }
    ResultCode SetPriorityLocations(InterfaceView*) override { return 0; }
    ResultCode SetLocations(QuellarSmartArray*) override { return 0; }
    ResultCode SetThumbnailSize(const Size*) override { return 0; }
    ResultCode GetThumbnailSize(Size*) override { return 0; }
    ResultCode StartSublocations(ContentLocationInterface*, InterfaceView*, int32_t) override
    {
        // Only the count changes: no rows are produced and no event follows, even though the call
        // answers 0. The list has to come from the test.
        ++sublocationRequests;
        return 0;
    }
    // Leaves no trace: pictureRequests counts ScheduleLocation and ScheduleNext, not this call.
    ResultCode StartThumbnail(ContentLocationInterface*, int32_t, int32_t) override { return 0; }
    ResultCode ScheduleLocation(ContentLocationInterface* location, int32_t, int32_t) override
    {
        // Counted before the answer is given, so a request answered with 1 (nothing to load) is
        // included.
        ++pictureRequests;
        UStringPtr id;
        // A null location is recorded as an empty id, which keeps one entry per ScheduleLocation
        // call. The entry is a copy of the text, made while id still holds it.
        scheduled.emplace_back(location ? TextOf(location->GetId(id).get()) : u"");
        return pictureAnswer;
    }
    ResultCode ScheduleNext(int32_t, int32_t) override
    {
        // There is no location to note here, so this count runs ahead of scheduled: one
        // ScheduleLocation and two ScheduleNext calls leave pictureRequests at 3 and scheduled
        // with 1 entry.
        ++pictureRequests;
        return pictureAnswer;
    }
    // Independent of the requests: scheduling doesn't raise busy and CancelAll doesn't lower it,
    // so the test changes it by hand to play out a load.
    int32_t IsBusy(int32_t, int32_t) override { return busy; }
    ResultCode Wait(int32_t, int32_t, int32_t) override { return 0; }
    ResultCode CancelAll() override
    {
        // Cancelling is only counted. The tokens, the request counts and the scheduled ids stay as
        // they were, so they can still be checked afterwards.
        ++cancelled;
        return 0;
    }
    QuellarPtr<QuellarSmartArray>& TakeResults(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetFastMode(int32_t) override { return 0; }
    ResultCode SetJobContext(LocationHostInterface* context) override
    {
        host = QuellarPtr<LocationHostInterface>(context);
        return 0;
    }
    ResultCode Close() override { return 0; }
    QuellarPtr<>& GetGeneratorObject(QuellarPtr<>& out) override { return out = nullptr; }

    // Null until a loader is made, and again once the newest one is destroyed, so check it before
    // use when the model may have dropped its loader.
    static inline FakeThumbLoader* last = nullptr;
    // Every loader alive, in the order they were made.
    static inline std::vector<FakeThumbLoader*> made;
    // Latest token value by kind. A missing key means that no token was set for that kind; look it
    // up with find or at, since the index operator would add a 0 entry.
    std::map<int32_t, int32_t> tokens;
    int32_t sublocationRequests = 0;
    // What a picture request answers: 0 started, 1 nothing to load.
    int32_t pictureAnswer = 0;
    int32_t pictureRequests = 0;
    // The id of each location whose pictures were asked for, in order.
    std::vector<std::u16string> scheduled;
    int32_t cancelled = 0;
    // What IsBusy answers.
    int32_t busy = 0;
    QuellarPtr<EventSinkInterface> sink;
    QuellarPtr<LocationHostInterface> host;
};

// A child location whose answers the test sets.
class FakeModelLocation final : public ContentLocationBase {
public:
    // The parameters hide the members of the same name. The fallback reads this->id because the
    // parameter has already been moved from by then, and that works only while id is declared
    // before name. FakeModelLocation(u"a") therefore has both id and name "a".
    explicit FakeModelLocation(std::u16string id, std::u16string name = {}, int32_t kind = 2)
        : id(std::move(id))
        , name(name.empty() ? this->id : std::move(name))
        , kind(kind)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == ContentLocationInterface::kId ? mainView() : nullptr;
    }

    const char16_t* GetTypeName() override { return u"fake"; }
    // An empty playUrl answers null, so a location has no play address until the test or
    // CopyStreamsFrom sets one.
    UStringPtr& GetPlayUrl(UStringPtr& out) override { return out = playUrl.empty() ? nullptr : MakeUString(playUrl); }
    UStringPtr& GetId(UStringPtr& out) override { return out = MakeUString(id); }
    UStringPtr& GetName(UStringPtr& out) override { return out = MakeUString(name); }
    UStringPtr& GetDescription(UStringPtr& out) override { return out = nullptr; }
    UStringPtr& GetCast(UStringPtr& out) override { return out = MakeUString(cast); }
    ResultCode CopyStreamsFrom(ContentLocationInterface* other) override
    {
        UStringPtr otherPlay;
        UStringPtr otherPreview;
        // Goes through the other location's getters, so other must not be null. When it is also a
        // FakeModelLocation, asking for preview stream 0 sets its previewWhich to 0, which matters
        // to a test that checks that field later.
        other->GetPlayUrl(otherPlay);
        other->GetPreviewStreamUrl(otherPreview, 0);
        playUrl = TextOf(otherPlay.get());
        previewStream = TextOf(otherPreview.get());
        return 0;
    }
    int64_t GetPictureStamp() override { return 0; }
    int64_t Reserved13() override { return 0; }
    int32_t GetKind() override { return kind; }
    int32_t GetClickAction(int32_t) override { return clickAction; }
    QuellarPtr<ImageSurfaceInterface>& GetPreviewImage(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override
    {
        // Noted even when preview is null and the answer is empty. GetIcon and GetThumbnail ignore
        // their host, so this field tells only about preview requests.
        previewHost = host;
        return out = preview;
    }
    QuellarPtr<ImageSurfaceInterface>& GetIcon(QuellarPtr<ImageSurfaceInterface>& out, LocationHostInterface*) override
    {
        return out = icon;
    }
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    {
        return out = nullptr;
    }
    ResultCode SetPreviewImage(ImageSurfaceInterface* image, int32_t store) override
    {
        // Goes to keptPreview and not to preview, so storing a picture doesn't change what
        // GetPreviewImage answers; a test can tell what it supplied from what it was handed.
        keptPreview = QuellarPtr<ImageSurfaceInterface>(image);
        keptStore = store;
        return 0;
    }
    QuellarPtr<>& GetGuide(QuellarPtr<>& out) override { return out = guide; }
    QuellarPtr<>& GetGuideDay(QuellarPtr<>& out) override { return out = guideDay; }
    UStringPtr& GetPreviewStreamUrl(UStringPtr& out, int32_t which) override
    {
        previewWhich = which;
        return out = previewStream.empty() ? nullptr : MakeUString(previewStream);
    }
    int32_t GetStateCode(int32_t) override { return stateCode; }
    uint32_t GetCapabilities() override { return capabilities; }
    ResultCode ResetPictures(uint32_t mask) override
    {
        // Only the mask is noted; icon, preview and keptPreview stay set, so later picture
        // requests still get the same answers.
        resets.push_back(mask);
        return 0;
    }
    ResultCode GetLink(LocationLink* out) override
    {
        *out = link;
        return 0;
    }
    ResultCode SetExtraPictures(BankInterface* pictures) override
    {
        // Held until the next call and handed back by GetRowTemplate, which is how the bank
        // reaches the code that builds the row's view.
        extraPictures = QuellarPtr<BankInterface>(pictures);
        return 0;
    }
    QuellarPtr<XMLTagInterface>& GetRowTemplate(QuellarPtr<XMLTagInterface>& out, int32_t which,
        QuellarPtr<BankInterface>* pictures, QuellarPtr<BankInterface>* defines) override
    {
        // Both extra outputs are optional. They are filled before the view is looked up, so a
        // caller gets them even when the answer is null.
        if (pictures)
            *pictures = extraPictures;
        if (defines)
            *defines = nullptr;
        // Uses find because the index operator would add a null view for every number asked about.
        const auto found = views.find(which);
        return out = found == views.end() ? nullptr : found->second;
    }
    UStringPtr& ExpandForNode(UStringPtr& out, QuellarUString* text, uint8_t) override
    {
        // The text is appended unchanged, without escaping, so a test can tell an expanded picture
        // address from a raw one and still recognise the original text in it.
        return out = MakeUString(u"http://pictures/" + std::u16string(TextOf(text)));
    }
    int32_t IsHidden() override { return 0; }
    // Hands out the same check on each call; taking it doesn't clear updateCheck.
    QuellarPtr<>& TakeUpdateCheck(QuellarPtr<>& out) override { return out = updateCheck; }
    QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out, QuellarUString*, uint8_t,
        LocationHostInterface*) override
    {
        // Always null: a location double doesn't list its children, so they have to be supplied as
        // rows, for example by LoaderRows.
        return out = nullptr;
    }
    QuellarPtr<QuellarSmartArray>& FindPath(QuellarPtr<QuellarSmartArray>& out, QuellarUString*,
        LocationHostInterface*) override
    {
        return out = nullptr;
    }

    std::u16string id;
    std::u16string name;
    int32_t kind;
    std::u16string cast;
    std::u16string playUrl;
    std::u16string previewStream;
    // The quality last asked for (0 low, 1 high); the same address answers both.
    int32_t previewWhich = -1;
    int32_t stateCode = 0;
    // Starts as just kWantsPictures. A test that assigns other flags has to include it again if
    // pictures should still be wanted.
    uint32_t capabilities = kWantsPictures;
    int32_t clickAction = 0;
    QuellarPtr<ImageSurfaceInterface> icon;
    QuellarPtr<ImageSurfaceInterface> preview;
    // The picture last handed to SetPreviewImage, and its store flag (-1 before any).
    QuellarPtr<ImageSurfaceInterface> keptPreview;
    int32_t keptStore = -1;
    // The picture host the preview was last asked with; compared, never called.
    LocationHostInterface* previewHost = nullptr;
    QuellarPtr<> guide;
    QuellarPtr<> guideDay;
    LocationLink link;
    // View tags by the number GetRowTemplate is asked for. Use the same tag object as the key in
    // FakeTVHost::skins, or BuildSkin won't find a skin for it.
    std::map<int32_t, QuellarPtr<XMLTagInterface>> views;
    QuellarPtr<BankInterface> extraPictures;
    std::vector<uint32_t> resets;
    QuellarPtr<> updateCheck;
};

// A catalogue check with a fixed answer: null, or an array of that many identifiers.
class FakeUpdateCheck final
    : public ObjectBase
    , public CatalogueUpdateCheckInterface {
public:
    explicit FakeUpdateCheck(int32_t changes)
        : CatalogueUpdateCheckInterface(ownRefBlock())
        , changes_(changes)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == CatalogueUpdateCheckInterface::kId ? static_cast<CatalogueUpdateCheckInterface*>(this)
                                                                   : nullptr;
    }
    QuellarPtr<QuellarSmartArray>& GetChanges(QuellarPtr<QuellarSmartArray>& out) override
    {
        // Cleared first, so the early return below gives null and not whatever the caller's
        // pointer held before.
        out = nullptr;
        // A negative count stands for no answer, which differs from an answer without changes: -1
        // gives null, 0 an empty array and 2 an array of two entries.
        if (changes_ < 0)
            return out;
        out = Create<QuellarSmartArray>();
        // The entries all have the same text, so only their number carries meaning; code that
        // removes duplicates would end up with one.
        for (int32_t i = 0; i < changes_; ++i)
            out->Add(MakeUString(u"child").get());
        return out;
    }

private:
    int32_t changes_;
};

// The application as the model sees it: its "timeFormat" property and its skin builder. A built
// view leaves the image names it uses in the pictures bank, as the skin loader does.
class FakeTVHost final
    : public ObjectBase
    , public QuellarTVHost {
public:
    FakeTVHost()
        : QuellarTVHost(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == QuellarTVHost::kId ? static_cast<QuellarTVHost*>(this) : nullptr;
    }

    int32_t Input(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    ResultCode Initialize(QuellarUString*, QuellarUString*, InterfaceView*, int32_t) override { return 0; }
    ResultCode Start() override { return 0; }
    ResultCode Uninitialize() override { return 0; }
    ResultCode HandleCommandLine(QuellarUString*) override { return 0; }
    ResultCode OnEvent(int32_t, InterfaceView*, intptr_t) override { return 1; }
    // Hands back the caller's rectangle without writing to it, so it keeps the values the caller
    // gave it.
    Rect* GetPageRect(Rect* out) override { return out; }
    int32_t Reserved9() override { return 0; }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    int32_t SetScreenSize(CanvasInterface*, int32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
    int32_t SetScreenRect(CanvasInterface*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        return 0;
    }
    ResultCode PaintScreen(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, Rect*) override { return 0; }
    ResultCode OnRefresh() override { return 0; }
    ResultCode OnGesture(int32_t, int32_t) override { return 0; }
    ResultCode SetHost(ApplicationHostInterface*) override { return 0; }
    ResultCode Reserved17() override { return 0; }

    int32_t GetPropertyInt(QuellarUString* name, int32_t defaultValue) override
    {
        // The name must match exactly. With the field at its initial 0, asking for "timeFormat"
        // with a default of 1 still answers 0, while other names get the caller's default.
        return TextOf(name) == u"timeFormat" ? timeFormat : defaultValue;
    }
    int32_t PropertyToInt(InterfaceView*, int32_t defaultValue) override { return defaultValue; }
    ResultCode SetPropertyInt(QuellarUString*, int32_t, int32_t) override { return 0; }
    UStringPtr& GetPropertyString(UStringPtr& out, QuellarUString*) override { return out = nullptr; }
    ResultCode SetProperty(InterfaceView*, QuellarUString*, InterfaceView*, int32_t) override { return 0; }
    ResultCode SetPropertyString(InterfaceView*, const char16_t*, QuellarUString*, int32_t) override { return 0; }
    int32_t FindLocationIndex(QuellarSmartArray* rows, QuellarUString* id) override
    {
        // A null array or a null id makes the count 0, so the loop is skipped and the answer is
        // -1.
        const int32_t count = rows && id ? rows->Count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            QuellarPtr<> row;
            const auto item = QueryAs<BrowserItemInterface>(rows->GetAt(row, i));
            QuellarPtr<ContentLocationInterface> location;
            UStringPtr rowId;
            // Rows that aren't browser items or have no location are passed over but still count
            // towards the index. Ids are compared by text and the first match wins: for rows "a",
            // "b", "b", looking for "b" gives 1.
            if (item && item->GetLocation(location) && TextOf(location->GetId(rowId).get()) == TextOf(id))
                return i;
        }
        return -1;
    }
    ResultCode SetPlaybackModel(InterfaceView*) override { return 0; }
    ResultCode SwitchScreen(int32_t, int32_t, int32_t) override { return 0; }
    ResultCode GoBack() override { return 0; }
    int32_t FireOnStart() override { return 0; }
    ResultCode SetTitle(QuellarUString*) override { return 0; }
    ResultCode SetRedrawMode(int32_t) override { return 0; }
    ResultCode SetFullscreen(int32_t) override { return 0; }
    ResultCode PostDelayed(InterfaceView*, int32_t) override { return 0; }
    int32_t FindCurrentProgramme(QuellarSmartArray*, int32_t*) override { return -1; }
    QuellarPtr<>& GetPropertyManager(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetSavedLocationObject(QuellarPtr<>& out, QuellarUString*) override { return out = nullptr; }
    UStringPtr& GetSavedLocationURLs(UStringPtr& out) override { return out = nullptr; }
    ResultCode ShowChannelHeader(InterfaceView*, InterfaceView*) override { return 0; }
    ResultCode ShowSavedChannel(InterfaceView*) override { return 0; }
    int32_t HasProperty(QuellarUString*) override { return 0; }
    ResultCode Reserved40() override { return 0; }
    ResultCode SetEnabledProperty(const char16_t*, int32_t) override { return 0; }
    ResultCode InvalidateAll() override { return 0; }
    ResultCode CompressMemory(int32_t) override { return 0; }
    ResultCode UpdateCursor() override { return 0; }
    int32_t GetStartFlag() override { return 0; }
    int32_t IsForeground() override { return 1; }
    int32_t IsCurrentRequest(InterfaceView*, int32_t) override { return 0; }
    QuellarPtr<>& NewRequestToken(QuellarPtr<>& out, int32_t, int32_t) override { return out = nullptr; }
    ResultCode SaveSettings() override { return 0; }
    ResultCode ReloadContent() override { return 0; }
    QuellarPtr<>& GetControlServices(QuellarPtr<>& out) override { return out = nullptr; }
    int32_t ShowMessage(QuellarUString*, QuellarUString*, int32_t, int32_t) override { return 0; }
    ResultCode PlayLocation(ContentLocationInterface*, InterfaceView*, InterfaceView*, int32_t) override { return 0; }
    ResultCode ResetItems(InterfaceView*) override { return 0; }
    QuellarPtr<>& BuildSkin(QuellarPtr<>& out, XMLTagInterface* view, BankInterface* pictures,
        BankInterface*) override
    {
        // Cleared before the lookup so that a view without a registered skin answers null.
        out = nullptr;
        // Matches the tag's address, not its content: a second tag with identical markup is a
        // different view here.
        const auto found = skins.find(view);
        if (found == skins.end())
            return out;
        // Counts only views that have a skin, so a failed lookup doesn't show up in builds.
        ++builds;
        // Names already in the bank keep their picture. With images "a" and "b" and a bank that
        // holds "a", only "b" gets an empty entry.
        for (const std::u16string& image : found->second.images) {
            QuellarPtr<> present;
            // The loader leaves a name it found no picture for as an empty entry.
            if (pictures && !pictures->Get(present, MakeUString(image).get()))
                pictures->Set(MakeUString(image).get(), MakeUString(u"").get());
        }
        // Building the same view again returns the same control, not a fresh one, so changes made
        // to it after the first build are still there.
        return out = found->second.control;
    }
    ResultCode Reserved56() override { return 0; }
    ResultCode Reserved57() override { return 0; }

    // What BuildSkin gives for one view. A null control looks like an unknown view to the caller,
    // but builds still rises and the image names are still added.
    struct Skin {
        QuellarPtr<> control;
        std::vector<std::u16string> images;
    };
    int32_t timeFormat = 0;
    int32_t builds = 0;
    // The keys are plain addresses and don't keep a tag alive, so the test must hold each tag
    // elsewhere for as long as its entry is used.
    std::map<XMLTagInterface*, Skin> skins;
};

// The rows the loader hands over for these children, in order.
inline QuellarPtr<QuellarSmartArray> LoaderRows(std::initializer_list<FakeModelLocation*> children)
{
    // An empty list gives an empty array, not null, and a child listed twice gets two rows.
    auto rows = Create<QuellarSmartArray>();
    for (FakeModelLocation* child : children) {
        auto row = Create<BrowserItemInterface>();
        row->SetLocation(child);
        rows->Add(row.get());
    }
    return rows;
}

// An event the loader posts, carrying `token`: the list (492) or a row's pictures (445, 1135).
inline QuellarPtr<MediaEventInterface> LoaderEvent(InterfaceId id, InterfaceView* payload, int32_t token)
{
    const auto factory = Create<MediaEventFactoryInterface>();
    QuellarPtr<MediaEventInterface> event;
    // The id picks the factory method. Any id other than 492 and 445, not just 1135, ends up as
    // the flagged event, so a mistyped id isn't noticed here.
    if (id == 492)
        factory->FilesListed(event, payload);
    else if (id == 445)
        factory->SublocationsLoaded(event, payload);
    else
        factory->SublocationsLoadedFlagged(event, payload);
    // Boxed as a QuellarInt, the same type that FakeThumbLoader::SetRequestToken reads. Passing a
    // value from its tokens map gives an event for the latest request of that kind; another number
    // can play a late answer to an earlier one.
    auto boxed = Create<QuellarInt>();
    boxed->Set(token);
    QuellarPtr<MediaEventInterface> withToken;
    // The factory methods take only the payload, so the token is added in a second step and the
    // caller gets the clone that carries it.
    return event->CloneWithParam(withToken, boxed.get());
}

} // namespace quellar::testing
