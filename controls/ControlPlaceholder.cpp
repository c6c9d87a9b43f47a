/*
 * Fills the skin control slots of the class registry with ControlPlaceholder objects, each
 * answering the tag that kTags holds at its index. RegisterControlPlaceholders registers one
 * factory per index; the object a factory makes keeps that index, and GetTag looks the tag up with
 * it. Loading an element logs the first use of its tag in the process and leaves the rest to
 * ControlBody.
 */
#include "controls/ControlPlaceholder.h"

#include "kernel/log/KernelLog.h"
#include "kernel/module/ClassRegistry.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

namespace quellar {

namespace {

// The position in this table is the implementation index, so the order must match the registry's:
// index 9 answers "slideshow".
constexpr const char16_t* kTags[ControlPlaceholder::kTagCount] = {
    u"bitmap", u"body", u"gradient", u"texture", u"text", u"button", u"slider", u"state", u"switch",
    u"slideshow", u"sealbutton", u"translator", u"osdpanel", u"frame", u"menu", u"browser", u"browserpages",
    u"pages", u"glider", u"focus", u"animator", u"control3d", u"cube", u"dialog", u"controlvideo"};

// Whether the missing tag was logged already: one line per tag and process is enough to tell
// what a skin is missing.
std::atomic<uint32_t>& LoggedTags()
{
    static std::atomic<uint32_t> logged {0};
    return logged;
}

// The registered function takes no argument, so each index gets its own instantiation with the
// number built in.
template<int32_t Index>
ClassInfoInterface* MakePlaceholder()
{
    return new (std::nothrow) ControlPlaceholder(Index);
}

template<int32_t... Indexes>
void RegisterAll(ClassRegistry& registry, std::integer_sequence<int32_t, Indexes...>)
{
    // Replace: the table names each slot after the control it is meant for.
    (registry.Replace(ControlInterface::kId, Indexes, &MakePlaceholder<Indexes>), ...);
}

} // namespace

ControlPlaceholder::ControlPlaceholder(int32_t index)
    : index_(index)
{
}

ResultCode ControlPlaceholder::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    // An index must stay below 32 to fit the mask; index 9 gives bit 512. fetch_or returns the
    // mask as it was before, so of two threads loading the same tag at once only one logs it.
    const uint32_t bit = 1u << index_;
    if ((LoggedTags().fetch_or(bit) & bit) == 0) {
        const std::u16string line = std::u16string(u"Skin control not built yet: ") + GetTag();
        LogLine(line.c_str());
    }
    return ControlBody::LoadAttributes(element, parser);
}

QuellarPtr<ControlInterface>& ControlPlaceholder::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlPlaceholder(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

const char16_t* ControlPlaceholder::GetTag()
{
    return kTags[index_];
}

void RegisterControlPlaceholders(ClassRegistry& registry)
{
    RegisterAll(registry, std::make_integer_sequence<int32_t, ControlPlaceholder::kTagCount>());
}

} // namespace quellar
