#include "tvclient/app/QuellarTV.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/QuellarRandom.h"
#include "services/platform/DialogInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/pages/DialogsPage.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceHostHealth.h"

#include <algorithm>
#include <climits>

namespace quellar {

namespace {

constexpr int32_t kMessageButtonsOk = 0;
constexpr int32_t kMessageIconWarning = 2;
constexpr const char16_t* kStatusProperty = u"connection-error.text";

int32_t JitterDraw()
{
    const auto random = Create<QuellarRandom>();
    return random ? random->Next() : 0;
}

} // namespace

int64_t QuellarTV::CataloguesDelivered()
{
    const ServiceHealth health;
    return health ? health->CataloguesDelivered() : 0;
}

// Every request for a login passes here: the service may ask again for ever (a refused login,
// a session it never accepts), and the client must neither loop nor leave the user stuck.
void QuellarTV::OnLoginWanted(InterfaceView* loginUrl)
{
    if (loginUrl)
        SetProperty(nullptr, MakeUString(u"loginURL").get(), loginUrl, 1);
    const int64_t now = KernelClockMs();
    const int64_t catalogues = CataloguesDelivered();
    const LoginPacing::Decision decision = loginPacing_.OnLoginWanted(now, catalogues, JitterDraw());
    switch (decision.step) {
    case LoginPacing::Step::LogIn:
        StartLogin();
        return;
    case LoginPacing::Step::Declined:
        OfferLogin(true);
        return;
    case LoginPacing::Step::Wait:
        break;
    }
    if (!loginDuePending_) {
        loginDuePending_ = true;
        loginDueCatalogues_ = catalogues;
        const int64_t pause = std::max<int64_t>(decision.readyAtMs - now, 0);
        AppLog(u"Login: the service keeps asking, next login in " + DecimalText(pause) + u" ms");
        PostCommand(kLoginDueCommand, nullptr, static_cast<int32_t>(std::min<int64_t>(pause, INT32_MAX)));
    }
    if (decision.tellUser) {
        const UStringPtr text = Translated("LoginKeepsAsking");
        ShowServiceTrouble(text.get());
        ShowMessage(Translated("Error").get(), text.get(), kMessageButtonsOk, kMessageIconWarning);
    }
}

void QuellarTV::StartLogin()
{
    OfferLogin(false);
    QuellarPtr<> fresh;
    NewRequestToken(fresh, 0, 0);
    if (dialogs_)
        dialogs_->SetMode(DialogsPage::kModeLogin);
    SwitchScreen(TVScreen::Dialogs, 1, 1);
}

// After the dialogs page handled a login's result: a session it brought is stored (also when the
// user left the page meanwhile), and a No ends the automatic logins.
void QuellarTV::OnLoginAnswered()
{
    if (!dialogs_)
        return;
    dialogs_->KeepArrivedSession();
    if (!dialogs_->TakeLoginDeclined())
        return;
    AppLog(u"Login: declined by the user");
    loginPacing_.Decline();
    OfferLogin(true);
}

void QuellarTV::OnLoginRetry()
{
    loginPacing_.Restart();
    OnLoginWanted(nullptr);
}

void QuellarTV::OnLoginDue()
{
    loginDuePending_ = false;
    // A catalogue that came meanwhile shows the session works: the service asks again if not.
    if (loginPacing_.declined() || CataloguesDelivered() != loginDueCatalogues_)
        return;
    OnLoginWanted(nullptr);
}

// Not logged in: the status says so and the left soft key logs in.
void QuellarTV::OfferLogin(bool offer)
{
    if (offer)
        ShowServiceTrouble(Translated("NotLoggedIn").get());
    else
        ShowServiceTrouble(nullptr);
    if (offer == loginOffered_)
        return;
    loginOffered_ = offer;
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    if (windowHost && softKeysMade_) {
        if (const QuellarPtr<> menu = MakeSoftKeyMenu(offer))
            windowHost->SetMenuBar(menu.get(), 1, nullptr);
    }
}

// What the catalogue downloads say about the service, in the status line; a catalogue that came
// takes back what an earlier failure said there.
void QuellarTV::ShowServiceStatus(InterfaceView* statusText)
{
    const auto text = QueryAs<QuellarUString>(statusText);
    if (!text || loginOffered_)
        return;
    ShowServiceTrouble(text->length() == 0 ? nullptr : text.get());
}

// The status line's text about the service; null takes back only what was put there this way.
void QuellarTV::ShowServiceTrouble(QuellarUString* text)
{
    const std::u16string_view shown = text ? TextOf(text) : std::u16string_view();
    if (shown == serviceTrouble_)
        return;
    serviceTrouble_ = shown;
    SetPropertyString(nullptr, kStatusProperty, text ? text : MakeUString(u"").get(), 1);
    // The terminal hears of a fault once, not at every retry that meets it again.
    if (!shown.empty())
        Report(MakeUString(shown).get());
}

} // namespace quellar
