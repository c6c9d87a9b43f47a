/*
 * Carries out a script's actions on the running host: input and the final close go through the
 * window's message queue, while pictures, message box answers and log flushes go straight to the
 * context or the logger. ReadHostScript loads the script's text for the parser.
 */
#include "platform/linux/host/HeadlessTarget.h"

#include "kernel/log/FlushInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/PlatformContext.h"
#include "services/url/UrlText.h"

#include <fstream>
#include <iterator>
#include <string>

namespace quellar::host {

HeadlessTarget::HeadlessTarget(PlatformContext& context, WindowHandle window)
    : context_(context)
    , window_(window)
{
}

void HeadlessTarget::PostInput(const Message& message)
{
    // A press's moment in the log lets a run time what the press started (a tap on Play to the
    // first picture).
    if (message.message == kWmLButtonDown) {
        // Without a logger only the log line is lost; the press is still posted. A press at 12,34
        // logs "Script: pointer down at 12,34".
        if (const auto logger = Create<LoggerInterface>()) {
            const std::string point = std::to_string(PointX(message.lParam)) + "," + std::to_string(PointY(message.lParam));
            logger->Log(MakeUString(u"Script: pointer down at " + DecodeUtf8(point)).get());
        }
    }
    context_.windows().Post(window_, message.message, message.wParam, message.lParam);
}

bool HeadlessTarget::WriteShot(const std::string& path)
{
    return context_.display().WritePng(path) >= 0;
}

void HeadlessTarget::SetMessageBoxAnswer(MessageBoxAnswer answer)
{
    context_.SetMessageBoxAnswer(answer);
}

void HeadlessTarget::FlushLog()
{
    // Does nothing when there is no logger or it offers no flushing.
    if (const auto flush = QueryAs<FlushInterface>(Create<LoggerInterface>()))
        flush->Flush();
}

void HeadlessTarget::Finish(int exitCode, const std::string& reason)
{
    if (!reason.empty()) {
        if (const auto logger = Create<LoggerInterface>())
            logger->Log(MakeUString(u"Script: " + DecodeUtf8(reason)).get());
    }
    // Stored before the close is posted, so that the code is already set when the close is
    // handled.
    exitCode_.store(exitCode, std::memory_order_release);
    context_.windows().Post(window_, kWmClose, 0, 0);
}

HostScript ReadHostScript(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // An unreadable file is reported in the script's own error field, not by an exception.
        HostScript script;
        script.error = "cannot read \"" + path + "\"";
        return script;
    }
    return ParseHostScript(std::string(std::istreambuf_iterator<char>(file), {}));
}

} // namespace quellar::host
