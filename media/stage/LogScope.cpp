/*
 * Logs a line when an operation begins and another when it ends, keeping the state between them in
 * the caller's LogScope. The exit text doubles as the mark of an open scope. The logger is looked
 * up afresh for each line, so a switch in between takes effect.
 */
#include "media/stage/LogScope.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"

#include <string>

namespace quellar {

namespace {

QuellarPtr<LoggerInterface> EnabledLogger()
{
    QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
    if (logger && logger->IsDisabled() != 0)
        logger = nullptr;
    return logger;
}

} // namespace

void LogScopeBegin(LogScope* scope, const char* entryText, const char* exitText, const int32_t* result)
{
    if (!scope)
        return;
    if (entryText) {
        if (const auto logger = EnabledLogger()) {
            UStringPtr line;
            UString::FromMultiByte(line, entryText, kCodePageUtf8, -1);
            if (line)
                logger->Log(line.get());
        }
    }
    scope->exitText = nullptr;
    if (exitText)
        UString::FromMultiByte(scope->exitText, exitText, kCodePageUtf8, -1);
    // Only the address is kept: the integer must outlive the scope and hold its final value before
    // LogScopeEnd reads it.
    scope->result = result;
}

void LogScopeEnd(LogScope* scope)
{
    if (!scope || !scope->exitText)
        return;
    if (const auto logger = EnabledLogger()) {
        if (!scope->result) {
            logger->Log(scope->exitText.get());
        } else {
            const std::u16string number = DecodeUtf8(std::to_string(*scope->result));
            UStringPtr line;
            // Exit text "Open: " with result -2 gives "Open: -2".
            UString::Concat(line, scope->exitText->text(), scope->exitText->length(), number.data(),
                static_cast<int32_t>(number.size()));
            if (line)
                logger->Log(line.get());
        }
    }
    // Cleared even when nothing was logged, so a second LogScopeEnd returns early.
    scope->exitText = nullptr;
}

} // namespace quellar
