#pragma once

#include "platform/linux/dshow/ComObject.h"
#include "platform/linux/dshow/MediaTypeMemory.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::dshow {

// The filters a graph can add on its own to complete a connection: the stand-in for a device's
// installed filters. Each entry is also reachable as a moniker.
struct FilterRegistration {
    struct InputType {
        Guid major;
        // A null subtype takes every subtype of the major type.
        Guid subtype;
    };

    Guid classId {};
    std::u16string friendlyName;
    uint32_t merit = 0;
    std::vector<InputType> inputTypes;
    // A new filter with no reference taken; null when it cannot be made.
    std::function<IBaseFilter*()> factory;

    // Whether the entry's input pin takes `type`'s major type and subtype.
    bool TakesType(const MediaTypeRecord& type) const;
};

class FilterRegistry {
public:
    // Replaces an entry of the same class id.
    void Add(FilterRegistration entry);
    void Remove(const Guid& classId);

    // A new filter of the class; null when no entry has it or its factory fails.
    ComPtr<IBaseFilter> Create(const Guid& classId) const;
    // The entries by falling merit, entries of equal merit in the order they were added.
    std::vector<FilterRegistration> ByMerit() const;
    // The moniker of the class's entry; null when there is none.
    ComPtr<IMoniker> MonikerOf(const Guid& classId) const;

private:
    mutable std::mutex lock_;
    std::vector<FilterRegistration> entries_;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
std::u16string GuidText(const Guid& guid);

} // namespace quellar::dshow
