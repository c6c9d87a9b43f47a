#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "kernel/value/BoxedValues.h"
#include "tvclient/pages/BrowserPageSteps.h"
#include "tvclient/pages/OffscreenLists.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <array>

namespace quellar {

// The "main" page, the start page: a strip of channel logos over every row of the content model,
// the current channel with its live preview, and below it the current channel's programme guide:
// its days and the programmes of the chosen day under a date caption. When the current row links
// to a catalogue the video-on-demand page takes the guide's place inside this page.
//
// Guide work waits until the user pauses: a selection move asks for the guide 200 ms later, a
// chosen day for its programmes 100 ms later, both postponed while the pointer moves; delayed
// events carry page tokens so that only the latest request acts. A day's programme list (one row
// control per programme) is built off-screen on the thread "browser-program-loader" from a clone
// of the skin's list and swapped into the skin on the user-interface thread when it is ready.
// The loader reads only the pending request, under loaderLock_; everything else runs on the
// user-interface thread.
class MainPage final
    : public BrowserPageSteps
    , private ThreadClient {
public:
    MainPage();
    ~MainPage() override;

    void Destroy() override { DestroyObject(this); }

    // Hands the video-on-demand page the catalogue link it is to show and the name of the row
    // that holds it.
    using LinkSetter = void (*)(TVPageView& page, QuellarUString* link, QuellarUString* name);
    // The application's video-on-demand page, shown inside this page for a catalogue link.
    void SetVodPage(TVPageView* page, LinkSetter setLink);

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    // The application ends: the loader stops, the browsers forget the page.
    ResultCode Uninit() override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;

    ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* item,
        int32_t action) override;

    // The page's request tokens, by what they belong to.
    enum Token : int32_t { GuideToken = 0, DayToken = 1, ProgramListToken = 2 };
    static constexpr int32_t kFirstToken = 268'435'454;
    // What the page shows below the logos.
    enum Mode : int32_t { NoGuide = 1, Guide = 2, CatalogueLink = 3 };

private:
    // Back moves the key focus from the guide or a folder's films to the logos; false when it is
    // there already (or no focus control holds them).
    bool BackToLogos(int32_t pressed);
    BrowserInterface* RowBrowser() const override { return logoBrowser_.get(); }
    void RefreshList() override;
    void ShowNewRows() override;
    void AfterSelectionMoved() override;
    void AfterRowsReply() override { CheckProgramRefresh(); }
    bool WantsCurrentRowPictures() override;
    ResultCode PassOnEvent(InterfaceView* event) override;
    void AfterRowsShownAgain() override;
    void AfterCurrentRowPictures(int32_t stateCode) override;
    void ShowCurrentTitle() override;

    ResultCode PassOn(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName);

    QuellarPtr<QuellarInt> NextToken(Token which);
    bool IsCurrentPageToken(InterfaceView* parameter, Token which) const;
    void PostDelayed(int32_t id, Token which, int32_t milliseconds);
    bool PointerActive() const;

    void SetMode(int32_t mode);
    // Shows `link` on the video-on-demand page, activated after this.
    void HandOverLink(QuellarUString* link);
    QuellarPtr<TVProgramInterface> SavedGuide() const;
    // Asks for the guide to be shown again once the user pauses, when the current row's guide or
    // link is not the one shown, or `always`.
    void CheckProgramRefresh(bool always = false);
    void OnGuideDue();
    void SetProgramDays(TVProgramInterface* program);
    QuellarPtr<TVProgramDayInterface> GetCurrentDay() const;
    void ShowProgramDay();
    void ShowProgramList(TVProgramDayInterface* day);
    void ShowProgramRows(BrowserInterface* list, QuellarSmartArray* rows) const;
    void SelectProgram(BrowserInterface* browser, int32_t index) const;
    ResultCode OnProgramListReady(InterfaceView* record);
    void MakeProgramLoader();

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    void StopLoader();

    QuellarPtr<BrowserInterface> dayBrowser_;
    QuellarPtr<BrowserInterface> programBrowser_;
    QuellarPtr<BrowserInterface> logoBrowser_;
    bool vodMode_ = false;
    QuellarPtr<TVPageView> vodPage_;
    LinkSetter setVodLink_ = nullptr;

    // The loader's request; the template and the thread are made once and live as long as the page.
    QuellarLock loaderLock_;
    bool loaderTwelveHour_ = false;
    QuellarPtr<BrowserInterface> programTemplate_;
    QuellarPtr<TVProgramDayInterface> pendingDay_;
    Rect pendingRect_{};
    QuellarPtr<QuellarInt> pendingToken_;
    QuellarPtr<SimpleThreadOnThread> loaderThread_;
    // The lists the loader posted and this page has not taken yet.
    OffscreenLists offscreen_;

    QuellarPtr<QuellarUString> shownLink_;
    QuellarPtr<TVProgramInterface> shownProgram_;
    QuellarPtr<TVProgramDayInterface> shownDay_;
    int32_t mode_ = 0;
    std::array<int32_t, 3> tokens_{kFirstToken, kFirstToken, kFirstToken};
};

} // namespace quellar
