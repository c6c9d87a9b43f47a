/*
 * Keeps a back and forward list inside a name bank: ids sit under the decimal keys "0", "1" and so
 * on, and the current position under "index". Nothing stores the length; it is found by probing
 * keys from 0, so the entries must have no gaps. Open checks these rules before it accepts a
 * stored bank, and Navigate, Step and Trim keep entries and index in line afterwards.
 */
#include "tvclient/pages/VodHistory.h"

#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/service/DecimalText.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <limits>
#include <string>

namespace quellar {

namespace {

UStringPtr Key(int32_t position)
{
    return MakeUString(DecimalText(position));
}

} // namespace

VodHistory VodHistory::Open(BankInterface& store, QuellarUString* key)
{
    QuellarPtr<> stored;
    VodHistory history(QueryAs<BankInterface>(store.Get(stored, key)));
    if (history.bank_ && history.IsSound())
        return history;
    if (history.bank_)
        AppLog(u"VOD: history " + std::u16string(TextOf(key)) + u" does not parse: dropped");
    history.bank_ = MakeNameBank();
    if (history.bank_)
        store.Set(key, history.bank_.get());
    return history;
}

UStringPtr VodHistory::Text(std::u16string_view key) const
{
    QuellarPtr<> value;
    if (bank_)
        bank_->Get(value, MakeUString(key).get());
    return QueryAs<QuellarUString>(value);
}

void VodHistory::SetText(std::u16string_view key, QuellarUString* value)
{
    if (bank_)
        bank_->Set(MakeUString(key).get(), value);
}

void VodHistory::Remove(std::u16string_view key)
{
    if (bank_)
        bank_->Remove(MakeUString(key).get());
}

std::optional<int32_t> VodHistory::Index() const
{
    const UStringPtr text = Text(u"index");
    if (!text)
        return std::nullopt;
    const std::optional<int64_t> index = ParseDecimal(TextOf(text.get()));
    // The range is checked before the cast, so a stored number too big for 32 bits counts as no
    // index instead of wrapping.
    if (!index || *index < 0 || *index > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*index);
}

void VodHistory::SetIndex(int32_t index)
{
    SetText(u"index", Key(index).get());
}

int32_t VodHistory::Count() const
{
    // Counting stops at the first missing key: with "0", "1" and "3" present the result is 2.
    int32_t count = 0;
    QuellarPtr<> value;
    while (bank_ && bank_->Get(value, Key(count).get()))
        ++count;
    return count;
}

bool VodHistory::IsSound() const
{
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        // Count accepts a value of any type, while Text gives null for one that is not a string,
        // so such an entry fails here.
        if (!Text(DecimalText(i)))
            return false;
    }
    QuellarPtr<> index;
    // The raw value is read first to tell a missing index, fine in an empty history, from one that
    // does not parse.
    bank_->Get(index, MakeUString(u"index").get());
    if (!index)
        return count == 0;
    const std::optional<int32_t> position = Index();
    return position && *position < count;
}

UStringPtr VodHistory::Entry(int32_t offset) const
{
    const std::optional<int32_t> index = Index();
    // The sum is made in 64 bits so that a large offset cannot overflow.
    if (!index || *index + int64_t { offset } < 0)
        return nullptr;
    return Text(DecimalText(*index + int64_t { offset }));
}

void VodHistory::Navigate(QuellarUString* id, bool newEntry)
{
    if (!bank_ || !id)
        return;
    const std::optional<int32_t> current = Index();
    int32_t index = current.value_or(0);
    // An empty history starts with this entry at 0: there is no gap before the first entry.
    if (newEntry && current) {
        const UStringPtr entry = Entry(0);
        // From A, B, C at index 0, a new D moves to 1, drops B and C and leaves A, D. Repeating A
        // keeps index 0; A itself is dropped too, then written back below.
        if (!entry || TextOf(entry.get()) != TextOf(id))
            ++index;
        for (int32_t drop = index; Text(DecimalText(drop)); ++drop)
            Remove(DecimalText(drop));
    }
    SetIndex(index);
    SetText(DecimalText(index), id);
}

bool VodHistory::Step(int32_t direction)
{
    const std::optional<int32_t> index = Index();
    if (!index)
        return false;
    const int32_t next = direction >= 0 ? *index + 1 : *index - 1;
    if (next < 0 || !Text(DecimalText(next)))
        return false;
    SetIndex(next);
    return true;
}

void VodHistory::Trim()
{
    const int32_t count = Count();
    if (count <= kKept)
        return;
    const int32_t dropped = count - kKept;
    // Going upwards reads each entry before it is overwritten. With two entries too many, entry 2
    // moves to 0, and an index of 5 becomes 3 while 1 is held at 0.
    for (int32_t i = 0; i < kKept; ++i)
        SetText(DecimalText(i), Text(DecimalText(i + dropped)).get());
    for (int32_t i = kKept; i < count; ++i)
        Remove(DecimalText(i));
    if (const std::optional<int32_t> index = Index())
        SetIndex(std::max(*index - dropped, 0));
}

void VodHistory::SetSelectedId(QuellarUString* id)
{
    if (id)
        SetText(u"locationID", id);
}

} // namespace quellar
