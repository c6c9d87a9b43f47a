/*
 * Keeps objects in a bank under text keys and makes short new keys from a counter. Get, Put and
 * Remove pass the key to the bank as a view and take no lock of their own. NewKey and SetCounter
 * share the counter and take the object's lock around it. NewKey neither looks into the bank nor
 * stores there; that is left to its caller.
 */
#include "services/small/QuellarObjectStorage.h"

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"

namespace quellar {

namespace {

constexpr char16_t kAlphabet[] = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr InterfaceId kUStringComparatorId = 680;
// Minus 1 for the closing zero: 63 elements give 62 digits.
constexpr uint8_t kBase = sizeof kAlphabet / sizeof kAlphabet[0] - 1;
static_assert(kBase == 62);

QuellarPtr<BankInterface> MakeBank()
{
    auto bank = Create<BankInterface>();
    if (const auto comparator = Create<ComparatorInterface>(kUStringComparatorId); bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

// The bank takes keys as views; a string answers them on itself.
InterfaceView* KeyView(const QuellarUString* key)
{
    return const_cast<QuellarUString*>(key);
}

} // namespace

QuellarObjectStorage::QuellarObjectStorage()
    : ObjectStorageInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , bank_(MakeBank())
{
}

InterfaceView* QuellarObjectStorage::QueryInterface(InterfaceId id)
{
    if (id == ObjectStorageInterface::kId || id == kAnyInterfaceId)
        return static_cast<ObjectStorageInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<>& QuellarObjectStorage::Get(QuellarPtr<>& out, const QuellarUString* key)
{
    out = nullptr;
    if (bank_ && key)
        bank_->Get(out, KeyView(key));
    return out;
}

ResultCode QuellarObjectStorage::Put(InterfaceView* value, const QuellarUString* key)
{
    if (!key)
        return Result::InvalidArgument;
    return bank_ ? bank_->Set(KeyView(key), value) : Result::Failed;
}

ResultCode QuellarObjectStorage::Remove(const QuellarUString* key)
{
    if (!key)
        return Result::InvalidArgument;
    return bank_ ? bank_->Remove(KeyView(key)) : Result::Failed;
}

QuellarPtr<QuellarUString>& QuellarObjectStorage::NewKey(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    char16_t text[kDigits];
    int32_t length = 0;
    {
        ObjectLock guard(lock());
        size_t digit = kDigits;
        // Adds 1 with carry from the last digit: after "Z" that digit reaches 62, goes back to 0
        // and the one before it becomes 1, giving "10". A carry out of the first digit restarts
        // the count at 1.
        while (digit > 0) {
            --digit;
            if (++counter_[digit] < kBase)
                break;
            counter_[digit] = 0;
            if (digit == 0)
                counter_[kDigits - 1] = 1;
        }
        size_t first = 0;
        while (first < kDigits && counter_[first] == 0)
            ++first;
        for (size_t i = first; i < kDigits; ++i)
            text[length++] = kAlphabet[counter_[i]];
    }
    // The text is a local copy, so the string is made with the lock already free.
    return UString::FromText(out, text, length);
}

void QuellarObjectStorage::SetCounter(const std::array<uint8_t, kDigits>& digits)
{
    ObjectLock guard(lock());
    counter_ = digits;
}

} // namespace quellar
