/*
 * Collects the first error of a run and turns it into the result of an element. Report and Adopt
 * fill the message only while it is empty, and FinishElement hands it over and empties it for the
 * next element.
 */
#include "ui/skin/SkinBankMessage.h"

#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"

namespace quellar {

void SkinBankMessage::Report(const char* key, const char16_t* fallback, const char16_t* opening,
    const QuellarUString* text, const char16_t* closing)
{
    // Checked before any text is translated or built.
    if (message_)
        return;
    UStringPtr translated;
    TranslateOr(translated, key, fallback);
    QuellarUStringBuilder builder;
    builder.AppendUString(translated.get());
    builder.Insert(builder.length(), opening, -1);
    if (text)
        builder.AppendUString(text);
    builder.Insert(builder.length(), closing, -1);
    builder.ToUString(message_);
}

void SkinBankMessage::Adopt(const QuellarPtr<QuellarUString>& message)
{
    if (!message_)
        message_ = message;
}

void SkinBankMessage::HandOver(QuellarPtr<QuellarUString>* slot) const
{
    if (slot)
        *slot = message_;
}

ResultCode SkinBankMessage::FinishElement(ResultCode result, QuellarPtr<QuellarUString>* slot)
{
    // A kept message turns even a successful result into a failure.
    if (message_) {
        result = Result::Failed;
        HandOver(slot);
    } else if (result < 0 && slot) {
        TranslateOr(*slot, "ColorsLoadingFailure", u"Colors loading failed");
    }
    message_ = nullptr;
    return result;
}

} // namespace quellar
