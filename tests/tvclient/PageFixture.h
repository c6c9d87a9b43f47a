#pragma once

// The application with its real content model over a loader that runs nothing, a skin whose main
// panel holds a browser control that records what the pages ask of it, and a preview manager that
// records the previews it is asked for.

#include "kernel/control/PanelInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "media/events/MediaEventInterfaces.h"
#include "mediaproc/preview/PreviewInterfaces.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestModule.h"
#include "tests/tvclient/AppFixture.h"
#include "tests/tvclient/ModelFakes.h"
#include "ui/controls/MobileGlyphPosition.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace quellar::testing {

// A browser control: the rows it is given, the rows it made again, its selection and its listener.
class FakeBrowserControl final
    : public MobileGlyphPosition
    , public BrowserInterface
    , public ListSelectionInterface {
public:
    FakeBrowserControl()
        : BrowserInterface(ownRefBlock())
        , ListSelectionInterface(ownRefBlock())
    {
    }
    ~FakeBrowserControl() override { copies -= copy_ ? 1 : 0; }

    void Destroy() override { MobileGlyphPosition::Destroy(); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == BrowserInterface::kId)
            return static_cast<BrowserInterface*>(this);
        if (id == ListSelectionInterface::kId)
            return static_cast<ListSelectionInterface*>(this);
        return MobileGlyphPosition::QueryInterface(id);
    }
    // A copy keeps the name and the rectangle and starts without rows, listener or calls.
    FakeBrowserControl(const FakeBrowserControl& source)
        : MobileGlyphPosition(source)
        , BrowserInterface(ownRefBlock())
        , ListSelectionInterface(ownRefBlock())
        , copy_(true)
    {
        ++copies;
    }

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        auto* copy = new (std::nothrow) FakeBrowserControl(*this);
        return out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    }
    const char16_t* GetTag() override { return u"browser"; }

    int32_t IsServiceListener() override { return 0; }
    ResultCode Reload(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    ResultCode RefreshItem(int32_t index, int32_t) override
    {
        refreshed.push_back(index);
        Show(index);
        return 0;
    }
    ResultCode GetVisibleRange(int32_t*, int32_t*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override { return out = items; }
    ResultCode SetItems(QuellarSmartArray* rows) override
    {
        items = QuellarPtr<QuellarSmartArray>(rows);
        return 0;
    }
    ResultCode SetListener(BrowserListener* value) override
    {
        listener = value;
        return 0;
    }
    // The loader's notice 2 has a real list lay out its rows, which listen to the context's
    // notifications until the list is detached: the context's services then hold the list, as it
    // holds them.
    void Notify(int32_t code) override
    {
        if (code == kLayoutNotice)
            SubscribeNotify(kRowNotification, true);
    }
    ResultCode SetHost(ControlHostInterface* host) override
    {
        if (!host)
            SubscribeNotify(kRowNotification, false);
        return MobileGlyphPosition::SetHost(host);
    }
    ResultCode Reset(int32_t) override
    {
        ++resets;
        for (int32_t i = 0; i < RowCount(); ++i)
            Show(i);
        return 0;
    }
    ResultCode SetPeer(BrowserInterface*) override { return 0; }
    ResultCode StopScrolling() override { return 0; }
    ResultCode SetTemplate(int32_t, ControlInterface*) override { return 0; }

    ResultCode SetPreloadMargin(int32_t value) override
    {
        margin = value;
        return 0;
    }
    int32_t GetCurrentIndex() override { return current; }
    ResultCode SetCurrentIndex(int32_t index, int32_t, int32_t, int32_t) override
    {
        current = index;
        ++selections;
        return 0;
    }
    ResultCode SelectPrevious() override { return 0; }
    ResultCode SelectNext() override { return 0; }
    ResultCode IssueListCommand() override { return 0; }
    ResultCode ClickCurrentInfo() override { return 0; }
    ResultCode PressCurrent(int32_t) override { return 0; }
    ResultCode ReleaseCurrent() override { return 0; }
    int32_t PrepareTransition(int32_t, int32_t) override { return 0; }
    int32_t StartTransition(int32_t) override { return 0; }

    int32_t RowCount() const { return items ? items->Count() : -1; }

    static constexpr int32_t kLayoutNotice = 2;
    // The release notification, which a real list's rows listen to.
    static constexpr int32_t kRowNotification = 256;
    // How many copies (the pages' clones) exist.
    static inline std::atomic<int32_t> copies{0};

    // A real browser binds a row's picture when it makes the row: on a reset and on a refresh.
    void Show(int32_t index)
    {
        QuellarPtr<> row;
        QuellarPtr<ImageSurfaceInterface> picture;
        if (const auto item = QueryAs<BrowserItemInterface>(items ? items->GetAt(row, index) : row))
            item->GetThumbnail(picture);
        shown[index] = picture ? std::to_string(picture->GetWidth()) + "x" + std::to_string(picture->GetHeight())
                               : "<none>";
    }

    QuellarPtr<QuellarSmartArray> items;
    // Weak: the page clears it at deactivation.
    BrowserListener* listener = nullptr;
    std::vector<int32_t> refreshed;
    // The picture each row shows, by index.
    std::map<int32_t, std::string> shown;
    int32_t resets = 0;
    int32_t margin = 0;
    int32_t current = -1;
    int32_t selections = 0;

private:
    const bool copy_ = false;
};

// The preview intervals the pages set, in order.
inline std::vector<int32_t>& PreviewIntervals()
{
    static std::vector<int32_t> intervals;
    return intervals;
}

// What the previews were asked to do, in order: "Start <url> <property>", "Halt", "Stop", "Remove".
inline std::vector<std::u16string>& PreviewCalls()
{
    static std::vector<std::u16string> calls;
    return calls;
}

class FakePreviewItem final
    : public ObjectBase
    , public MobilePreviewItemInterface {
public:
    FakePreviewItem()
        : MobilePreviewItemInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MobilePreviewItemInterface::kId ? this : nullptr;
    }
    ResultCode SetGate(PreviewGateInterface*) override { return 0; }
    ResultCode Start(const QuellarUString* url, uint8_t, QuellarUString* property, PropertyHostInterface*) override
    {
        PreviewCalls().push_back(u"Start " + std::u16string(TextOf(url)) + u" " + std::u16string(TextOf(property)));
        open = true;
        return 0;
    }
    ResultCode Stop() override
    {
        PreviewCalls().push_back(u"Stop");
        open = false;
        return 0;
    }
    ResultCode Halt() override
    {
        PreviewCalls().push_back(u"Halt");
        return 0;
    }
    int32_t IsOpen() override { return open ? 1 : 0; }

    bool open = false;
};

