/*
 * Walks an element's "info" children and, inside each, its "message" children, with callbacks that
 * overwrite one shared text, so that the attribute serves as a fallback for a missing translation.
 */
#include "tvclient/catalogue/CatalogueInfoText.h"

#include "kernel/text/StringFunctions.h"
#include "tvclient/service/XmlChildren.h"

namespace quellar {

UStringPtr GetInfoText(XMLTagInterface* element)
{
    UStringPtr text;
    if (!element)
        return text;
    UStringPtr language;
    Translate(language, "LangID");
    ForEachChildNamed(*element, u"info", [&](XMLTagInterface& info) {
        text = UStringPtr(info.GetAttribute(u"message", -1));
        ForEachChildNamed(info, u"message", [&](XMLTagInterface& message) {
            if (TextOf(message.GetAttribute(u"langid", -1)) != TextOf(language.get()))
                return true;
            // A match without a text keeps the fallback, and still ends the search.
            if (QuellarUString* translated = message.GetAttribute(u"message", -1))
                text = UStringPtr(translated);
            return false;
        });
        return true;
    });
    return text;
}

} // namespace quellar
