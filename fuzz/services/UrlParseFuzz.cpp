// URL texts of every kind through the URL manager and the network URL's readers.
//
// Input: the URL text in UTF-8.

#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "services/url/InetURL.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace quellar;

// One services object for the process, made at the first input and never torn down.
void EnsureServices()
{
    // The lambda runs only on the first call, since it initialises a function-local static; every
    // later input finds the pointer set and does nothing here.
    static QuellarServices* const services = [] {
        // Static because its address goes to the services object, which outlives this call; a
        // local record would leave that address dangling.
        static const struct {
            void* window = nullptr;
            void* instance = nullptr;
            void* frame = nullptr;
        } startupRecord;
        auto* made = new QuellarServices(&startupRecord, size_t { 0 });
        // The object is made the process's services first, then both sets of classes are
        // registered, and Initialize(0) comes last, when the registry is already filled.
        SetProcessServices(made);
        RegisterServicesClasses(made->classRegistry());
        RegisterPlatformClasses(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    (void)services;
}

// Looks up each enumerated name's value in the same URL, then asks for the query as a whole in
// three forms. If no name enumerator is obtained, those three readers are skipped as well.
void ReadQuery(InetURLInterface& url)
{
    QuellarPtr<EnumeratorInterface> names;
    if (!url.GetQueryParamNames(names))
        return;
    while (names->MoveNext()) {
        InterfaceView* name = nullptr;
        names->Current(name);
        UStringPtr value;
        // The temporary from QueryAs lives until the end of this statement, so the raw name
        // pointer stays valid throughout the lookup.
        url.GetQueryParam(value, QueryAs<QuellarUString>(name).get());
    }
    UStringPtr text;
    url.GetRawQuery(text);
    url.FormatQuery(text);
    url.GetPathAndQuery(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureServices();
    // The input has no terminating zero, so the view carries its length explicitly.
    const UStringPtr text
        = MakeUString(DecodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
    auto manager = Create<URLManagerInterface>();
    if (!text || !manager)
        return 0;
    UStringPtr out;
    // Runs before Parse so that texts the parser rejects are also formatted for the log; the
    // second FormatForLog call takes the parsed manager instead of the text.
    InetURL::FormatForLog(out, text.get());
    if (manager->Parse(text.get()) < 0)
        return 0;
    manager->Format(out);
    manager->GetFolderName(out);
    manager->GetFolderPath(out);
    InetURL::FormatForLog(out, static_cast<InterfaceView*>(manager.get()));
    QuellarPtr<URLInterface> object;
    // A URL object without the network interface gives null here and skips the block. Decode and
    // Encode get the entire input text, not a part of the parsed URL.
    if (auto url = QueryAs<InetURLInterface>(manager->GetURLObject(object))) {
        url->Decode(out, text.get());
        url->Encode(out, text.get());
        ReadQuery(*url);
    }
    return 0;
}