class FakePreviewManager final
    : public ObjectBase
    , public MobilePreviewManagerInterface
    , public ClassInfoView<"MobilePreviewManager", MobilePreviewManagerInterface::kId> {
public:
    FakePreviewManager()
        : MobilePreviewManagerInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MobilePreviewManagerInterface::kId || id == EventSinkInterface::kId)
            return static_cast<MobilePreviewManagerInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode HandleEvent(InterfaceView*) override { return kNotHandled; }
    ResultCode SetEventTarget(EventSinkInterface*) override { return 0; }
    ResultCode SetInterval(int32_t milliseconds) override
    {
        PreviewIntervals().push_back(milliseconds);
        return 0;
    }
    QuellarPtr<MobilePreviewItemInterface>& CreateItem(QuellarPtr<MobilePreviewItemInterface>& out) override
    {
        return out = QuellarPtr<MobilePreviewItemInterface>(new FakePreviewItem);
    }
    ResultCode RemoveItem(MobilePreviewItemInterface*) override
    {
        PreviewCalls().push_back(u"Remove");
        return 0;
    }
};

// Stands in for a page the tests do not drive, to learn the skin's main control.
class MainControlProbe final : public TVPageViewBase {
public:
    MainControlProbe()
        : TVPageViewBase(u"probe")
    {
    }
    ResultCode Init(MobileSkinInterface*, ControlInterface* mainControl) override
    {
        main = QuellarPtr<ControlInterface>(mainControl);
        return 0;
    }
    // The content model the application gave the page.
    InterfaceView* model() const { return model_.get(); }

