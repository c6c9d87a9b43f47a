#include "tvclient/pages/DialogsPage.h"

#include "kernel/services/Create.h"
#include "kernel/thread/ReleaseLater.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/platform/DialogInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/service/DeviceInfoText.h"
#include "tvclient/service/Login.h"
#include "tvclient/service/QuellarTVHost.h"
#include "tvclient/service/StatusLine.h"

#include <string>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kMessageButtonsOk = 0;
constexpr int32_t kMessageIconNone = 0;
constexpr int32_t kMessageIconWarning = 2;

UStringPtr DeviceIdText()
{
    UStringPtr id;
    if (const auto system = Create<SystemInfoInterface>())
        system->GetDeviceId(id);
    return id ? id : MakeUString(u"");
}

} // namespace

DialogsPage::~DialogsPage()
{
    // Left without a deactivation: the worker must not outlive the page it calls.
    StopWorker();
}

// The catalogue's worker asks for a login while the user-interface thread may read the mode.
void DialogsPage::SetMode(int32_t mode)
{
    ObjectLock guard(lock());
    mode_ = mode;
}

bool DialogsPage::TakeLoginDeclined()
{
    ObjectLock guard(lock());
    return std::exchange(loginDeclined_, false);
}

int32_t DialogsPage::mode()
{
    ObjectLock guard(lock());
    return mode_;
}

ResultCode DialogsPage::Init(MobileSkinInterface* skin, ControlInterface* mainControl)
{
    TVPageViewBase::Init(skin, mainControl);
    if (host_)
        dialogs::RestoreSession(*host_);
    return 0;
}

ResultCode DialogsPage::Activate()
{
    if (host_) {
        host_->SetRedrawMode(1);
        QuellarPtr<> token;
        host_->NewRequestToken(token, 0, 1);
        host_->SetEnabledProperty(u"button_help.disabled", 0);
    }
    UStringPtr id = DeviceIdText();
    UStringPtr info = DeviceInfoText();
    TakeLoginAddress();
    QuellarPtr<SimpleThreadOnThread> started;
    {
        ObjectLock guard(lock());
        std::swap(deviceId_, id);
        std::swap(deviceInfo_, info);
        // Reports of logins made before this activation answer nothing now.
        answeredLogin_ = finishedLogin_;
        calledOff_ = false;
        if (!worker_ && CreateIfEmpty(worker_))
            started = worker_;
    }
    if (mode() == kModeLogin)
        ReportStatus(host_, u"logging in as " + std::u16string(TextOf(dialogs::ServiceLoginUser().get())));
    // The result of the login comes only from the worker's event: the page stays until then.
    if (started)
        started->Start(static_cast<ThreadClient*>(this), "TV Dialogs");
    return 0;
}

ResultCode DialogsPage::Deactivate()
{
    StopWorker();
    if (host_) {
        QuellarPtr<> token;
        host_->NewRequestToken(token, 1, 0);
    }
    return 0;
}

void DialogsPage::StopWorker()
{
    QuellarPtr<CancelInterface> request;
    QuellarPtr<SimpleThreadOnThread> worker;
    {
        ObjectLock guard(lock());
        calledOff_ = true;
        std::swap(request, openRequest_);
        std::swap(worker, worker_);
    }
    if (request)
        request->Cancel();
    // With its request cancelled the worker's pass ends soon; releasing it waits for that.
    worker = nullptr;
}

bool DialogsPage::KeepRequest(CancelInterface* request)
{
    QuellarPtr<CancelInterface> kept(request);
    ObjectLock guard(lock());
    if (calledOff_)
        return false;
    std::swap(openRequest_, kept);
    return true;
}

void DialogsPage::DropRequest()
{
    QuellarPtr<CancelInterface> dropped;
    ObjectLock guard(lock());
    std::swap(openRequest_, dropped);
}

bool DialogsPage::IsCalledOff()
{
    ObjectLock guard(lock());
    return calledOff_;
}

