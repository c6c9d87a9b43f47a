// The catalogue parser on any document: the first byte chooses whether the children are kept for
// good and as the previous list, the rest is the document, parsed by a fresh playlist location
// for a content model that keeps the values it is given; then the service-reply reading of it.

#include "fuzz/FuzzServices.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/catalogue/ContentLocationTV.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace quellar;

namespace {

class ValueHost final
    : public ObjectBase
    , public LocationHostInterface {
public:
    ValueHost()
        : LocationHostInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LocationHostInterface::kId || id == kAnyInterfaceId ? static_cast<LocationHostInterface*>(this)
                                                                          : nullptr;
    }
    ResultCode PostEvent(InterfaceView*, InterfaceView*) override { return 0; }
    QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<ImageSurfaceInterface>& GetStockImage(QuellarPtr<ImageSurfaceInterface>& out, int32_t,
        ImageSurfaceInterface*) override
    {
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& GetNamedImage(QuellarPtr<ImageSurfaceInterface>& out, const char16_t*) override
    {
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& FilterPicture(QuellarPtr<ImageSurfaceInterface>& out,
        ImageSurfaceInterface* picture) override
    {
        return out = QuellarPtr<ImageSurfaceInterface>(picture);
    }
    QuellarPtr<>& Reserved7(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetTextValue(QuellarUString* name, QuellarUString* text) override { return SetValue(name, text); }
    ResultCode SetValue(QuellarUString* name, InterfaceView* value) override
    {
        values_[std::u16string(TextOf(name))] = QuellarPtr<>(value);
        return 0;
    }
    QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) override
    {
        const auto found = values_.find(std::u16string(TextOf(name)));
        return out = found == values_.end() ? nullptr : found->second;
    }

private:
    std::map<std::u16string, QuellarPtr<>> values_;
};

} // namespace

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
    auto* host = new (std::nothrow) ValueHost;
    const QuellarPtr<LocationHostInterface> keptHost(host);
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
