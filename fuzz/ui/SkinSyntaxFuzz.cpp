// The value syntax of skin attributes: the bytes as UTF-8 text, read as a position (in every
// scale mode), a size, a condition and a text with parameter references. The defines include one
// that refers to itself and one that grows on each expansion, so the replacement bound is reached.

#include "fuzz/FuzzServices.h"
#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "ui/skin/SkinSyntax.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

namespace {

UStringPtr Text(const char16_t* text)
{
    UStringPtr out;
    UString::FromLiteral(out, text);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 12))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto defines = Create<QuellarSmartSimpleBank>();
    if (!defines)
        return 0;
    defines->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    const char16_t* const entries[][2] = {
        {u"A", u"x"}, {u"L", u"a,b,c"}, {u"S", u"%S%"}, {u"G", u"$G$%G%+"}, {u"BASE_MOBILE", u"BASE_MOBILE"}};
    for (const auto& entry : entries)
        defines->Set(Text(entry[0]).get(), Text(entry[1]).get());
    UStringPtr text;
    UString::FromMultiByte(text, reinterpret_cast<const char*>(data), 65001, static_cast<int32_t>(size));
    if (!text)
        return 0;
    const std::u16string_view view(text->text(), static_cast<size_t>(text->length()));
    for (const int32_t mode : {0, 1, 2}) {
        ControlAnchor anchor {};
        SkinSyntax::ParsePosition(view, SkinSyntax::ScaleForMode(mode, 384), anchor);
    }
    Size sizeValue {};
    SkinSyntax::ParseSize(view, -384, sizeValue);
    SkinSyntax::EvaluateCondition(text.get(), true, defines.get());
    for (const bool dollarForm : {false, true}) {
        UStringPtr expanded;
        SkinSyntax::ExpandParameters(expanded, text.get(), dollarForm, defines.get());
    }
    return 0;
}
