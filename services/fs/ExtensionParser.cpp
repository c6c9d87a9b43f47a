/*
 * Cuts the extension from a text, strips it, or appends one, by scanning UTF-16 units from the end
 * and building the result with the string constructor. Null input or a missing string constructor
 * gives null, while a text without an extension gives an empty string from GetExtension and the
 * whole text from RemoveExtension.
 */
#include "services/fs/ExtensionParser.h"

#include "kernel/services/Create.h"

namespace quellar {

ExtensionParser::ExtensionParser()
    : ExtensionParserInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , strings_(Create<StringConstructorInterface>())
{
}

InterfaceView* ExtensionParser::QueryInterface(InterfaceId id)
{
    if (id == ExtensionParserInterface::kId || id == kAnyInterfaceId)
        return static_cast<ExtensionParserInterface*>(this);
    return AnswerClassInfo(id);
}

UStringPtr& ExtensionParser::GetExtension(UStringPtr& out, const QuellarUString* text)
{
    out = nullptr;
    if (!text || !strings_)
        return out;
    int32_t end = text->length();
    for (int32_t i = text->length() - 1; i >= 0; --i) {
        if (text->text()[i] == u'?') {
            // Moves the end back so the query is left out: in "a.mp3?x=1" end becomes 5, the dot
            // is at 1, and 5 - 1 - 1 = 3 units give "mp3".
            end = i;
        } else if (text->text()[i] == u'.') {
            return strings_->FromText16(out, text->text() + i + 1, end - i - 1);
        }
    }
    return strings_->FromText16(out, u"", 0);
}

UStringPtr& ExtensionParser::RemoveExtension(UStringPtr& out, const QuellarUString* text)
{
    out = nullptr;
    if (!text || !strings_)
        return out;
    int32_t length = text->length();
    for (int32_t i = text->length() - 1; i >= 0; --i) {
        // Only the last dot counts, so "a.b.txt" becomes "a.b".
        if (text->text()[i] == u'.') {
            length = i;
            break;
        }
    }
    return strings_->FromText16(out, text->text(), length);
}

UStringPtr& ExtensionParser::AddExtension(UStringPtr& out, const QuellarUString* name, const QuellarUString* extension)
{
    out = nullptr;
    if (!name || !extension || !strings_)
        return out;
    // The dot is put in here, so "clip" takes "srt", not ".srt". If the first join fails, out
    // stays null.
    UStringPtr dotted;
    strings_->Concat16(dotted, name->text(), name->length(), u".", 1);
    if (dotted)
        strings_->Concat16(out, dotted->text(), dotted->length(), extension->text(), extension->length());
    return out;
}

} // namespace quellar
