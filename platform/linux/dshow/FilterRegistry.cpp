/*
 * Keeps a list of filters keyed by class id and gives out new filters, a list ordered by merit, or
 * monikers. One mutex guards the list, and the methods copy what they need while holding it, so
 * factories run without it. A moniker owns a copy of its entry, so it still binds after the
 * registry has replaced or removed that entry.
 */
#include "platform/linux/dshow/FilterRegistry.h"

#include "media/types/MediaGuid.h"

#include <algorithm>

namespace quellar::dshow {

namespace {

// An entry seen as a moniker: its display name ends in the class id, its property bag answers
// "FriendlyName", and binding it makes the filter.
class RegistryMoniker final : public ComObject<IMoniker, IPropertyBag> {
public:
    explicit RegistryMoniker(FilterRegistration entry)
        : entry_(std::move(entry))
    {
    }

    HRESULT GetDisplayName(std::u16string* name) override
    {
        if (!name)
            return Hr::Pointer;
        *name = u"@device:sw:quellar\\" + GuidText(entry_.classId);
        return Hr::Ok;
    }
    HRESULT BindToObject(IBaseFilter** filter) override
    {
        if (!filter)
            return Hr::Pointer;
        *filter = entry_.factory ? entry_.factory() : nullptr;
        // A factory gives its filter with no reference taken, so the reference added below is the
        // caller's to release.
        if (!*filter)
            return Hr::Fail;
        (*filter)->AddRef();
        return Hr::Ok;
    }
    HRESULT BindToStorage(IPropertyBag** bag) override
    {
        if (!bag)
            return Hr::Pointer;
        *bag = this;
        // The bag is this same object, so the added reference keeps the moniker alive until the
        // caller releases the bag.
        AddRef();
        return Hr::Ok;
    }
    HRESULT Read(const char16_t* property, std::u16string* value) override
    {
        if (!property || !value)
            return Hr::Pointer;
        if (std::u16string_view(property) != u"FriendlyName")
            return Hr::InvalidArg;
        *value = entry_.friendlyName;
        return Hr::Ok;
    }

private:
    void* Find(const Guid& iid) override
    {
        // Each cast picks the exact base the caller will cast the void pointer back to; Unknown
        // and Moniker share one view.
        if (iid == Iid::Unknown || iid == Iid::Moniker)
            return static_cast<IMoniker*>(this);
        if (iid == Iid::PropertyBag)
            return static_cast<IPropertyBag*>(this);
        return nullptr;
    }

    const FilterRegistration entry_;
};

} // namespace

bool FilterRegistration::TakesType(const MediaTypeRecord& type) const
{
    // An entry without input types takes nothing, since any_of over an empty list is false.
    return std::any_of(inputTypes.begin(), inputTypes.end(), [&](const InputType& input) {
        return input.major == type.majortype && (input.subtype == MediaGuids::Null || input.subtype == type.subtype);
    });
}

void FilterRegistry::Add(FilterRegistration entry)
{
    std::lock_guard guard(lock_);
    auto same = std::find_if(entries_.begin(), entries_.end(),
        [&](const FilterRegistration& known) { return known.classId == entry.classId; });
    // A replaced entry keeps its old place in the list, and so its rank among entries of equal
    // merit.
    if (same != entries_.end())
        *same = std::move(entry);
    else
        entries_.push_back(std::move(entry));
}

void FilterRegistry::Remove(const Guid& classId)
{
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const FilterRegistration& known) { return known.classId == classId; });
}

ComPtr<IBaseFilter> FilterRegistry::Create(const Guid& classId) const
{
    // The factory is copied out and called after the lock ends: the mutex is not recursive, so a
    // factory that came back to the registry would deadlock.
    std::function<IBaseFilter*()> factory;
    {
        std::lock_guard guard(lock_);
        for (const FilterRegistration& entry : entries_) {
            if (entry.classId == classId)
                factory = entry.factory;
        }
    }
    return ComPtr<IBaseFilter>(factory ? factory() : nullptr);
}

std::vector<FilterRegistration> FilterRegistry::ByMerit() const
{
    std::vector<FilterRegistration> entries;
    {
        std::lock_guard guard(lock_);
        entries = entries_;
    }
    // Sorts the copy, outside the lock. Merits 5, 9, 5 come out as 9, then the two fives in list
    // order.
    std::stable_sort(entries.begin(), entries.end(),
        [](const FilterRegistration& a, const FilterRegistration& b) { return a.merit > b.merit; });
    return entries;
}

ComPtr<IMoniker> FilterRegistry::MonikerOf(const Guid& classId) const
{
    std::lock_guard guard(lock_);
    for (const FilterRegistration& entry : entries_) {
        if (entry.classId == classId)
            return ComPtr<IMoniker>(new (std::nothrow) RegistryMoniker(entry));
    }
    return nullptr;
}

std::u16string GuidText(const Guid& guid)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // Data1, Data2 and Data3 are little-endian in the bytes; Data4 stands as written.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::u16string text = u"{";
    for (int n = 0; n < 16; ++n) {
        // Dashes before bytes 4, 6, 8 and 10 make the 8-4-4-4-12 grouping. Leading bytes 10 5E 3A
        // 7C are read from index 3 down and give "7C3A5E10".
        if (n == 4 || n == 6 || n == 8 || n == 10)
            text += u'-';
        const uint8_t byte = guid.bytes[kOrder[n]];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text + u"}";
}

} // namespace quellar::dshow