// The worker only talks to the service: properties, settings and controls belong to the
// user-interface thread, which takes the result from the event the worker posts.
int32_t DialogsPage::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kAgain;
    UStringPtr address;
    UStringPtr id;
    UStringPtr info;
    {
        ObjectLock guard(lock());
        if (mode_ != kModeLogin || !host_)
            return kWaitForWake;
        address = loginAddress_;
        id = deviceId_;
        info = deviceInfo_;
    }
    dialogs::LoginReply reply = dialogs::Login(address.get(), *this, id.get(), info.get());
    int32_t login = 0;
    {
        ObjectLock guard(lock());
        resultCode_ = reply.code;
        // A session waits for the user-interface thread even when a later login brings none.
        if (reply.sessionId)
            std::swap(arrivedSession_, reply);
        login = ++finishedLogin_;
    }
    PostLoginDone(login);
    // Asleep until a retry wakes it.
    return kWaitForWake;
}

void DialogsPage::PostLoginDone(int32_t login)
{
    QuellarPtr<EventSinkInterface> sink;
    {
        ObjectLock guard(lock());
        sink = eventDelegate_;
    }
    if (!sink)
        return;
    const auto factory = Create<MediaEventFactoryInterface>();
    const auto number = Create<QuellarInt>();
    QuellarPtr<MediaEventInterface> event;
    if (factory && number) {
        number->Set(login);
        factory->Command(event, kLoginDone, number.get());
    }
    if (event)
        sink->HandleEvent(event.get());
    // The delegate may be the last holder of what owns this page and so this thread.
    if (!ReleaseLater(std::move(sink)))
        sink = nullptr;
}

int32_t DialogsPage::ReportedLogin(InterfaceView* parameter)
{
    const auto number = QueryAs<QuellarInt>(parameter);
    return number ? number->Get() : -1;
}

ResultCode DialogsPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t, int32_t*, int32_t*,
    const char16_t**)
{
    if (id != kLoginDone || !host_)
        return 1;
    int32_t code = 0;
    {
        ObjectLock guard(lock());
        const int32_t login = ReportedLogin(parameter);
        if (mode_ != kModeLogin || login != finishedLogin_ || login == answeredLogin_)
            return 1;
        answeredLogin_ = login;
        code = resultCode_;
    }
    QuellarTVHost& host = *host_;
    if (code == 0) {
        ReportStatus(&host, u"logged in as " + std::u16string(TextOf(dialogs::ServiceLoginUser().get())));
        host.GoBack();
        return 1;
    }
    const UStringPtr message = dialogs::ResultCodeToMessageKey(code);
    ReportStatus(&host, u"login failed: " + std::u16string(TextOf(message.get())));
    if (AskToTryAgain(host, message.get())) {
        TakeLoginAddress();
        ObjectLock guard(lock());
        if (worker_)
            worker_->Wake();
    } else {
        {
            ObjectLock guard(lock());
            loginDeclined_ = true;
        }
        host.GoBack();
    }
    // The application's own handling of the event still runs.
    return 1;
}

void DialogsPage::KeepArrivedSession()
{
    dialogs::LoginReply session;
    {
        ObjectLock guard(lock());
        std::swap(session, arrivedSession_);
    }
    if (host_)
        dialogs::KeepSession(*host_, session);
}

void DialogsPage::TakeLoginAddress()
{
    UStringPtr address;
    if (host_)
        host_->GetPropertyString(address, MakeUString(u"loginURL").get());
    ObjectLock guard(lock());
    std::swap(loginAddress_, address);
}

bool DialogsPage::AskToTryAgain(QuellarTVHost& host, QuellarUString* message)
{
    UStringPtr user;
    UStringPtr password;
    host.GetPropertyString(user, MakeUString(u"user").get());
    host.GetPropertyString(password, MakeUString(u"pswd").get());
    if (user && user->length() > 0)
        host.ShowMessage(Translated("Error").get(), message, kMessageButtonsOk, kMessageIconNone);
    const UStringPtr question = MakeUString(
        std::u16string(TextOf(message)) + u".\r\n" + std::u16string(TextOf(Translated("TryAgain").get())) + u"?");
    const int32_t answer
        = host.ShowMessage(MakeUString(u"Error").get(), question.get(), MessageBoxInterface::kYesNo, kMessageIconWarning);
    if (answer != MessageBoxInterface::kAnswerYes)
        return false;
    // Stored back as they were read, with the settings saved before the next attempt.
    if (user)
        host.SetPropertyString(nullptr, u"user", user.get(), 1);
    if (password)
        host.SetPropertyString(nullptr, u"pswd", password.get(), 1);
    host.SaveSettings();
    return true;
}

} // namespace quellar
