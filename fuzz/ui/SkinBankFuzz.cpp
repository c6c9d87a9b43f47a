// The colour definitions of a skin element: any bytes read as XML, then every "color" element of
// the tree handed to the colour bank, with a definition scope around each element's children as
// the skin loader opens one for each control's content. The names and percentages of the other
// attributes go through the bank's readers as well.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinBankInterfaces.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

namespace {

constexpr int32_t kMaxDepth = 32;

void LoadColours(SkinColorBankInterface& bank, XMLTagInterface& element, int32_t depth)
{
    QuellarPtr<QuellarUString> message;
    bank.LoadElement(&element, &message);
    SkinColor colour;
    bank.ParseColor(&colour, element.GetAttribute(u"ref", -1), &message);
    bank.ParsePercent(element.GetAttribute(u"percent", -1), &message);
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (depth >= kMaxDepth || !element.EnumerateChildTags(children))
        return;
    const int32_t scope = bank.PushScope();
    while (children->MoveNext() == 1) {
        InterfaceView* stored = nullptr;
        children->Current(stored);
        if (const auto child = QueryAs<XMLTagInterface>(stored))
            LoadColours(bank, *child, depth + 1);
    }
    bank.PopScope(scope);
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
    if (!source || !tag || !colours)
        return 0;
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    tag->Load(source.get(), &error);
    LoadColours(*colours, *tag, 0);
    QuellarPtr<EnumeratorInterface> names;
    colours->GetNames(names);
    return 0;
}
