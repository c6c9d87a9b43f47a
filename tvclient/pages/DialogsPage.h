#pragma once

#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "tvclient/app/TVPageView.h"
#include "tvclient/service/Login.h"

namespace quellar {

// The "dialogs" page: the service's login and the other questions the client asks in the skin.
// The login's request runs on the page's worker "TV Dialogs", so the user-interface thread never
// waits for the network; the worker reports each result with application event 781, and the
// user-interface thread acts on it: the worker touches no property, setting or control.
class DialogsPage final
    : public TVPageViewBase
    , private ThreadClient
    , private dialogs::LoginRequestSlot {
public:
    // The application event the worker posts after each login; its payload is the number of the
    // login it reports, so that a report of an earlier login is never taken for the current one.
    static constexpr int32_t kLoginDone = 781;
    static constexpr int32_t kModeLogin = 0;

    DialogsPage()
        : TVPageViewBase(u"dialogs")
    {
    }
    ~DialogsPage() override;

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    // Gives the HTTP client the saved service session.
    ResultCode Init(MobileSkinInterface* skin, ControlInterface* mainControl) override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    // It shows no previews.
    ResultCode SetPreviewManager(MobilePreviewManagerInterface*) override { return 0; }

    // Whether the user answered No to trying a failed login again since the last call.
    bool TakeLoginDeclined();
    // Stores a session a finished login brought, on the user-interface thread, whether or not the
    // page is still on screen.
    void KeepArrivedSession();

    // Which dialog the page opens when it is next activated.
    void SetMode(int32_t mode);
    int32_t mode();

private:
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    bool KeepRequest(CancelInterface* request) override;
    void DropRequest() override;
    bool IsCalledOff() override;

    void PostLoginDone(int32_t login);
    // The number of the login the event reports, or -1 for an event that reports none.
    static int32_t ReportedLogin(InterfaceView* parameter);
    // Shows the failure and asks whether to try again; true for Yes.
    bool AskToTryAgain(QuellarTVHost& host, QuellarUString* message);
    // Reads the property "loginURL" for the worker's next login.
    void TakeLoginAddress();
    void StopWorker();

    int32_t mode_ = kModeLogin;
    // Read on the user-interface thread, used by the worker.
    UStringPtr loginAddress_;
    // Written by the worker before it posts its event, read on the user-interface thread after:
    // the last login's code, and a session that is not stored yet.
    int32_t resultCode_ = 0;
    dialogs::LoginReply arrivedSession_;
    // The number of the last login the worker finished; a report of another one is stale.
    int32_t finishedLogin_ = 0;
    int32_t answeredLogin_ = 0;
    QuellarPtr<SimpleThreadOnThread> worker_;
    QuellarPtr<CancelInterface> openRequest_;
    // Set when the page is left, so that a request opened afterwards is cancelled at once.
    bool calledOff_ = false;
    bool loginDeclined_ = false;
    UStringPtr deviceId_;
    UStringPtr deviceInfo_;
};

} // namespace quellar
