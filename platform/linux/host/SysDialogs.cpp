/*
 * Answers the program's requests for message boxes and for opening web addresses. A box collects
 * caption, text, buttons and icon through its setters, and Show then settles the answer from the
 * script, the window or the default, in that order, and logs it. The factory's ShowMessageBox runs
 * that same sequence in one call, while OpenDocument checks the address and starts an external
 * program with it. Both factories also store a menu host under their lock.
 */
#include "platform/linux/host/SysDialogs.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/PlatformContext.h"
#include "services/url/UrlText.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quellar {

namespace host {

// Default leaves the code at 0, so it reaches the refusing button as long as the style has no
// button of code 0. A scripted Yes for a box with only an OK button fails HasButton in the same
// way and also ends at refusing().
int32_t MessageBoxAnswerCode(MessageBoxAnswer answer, const MessageBoxStyle& style)
{
    int32_t code = 0;
    switch (answer) {
    case MessageBoxAnswer::Yes:
        code = MessageBoxInterface::kAnswerYes;
        break;
    case MessageBoxAnswer::No:
        code = MessageBoxInterface::kAnswerNo;
        break;
    case MessageBoxAnswer::Ok:
        code = MessageBoxInterface::kAnswerOk;
        break;
    case MessageBoxAnswer::Cancel:
        code = MessageBoxInterface::kAnswerCancel;
        break;
    case MessageBoxAnswer::Retry:
        code = MessageBoxInterface::kAnswerRetry;
        break;
    case MessageBoxAnswer::Default:
        break;
    }
    return style.HasButton(code) ? code : style.refusing();
}

bool IsOpenableUrl(std::u16string_view text)
{
    std::u16string_view rest;
    for (const std::u16string_view scheme : {std::u16string_view(u"http://"), std::u16string_view(u"https://")}) {
        if (text.size() > scheme.size() && text.substr(0, scheme.size()) == scheme)
            rest = text.substr(scheme.size());
    }
    if (rest.empty() || rest.front() == u'/' || rest.front() == u'?' || rest.front() == u'#')
        return false;
    for (const char16_t unit : text) {
        // Refuses the space and everything below it, DEL, and the control range 0x80 to 0x9F;
        // other units outside ASCII pass.
        if (unit <= u' ' || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F))
            return false;
    }
    return true;
}

} // namespace host

namespace {

void Log(std::u16string_view line)
{
    if (const auto logger = Create<LoggerInterface>())
        logger->Log(MakeUString(line).get());
}

} // namespace

SysMessageBox::SysMessageBox()
    : MessageBoxInterface(ownRefBlock())
{
}

InterfaceView* SysMessageBox::QueryInterface(InterfaceId id)
{
    return id == MessageBoxInterface::kId || id == kAnyInterfaceId ? static_cast<MessageBoxInterface*>(this) : nullptr;
}

ResultCode SysMessageBox::SetCaption(const QuellarUString* caption)
{
    // The cast only fits the pointer's non-const type; the string is just read here, through
    // TextOf.
    caption_ = QuellarPtr<QuellarUString>(const_cast<QuellarUString*>(caption));
    return Result::Ok;
}

ResultCode SysMessageBox::SetText(const QuellarUString* text)
{
    text_ = QuellarPtr<QuellarUString>(const_cast<QuellarUString*>(text));
    return Result::Ok;
}

ResultCode SysMessageBox::SetButtons(int32_t buttonSet)
{
    buttonSet_ = buttonSet;
    return Result::Ok;
}

ResultCode SysMessageBox::SetIcon(int32_t icon)
{
    icon_ = icon;
    return Result::Ok;
}

