/*
 * Parses the text with a URL manager, adds query parameters to the parsed object and formats it
 * back to text, falling back to a copy of the input at each step that fails.
 */
#include "mediaproc/preview/PreviewUrl.h"

#include "kernel/services/Create.h"
#include "services/url/InetURLInterface.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"

namespace quellar {

UStringPtr PreviewUrl(const QuellarUString* text, bool bframesOff)
{
    UStringPtr unchanged = MakeUString(TextOf(text));
    const QuellarPtr<URLManagerInterface> manager = Create<URLManagerInterface>();
    if (!manager || !text || manager->Parse(text) < 0)
        return unchanged;
    QuellarPtr<URLInterface> object;
    manager->GetURLObject(object);
    const QuellarPtr<InetURLInterface> url = QueryAs<InetURLInterface>(object);
    if (!url)
        return unchanged;
    const UStringPtr on = MakeUString(u"on");
    // This parameter goes in before "preview"; if either addition fails, the caller gets the plain
    // copy and not a URL with one parameter.
    if (bframesOff) {
        const UStringPtr name = MakeUString(u"bframes");
        const UStringPtr off = MakeUString(u"off");
        if (url->AddQueryParam(name.get(), off.get()) < 0)
            return unchanged;
    }
    const UStringPtr name = MakeUString(u"preview");
    if (url->AddQueryParam(name.get(), on.get()) < 0)
        return unchanged;
    UStringPtr composed;
    url->Format(composed);
    return composed ? composed : unchanged;
}

} // namespace quellar
