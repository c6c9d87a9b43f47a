/*
 * Turns a command line, or an argument array that is already split, into one list of strings that
 * is read by index or as a whole. Parse, SetArguments and SetArgumentsMultiByte empty the list
 * before they fill it, so the last of these calls alone decides what Count, GetArgument and
 * GetArguments answer. If the list could not be created, they store nothing and Count answers 0.
 */
#include "platform/linux/system/WinCommandLine.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConverterInterface.h"
#include "services/url/UrlText.h"

#include <cstring>

namespace quellar {

namespace {

bool IsBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n';
}

} // namespace

WinCommandLine::WinCommandLine()
    : CommandLineInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , arguments_(Create<QuellarSmartArray>())
{
}

InterfaceView* WinCommandLine::QueryInterface(InterfaceId id)
{
    if (id == CommandLineInterface::kId || id == kAnyInterfaceId)
        return static_cast<CommandLineInterface*>(this);
    return AnswerClassInfo(id);
}

void WinCommandLine::Append(std::u16string_view argument)
{
    const UStringPtr text = MakeUString(argument);
    if (arguments_ && text)
        arguments_->Add(text.get());
}

ResultCode WinCommandLine::Parse(const char16_t* text)
{
    if (arguments_)
        arguments_->Clear();
    // The list is already empty here, so null text leaves no old arguments behind.
    if (!text)
        return Result::InvalidArgument;
    const char16_t* at = text;
    while (*at) {
        while (IsBlank(*at))
            ++at;
        if (!*at)
            break;
        const char16_t* start = at;
        if (*at == u'"') {
            start = ++at;
            while (*at && *at != u'"')
                ++at;
            if (at > start)
                Append(std::u16string_view(start, static_cast<size_t>(at - start)));
            // Steps over the closing quote; left in place, it would open a new argument on the
            // next round.
            if (*at == u'"')
                ++at;
            continue;
        }
        // A quote ends an unquoted argument even with no blank between them: a"b c"d gives the
        // arguments a, b c and d.
        while (*at && !IsBlank(*at) && *at != u'"')
            ++at;
        Append(std::u16string_view(start, static_cast<size_t>(at - start)));
    }
    return Result::Ok;
}

ResultCode WinCommandLine::SetArguments(int32_t count, const char16_t* const* arguments)
{
    if (arguments_)
        arguments_->Clear();
    // A null entry is passed on as empty text, because building a string_view from a null pointer
    // is undefined.
    for (int32_t i = 0; i < count && arguments; ++i)
        Append(arguments[i] ? std::u16string_view(arguments[i]) : std::u16string_view());
    return Result::Ok;
}

ResultCode WinCommandLine::SetArgumentsMultiByte(int32_t count, const char* const* arguments)
{
    if (arguments_)
        arguments_->Clear();
    const QuellarPtr<StringConverterInterface> converter = Create<StringConverterInterface>();
    for (int32_t i = 0; i < count && arguments && converter; ++i) {
        const char* argument = arguments[i] ? arguments[i] : "";
        UStringPtr text;
        converter->MultiByteToUString(text, 0, argument, static_cast<int32_t>(std::strlen(argument)));
        if (text && arguments_)
            arguments_->Add(text.get());
    }
    return Result::Ok;
}

int32_t WinCommandLine::Count()
{
    return arguments_ ? arguments_->Count() : 0;
}

UStringPtr& WinCommandLine::GetArgument(UStringPtr& out, int32_t index)
{
    out = nullptr;
    if (!arguments_)
        return out;
    QuellarPtr<> element;
    arguments_->GetAt(element, index);
    out = QueryAs<QuellarUString>(element);
    return out;
}

QuellarPtr<QuellarSmartArray>& WinCommandLine::GetArguments(QuellarPtr<QuellarSmartArray>& out)
{
    // Hands out the list itself, so a later Parse changes what the holder sees.
    out = arguments_;
    return out;
}

} // namespace quellar