// A scripted answer wins and no window is asked. Without one, the presenter of the calling thread
// shows the box and its code is returned as it is. With no context, no presenter or a presenter
// that fails, the answer is still Default and becomes the refusing button's code.
int32_t SysMessageBox::Show()
{
    PlatformContext* context = PlatformContext::Of(services());
    const host::MessageBoxStyle style = host::MessageBoxStyleOf(buttonSet_, icon_);
    const host::MessageBoxAnswer answer = context ? context->messageBoxAnswer() : host::MessageBoxAnswer::Default;
    std::optional<int32_t> chosen;
    if (answer == host::MessageBoxAnswer::Default && context) {
        if (host::MessageBoxPresenter* presenter = context->MessageBoxPresenterOfThisThread()) {
            chosen = presenter->ShowMessageBox(TextOf(caption_.get()), TextOf(text_.get()), style);
            // An empty result means the box was not shown; the default answer below then takes
            // over.
            if (!chosen)
                Log(u"The window cannot show message boxes");
        }
    }
    const int32_t code = chosen ? *chosen : host::MessageBoxAnswerCode(answer, style);
    // Logged after the answer is known, so that one line carries both the question and its code.
    Log(u"Message box \"" + std::u16string(TextOf(caption_.get())) + u"\": " + std::u16string(TextOf(text_.get())) + u" (answered "
        + DecodeUtf8(std::to_string(code)) + u")");
    return code;
}

SysDialogFactory::SysDialogFactory()
    : SysDialogFactoryInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* SysDialogFactory::QueryInterface(InterfaceId id)
{
    if (id == SysDialogFactoryInterface::kId || id == kAnyInterfaceId)
        return static_cast<SysDialogFactoryInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<MessageBoxInterface>& SysDialogFactory::NewMessageBox(QuellarPtr<MessageBoxInterface>& out)
{
    // A failed allocation leaves `out` null instead of throwing; ShowMessageBox tests for that and
    // returns 0.
    out = QuellarPtr<MessageBoxInterface>(new (std::nothrow) SysMessageBox);
    return out;
}

int32_t SysDialogFactory::OpenDocument(const QuellarUString* url)
{
    const std::u16string_view text = TextOf(url);
    if (!host::IsOpenableUrl(text)) {
        Log(u"Not opened: not a web address");
        return 0;
    }
    const char* opener = std::getenv("QUELLAR_URL_OPENER");
    // An unset variable and an empty one both select xdg-open.
    const std::string program = opener && *opener ? opener : "xdg-open";
    const std::string argument = EncodeUtf8(text);
    // The list must end with a null pointer, and the two strings must live until the spawn call
    // returns. No shell is involved, so an "&" or ";" in the address reaches the opener unchanged,
    // within a single argument.
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    // posix_spawnp returns an error number rather than -1, hence the comparison with 0. A name
    // without a slash is looked up in PATH.
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        Log(u"Not opened: " + DecodeUtf8(program) + u" did not start");
        return 0;
    }
    // The opener hands the page to the browser and ends; it leaves no process behind.
    int status = 0;
    // Blocks the calling thread until the opener ends and collects it, so no zombie remains. A
    // signal can interrupt the wait, which is then started again. The exit status does not affect
    // the result: 1 says that the opener was started.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 1;
}

int32_t SysDialogFactory::ShowMessageBox(const QuellarUString* caption, const QuellarUString* text,
    int32_t buttonSet, int32_t icon)
{
    QuellarPtr<MessageBoxInterface> box;
    if (!NewMessageBox(box))
        return 0;
    box->SetCaption(caption);
    box->SetText(text);
    box->SetButtons(buttonSet);
    box->SetIcon(icon);
    return box->Show();
}

ResultCode SysDialogFactory::SetMenuHost(InterfaceView* host)
{
    ObjectLock guard(lock());
    menuHost_ = host;
    return Result::Ok;
}

QuellarTVDialogFactory::QuellarTVDialogFactory()
    : QuellarTVDialogFactoryInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarTVDialogFactory::QueryInterface(InterfaceId id)
{
    if (id == QuellarTVDialogFactoryInterface::kId || id == kAnyInterfaceId)
        return static_cast<QuellarTVDialogFactoryInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarTVDialogFactory::SetMenuHost(InterfaceView* host)
{
    // The new reference is made before the lock is taken, and after the swap `previous` holds the
    // old host until the function returns. Releasing it under the lock could run the host's own
    // code while the lock is held. A null host clears the stored one.
    QuellarPtr<> previous(host);
    {
        ObjectLock guard(lock());
        std::swap(previous, menuHost_);
    }
    // The host let go of here, outside the lock.
    return Result::Ok;
}

} // namespace quellar
