// The colour and image definitions of a skin element: any bytes read as XML, then every element of
// the tree handed to the colour bank and to the bitmap bank, with a definition scope around each
// element's children as the skin loader opens one for each control's content. The names and
// percentages of the other attributes go through the colour bank's readers as well. The bitmap
// bank has no base URL, so no file is read; a small picture "seed" gives the derived images
// something to work on.

#include "fuzz/FuzzServices.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinBankInterfaces.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

namespace {

constexpr int32_t kMaxDepth = 32;

struct Banks {
    SkinColorBankInterface& colours;
    SkinBitmapBankInterface& images;
    SkinBitmapBankInterface& stored;
};

void Load(const Banks& banks, XMLTagInterface& element, int32_t depth)
{
    QuellarPtr<QuellarUString> message;
    banks.colours.LoadElement(&element, &message);
    SkinColor colour;
    banks.colours.ParseColor(&colour, element.GetAttribute(u"ref", -1), &message);
    banks.colours.ParsePercent(element.GetAttribute(u"percent", -1), &message);
    banks.images.LoadElement(&element, &message, &banks.stored, static_cast<uint8_t>(depth & 1));
    QuellarPtr<ImageSurfaceInterface> image;
    banks.images.GetImage(image, element.GetAttribute(u"ref", -1), &message, depth % 3);
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (depth >= kMaxDepth || !element.EnumerateChildTags(children))
        return;
    const int32_t colourScope = banks.colours.PushScope();
    const int32_t imageScope = banks.images.PushScope();
    while (children->MoveNext() == 1) {
        InterfaceView* stored = nullptr;
        children->Current(stored);
        if (const auto child = QueryAs<XMLTagInterface>(stored))
            Load(banks, *child, depth + 1);
    }
    banks.images.PopScope(imageScope);
    banks.colours.PopScope(colourScope);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto tag = Create<XMLTagInterface>();
    const auto colours = Create<SkinColorBankInterface>();
    const auto images = Create<SkinBitmapBankInterface>();
    const auto stored = Create<SkinBitmapBankInterface>();
    const auto seed = Create<ImageSurfaceInterface>();
    if (!source || !tag || !colours || !images || !stored || !seed || seed->Create(5, 3, 0, nullptr, 0) < 0)
        return 0;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            seed->GetScanline(y)[x] = 0x80000000u | static_cast<uint32_t>(0x203040 * (x + 5 * y));
    images->SetColorBank(colours.get());
    const int32_t scale = 384;
    images->SetScale(&scale);
    QuellarPtr<QuellarUString> seedName;
    UString::Create(seedName, u"seed", 4);
    images->Define(seedName.get(), seed.get());
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    tag->Load(source.get(), &error);
    Load(Banks {*colours, *images, *stored}, *tag, 0);
    QuellarPtr<EnumeratorInterface> names;
    colours->GetNames(names);
    images->GetNames(names);
    return 0;
}
