/*
 * Builds the address in one pass: a URL object made by name parses the stream, takes the three
 * query values in turn and writes its text over the string that is returned.
 */
#include "tvclient/pages/PreviewAddress.h"

#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/url/InetURLInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <string>

namespace quellar {

UStringPtr PreviewAddress(QuellarUString* stream, std::u16string_view view, bool* parsed)
{
    // The result starts out as the stream itself, so the early return below hands it back
    // unchanged with `parsed` still false.
    UStringPtr address(stream);
    *parsed = false;
    QuellarPtr<> made;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstanceByName(made, URLInterface::kId, "InetURL");
    const auto url = QueryAs<InetURLInterface>(made);
    if (!url || url->Parse(stream) < 0)
        return address;
    *parsed = true;
    // Without a device class object the platform stays 0, and "platformid" is still added with
    // that value.
    int32_t platform = 0;
    if (const auto device = Create<TVClassInterface>())
        platform = device->GetPlatformClass();
    UStringPtr system;
    if (const auto reports = Create<SystemInfoUtilsInterface>())
        reports->GetSystemText(system, 0);
    std::u16string comment = u"View: ";
    comment += view;
    comment += u". ";
    comment += TextOf(system.get());
    url->AddQueryParam(MakeUString(u"brand").get(), MakeUString(u"QuellarWM").get());
    url->AddQueryParam(MakeUString(u"platformid").get(), MakeUString(DecimalText(platform)).get());
    url->AddQueryParam(MakeUString(u"comment").get(), MakeUString(comment).get());
    url->Format(address);
    return address;
}

} // namespace quellar
