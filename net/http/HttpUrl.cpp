#include "net/http/HttpUrl.h"

#include "kernel/services/Create.h"
#include "net/http/HttpText.h"
#include "services/url/URLManagerInterface.h"

namespace quellar::http {

ResultCode ParseHttpUrl(const char16_t* text, HttpUrlParts& out)
{
    out = HttpUrlParts();
    const QuellarPtr<URLManagerInterface> manager = Create<URLManagerInterface>();
    const UStringPtr url = Make(View(text));
    if (!manager || !url || manager->Parse(url.get()) < 0)
        return Result::Failed;
    QuellarPtr<URLInterface> object;
    manager->GetURLObject(object);
    out.url = QueryAs<InetURLInterface>(object);
    if (!out.url)
        return Result::Failed;
    out.url->GetHost(out.host);
    if (View(out.host.get()).empty())
        return Result::Failed;
    out.port = out.url->GetPort();
    out.url->GetUser(out.user);
    out.url->GetPassword(out.password);
    out.url->GetPathAndQuery(out.target);
    if (View(out.target.get()).empty())
        out.target = Make(u"/");
    return out.target ? Result::Ok : Result::Failed;
}

UStringPtr& DecodeUrlPath(UStringPtr& out, const char16_t* path)
{
    out = nullptr;
    QuellarServices* services = ProcessServices();
    if (!services)
        return out;
    QuellarPtr<> made;
    services->CreateInstanceByName(made, URLInterface::kId, "InetURL");
    const QuellarPtr<InetURLInterface> url = QueryAs<InetURLInterface>(made);
    const UStringPtr text = Make(View(path));
    if (url && text)
        url->Decode(out, text.get());
    return out;
}

} // namespace quellar::http
