// The catalogue parser on any document: the first byte chooses whether the children are kept for
// good and as the previous list, the rest is the document, parsed by a fresh playlist location
// for a content model that keeps the values it is given; then the service-reply reading of it.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/url/UrlText.h"
#include "tests/tvclient/FakeLocationHost.h"
#include "tvclient/catalogue/ContentLocationTV.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto root = Create<XMLTagInterface>();
    const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, 0);
    const auto defines = Create<BankInterface>();
    const auto comparator = Create<ComparatorInterface>(680);
    auto* host = new (std::nothrow) testing::FakeLocationHost;
    const QuellarPtr<testing::FakeLocationHost> keptHost(host);
    if (!source || !root || !location || !defines || !comparator || !host)
        return 0;
    defines->SetKeyComparator(comparator.get());
    if (size > 1)
        source->CopyIn(data + 1, static_cast<int32_t>(size - 1));
    if (root->Load(source.get(), nullptr) < 0)
        return 0;
    auto* service = static_cast<ContentLocationTVBase*>(location.get());
    QuellarPtr<QuellarSmartArray> children;
    service->ParseCatalog(children, root.get(), defines.get(), data[0] & 1, host, data[0] & 2);
    for (int32_t i = 0; children && i < children->Count(); ++i) {
        QuellarPtr<> entry;
        const auto child = QueryAs<ContentLocationInterface>(children->GetAt(entry, i));
        UStringPtr text;
        if (child)
            child->GetPlayUrl(text);
    }
    const UStringPtr url = MakeUString(u"http://127.0.0.1:1/tv/playlist.xml");
    service->OnServiceReply(url.get(), root.get(), host);
    return 0;
}
