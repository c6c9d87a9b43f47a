/*
 * Replaces variables written between two signs, such as %id%, until no pair of signs is left. An
 * inserted value is scanned again, so defines may refer to each other, and the two limits stop
 * those that refer to themselves. An unknown name or a reached limit gives null, not a
 * half-expanded text.
 */
#include "tvclient/catalogue/CatalogueTemplate.h"

#include "services/url/UrlText.h"

#include <string>
#include <string_view>

namespace quellar {

namespace {

// The value of a variable: the identifier for "id", else the define of that name; null without.
UStringPtr ValueOf(BankInterface* defines, std::u16string_view name, const QuellarUString* identifier)
{
    // Tested first, so a define called id has no effect.
    if (name == u"id")
        return UStringPtr(const_cast<QuellarUString*>(identifier));
    if (!defines)
        return nullptr;
    const UStringPtr key = MakeUString(name);
    if (!key)
        return nullptr;
    QuellarPtr<> value;
    defines->Get(value, key.get());
    return QueryAs<QuellarUString>(value);
}

} // namespace

UStringPtr& ExpandTemplate(UStringPtr& out, BankInterface* defines, const QuellarUString* text,
    const QuellarUString* identifier, bool allowDollar)
{
    out = nullptr;
    if (!text)
        return out;
    std::u16string expanded(TextOf(text));
    for (int32_t replacements = 0;; ++replacements) {
        const auto isSign = [&](char16_t unit) { return unit == u'%' || (allowDollar && unit == u'$'); };
        size_t open = 0;
        while (open < expanded.size() && !isSign(expanded[open]))
            ++open;
        size_t close = open + 1;
        while (close < expanded.size() && !isSign(expanded[close]))
            ++close;
        // A single sign without a partner stays in the text, so 50% comes out unchanged.
        if (close >= expanded.size())
            break;
        if (replacements == kMaxTemplateReplacements)
            return out;
        const std::u16string_view name = std::u16string_view(expanded).substr(open + 1, close - open - 1);
        const UStringPtr value = ValueOf(defines, name, identifier);
        if (!value)
            return out;
        const std::u16string_view inserted = TextOf(value.get());
        // For a%id%b with the identifier 42 this is 6 - 4 + 2 = 4 units.
        if (expanded.size() - (close + 1 - open) + inserted.size() > static_cast<size_t>(kMaxTemplateUnits))
            return out;
        expanded.replace(open, close + 1 - open, inserted);
        // From the first replacement on, $ counts as a sign in the whole text.
        allowDollar = true;
    }
    out = MakeUString(expanded);
    return out;
}

} // namespace quellar
