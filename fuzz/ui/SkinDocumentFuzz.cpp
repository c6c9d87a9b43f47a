// A skin document: any bytes read as "skin.xml" and loaded into a control tree (the controls not
// built yet stand in as containers). The bitmap bank has no base URL, so no picture file is read;
// a small picture "seed" gives the image elements something to work on. A bad document gets the
// loader's message and a negative result.

#include "fuzz/FuzzServices.h"
#include "kernel/container/Comparators.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinBankInterfaces.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto root = Create<XMLTagInterface>();
    const auto colours = Create<SkinColorBankInterface>();
    const auto images = Create<SkinBitmapBankInterface>();
    const auto seed = Create<ImageSurfaceInterface>();
    const auto defines = Create<BankInterface>();
    const auto host = Create<MobilePlayerSettingsInterface>();
    const auto skin = Create<MobileSkinInterface>();
    if (!source || !root || !colours || !images || !seed || !defines || !host || !skin
        || seed->Create(5, 3, 0, nullptr, 0) < 0)
        return 0;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            seed->GetScanline(y)[x] = 0x80000000u | static_cast<uint32_t>(0x203040 * (x + 5 * y));
    UStringPtr name;
    UString::FromLiteral(name, u"seed");
    images->Define(name.get(), seed.get());
    defines->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    UString::FromLiteral(name, u"BASE_MOBILE");
    defines->Set(name.get(), name.get());
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    if (root->Load(source.get(), &error) < 0)
        return 0;
    const int32_t scale = 384;
    skin->Load(root.get(), nullptr, colours.get(), images.get(), host.get(), &error, 0, nullptr, &scale, defines.get(),
        nullptr, nullptr, nullptr);
    QuellarPtr<ControlInterface> main;
    skin->GetStoredControl(main, u"main");
    if (main) {
        const Rect rect {0, 0, 320, 240};
        main->SetRect(&rect, 0);
    }
    return 0;
}
