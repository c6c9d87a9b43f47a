/*
 * Identifies a file by name and size: Make builds the identity, the comparator orders two of them
 * and BankNumberOf hashes one into a bank number.
 */
#include "services/filesettings/FileId.h"

#include "services/url/UrlText.h"

#include <new>

namespace quellar {

QuellarPtr<FileIdInterface> FileId::Make(std::u16string_view name, int64_t size)
{
    return QuellarPtr<FileIdInterface>(new (std::nothrow) FileId(MakeUString(name), size));
}

// The view points into the string kept by `holder`, so `holder` must outlive it.
std::u16string_view NameText(FileIdInterface& id, UStringPtr& holder)
{
    return TextOf(id.GetName(holder).get());
}

int32_t FileIdComparator::Compare(InterfaceView* a, InterfaceView* b)
{
    auto* left = static_cast<FileIdInterface*>(a);
    auto* right = static_cast<FileIdInterface*>(b);
    if (!left || !right)
        return left ? 1 : (right ? -1 : 0);
    UStringPtr leftName;
    UStringPtr rightName;
    const std::u16string_view l = NameText(*left, leftName);
    const std::u16string_view r = NameText(*right, rightName);
    const int32_t byName = UString::CompareText(l.data(), static_cast<int32_t>(l.size()), r.data(),
        static_cast<int32_t>(r.size()));
    if (byName != 0)
        return byName;
    // Compared instead of subtracted, because a 64-bit difference may not fit the 32-bit result.
    const int64_t leftSize = left->GetSize();
    const int64_t rightSize = right->GetSize();
    return leftSize == rightSize ? 0 : (leftSize < rightSize ? -1 : 1);
}

int32_t BankNumberOf(FileIdInterface* id)
{
    if (!id)
        return 0;
    UStringPtr holder;
    const std::u16string_view name = NameText(*id, holder);
    uint32_t h = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const uint32_t c = name[i];
        // The position is part of the factor, so the order of letters counts; overflow just wraps.
        // The name "a" with size 0 gives 137 * 97 * 97 + 371 = 1289404, whose low six bits are 60.
        // Size 1 adds 11 and leads to bank 7.
        h += (static_cast<uint32_t>(i) + 137u) * c * c + 371u;
    }
    const auto size = static_cast<uint64_t>(id->GetSize());
    h += static_cast<uint32_t>(size) * 11u + static_cast<uint32_t>(size >> 32) * 13u;
    return static_cast<int32_t>(h & 63u);
}

} // namespace quellar