    QuellarPtr<ControlInterface> main;
};

class PageFixture : public AppFixture {
protected:
    void SetUp() override
    {
        if (!realLoader_) {
            auto module = QuellarPtr<TestModule>(new TestModule);
            module->Add(BrowserThumbLoaderInterface::kId, &MakeObject<FakeThumbLoader>);
            extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
        }
        AppFixture::SetUp();
        PreviewCalls().clear();
        PreviewIntervals().clear();
    }
    void BeforeInitialize(ClassRegistry& registry) override
    {
        AppFixture::BeforeInitialize(registry);
        registry.Replace(MobilePreviewManagerInterface::kId, 0, &MakeObject<FakePreviewManager>);
    }
    // False leaves the start click to the first reply the pages get.
    bool pastStartClick = true;

    void TearDown() override
    {
        StopApp();
        browser = {};
        probe = nullptr;
        AppFixture::TearDown();
    }

    // Starts the application on `skin`, with the probe standing for the playback page, a page that
    // does nothing on `startScreen` and the skin's one-time start click behind it.
    void StartPages(std::string_view skin)
    {
        WriteAppFile("skin/skin.xml", skin);
        ASSERT_EQ(Start(), 0);
        // The tests show their pages themselves: the page the application starts on does nothing.
        SetText(u"currentPageSaved", startScreen == TVScreen::Matrix ? u"matrix" : u"main");
        app->SetPageView(startScreen, QuellarPtr<MainControlProbe>(new MainControlProbe).get());
        probe = QuellarPtr<MainControlProbe>(new MainControlProbe);
        app->SetPageView(TVScreen::Playback, probe.get());
        DeliverSkinLoaded();
        ASSERT_TRUE(probe->main);
        // The skin's one-time start click comes with the first reply of a run; most tests are past it.
        if (pastStartClick)
            app->FireOnStart();
        if (realLoader_)
            return;
        // The catalogue's model makes its loader first.
        ASSERT_FALSE(FakeThumbLoader::made.empty());
        loader = FakeThumbLoader::made.front();
    }

    // Starts the application and puts the browser control `name` into its main panel.
    void StartWithBrowser(const char16_t* name)
    {
        StartPages(kSkin);
        if (::testing::Test::HasFatalFailure())
            return;
        browser = MakeControl<FakeBrowserControl>();
        browser->SetName(MakeUString(name).get());
        const Rect rect{0, 100, 480, 400};
        browser->controlView()->SetRect(&rect, 0);
        QueryAs<ChildListInterface>(probe->main)->AddChild(browser.view(), 0, 0, 1, nullptr);
    }

    // A reply of the loader to the page's last request, with the current token of that kind.
    void Reply(InterfaceId id, InterfaceView* payload) { Reply(id, payload, loader->tokens[id == 492 ? 1 : 0]); }
    void Reply(InterfaceId id, InterfaceView* payload, int32_t token)
    {
        app->HandleEvent(LoaderEvent(id, payload, token).get());
    }

    static QuellarPtr<FakeModelLocation> Channel(std::u16string id)
    {
        auto channel = QuellarPtr<FakeModelLocation>(new FakeModelLocation(std::move(id)));
        channel->playUrl = u"http://127.0.0.1:1/" + channel->id;
        channel->clickAction = 2;
        return channel;
    }

    void SetText(const char16_t* name, std::u16string_view value)
    {
        app->SetPropertyString(nullptr, name, MakeUString(value).get(), 1);
    }

    // The models load through the loader of the class table instead of a fake.
    bool realLoader_ = false;
    // The screen the application starts on: Main or Matrix.
    int32_t startScreen = TVScreen::Main;
    HeldControl<FakeBrowserControl> browser;
    // Stands for the playback page.
    QuellarPtr<MainControlProbe> probe;
    FakeThumbLoader* loader = nullptr;
};

} // namespace quellar::testing
