/*
 * Builds mutable UTF-16 text in a single buffer and assembles byte arrays. Text, number and object
 * appends all lead to Insert, which writes in place when the result and its terminator fit, and
 * otherwise moves to a larger buffer or cuts the text. Single units and runs of spaces have
 * shorter paths of their own. Two flags steer the buffer's life: growable_ says whether it may be
 * replaced, and borrowed_ says that a growable builder is still using memory it must not free.
 * Failures are silent: when no larger buffer can be had, the addition is dropped and the text
 * stays as it was.
 */
#include "kernel/text/StringBuilder.h"

#include "kernel/memory/ProcessHeap.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/CodePage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quellar {

namespace {

constexpr int64_t kGrowthStep = 128;

// At least the multiple of the growth step above `needed` (so the terminator always has room),
// and at least twice the current capacity, so that appending costs amortised constant time; 0
// when even the step would not fit a 32-bit capacity.
int32_t GrownCapacity(int64_t needed, int32_t current)
{
    // The sums are done in 64 bits so they cannot overflow before the limit is checked.
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    // Adding a whole step before dividing makes the result strictly greater than `needed`: 127
    // gives 128, while 128 gives 256, because 128 units would leave no place for the terminator.
    const int64_t stepped = (needed + kGrowthStep) / kGrowthStep * kGrowthStep;
    if (stepped > kLargest)
        return 0;
    // For 300 units and a current capacity of 256 the step gives 384 and doubling gives 512, so
    // 512 wins. Doubling past the 32-bit limit is capped, not refused.
    return static_cast<int32_t>(std::min(std::max(stepped, int64_t { current } * 2), kLargest));
}

// The process heap, not the services' allocator: a builder works before the services exist, and
// the out-of-memory report formats its lines while that allocator is the one failing.
char16_t* AllocateUnits(int32_t capacity)
{
    // GrownCapacity reports an impossible size as 0, so callers see it as the same null they get
    // from a failed allocation.
    if (capacity == 0)
        return nullptr;
    return static_cast<char16_t*>(MemAlloc(static_cast<size_t>(capacity) * sizeof(char16_t)));
}

void FreeUnits(char16_t* units)
{
    MemFree(units);
}

// A count of 0 or less copies nothing, which lets callers pass the result of a subtraction
// unchecked. The ranges may overlap, as when a tail shifts within its own buffer, hence memmove.
void CopyUnits(char16_t* destination, const char16_t* source, int64_t count)
{
    if (count > 0)
        std::memmove(destination, source, static_cast<size_t>(count) * sizeof(char16_t));
}

// Null text counts as empty whatever length came with it. A negative length means the text ends at
// its first 0 unit.
int32_t ResolveLength(const char16_t* text, int32_t length)
{
    if (!text)
        return 0;
    return length < 0 ? StrLength16(text) : length;
}

std::string_view BytesOf(const char* text, int32_t length)
{
    if (!text)
        return {};
    return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
}

// A short ASCII text widened on the stack: code page 0 decodes every byte below 0x80 to the unit
// of the same value, so the common argument needs no decoder and no heap string. Empty (false)
// for a longer text or one with any other byte, which takes the decoder.
class ShortAscii {
public:
    explicit ShortAscii(std::string_view bytes)
    {
        // Each early return leaves length_ at -1, which marks the text as not taken even if some
        // units were already written.
        if (bytes.size() > kCapacity)
            return;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte >= 0x80)
                return;
            units_[i] = byte;
        }
        // Set only after every byte has passed, so an empty text is a success with length 0. No
        // terminator is written, so users must pass the length along.
        length_ = static_cast<int32_t>(bytes.size());
    }

    explicit operator bool() const { return length_ >= 0; }
    const char16_t* units() const { return units_; }
    int32_t length() const { return length_; }

private:
    static constexpr size_t kCapacity = 256;
    char16_t units_[kCapacity];
    int32_t length_ = -1;
};

// start and count clamped to a text of `length` units; a negative count runs to the end.
struct Range {
    int32_t start;
    int32_t count;
};

// With a length of 10, start 7 and count 5 give {7, 3}. A start beyond the end becomes the end
// with count 0, so the result can be used as an offset without further checks.
Range ClampRange(int32_t length, int32_t start, int32_t count)
{
    start = std::clamp(start, 0, length);
    const int32_t rest = length - start;
    return { start, count < 0 ? rest : std::min(count, rest) };
}

} // namespace

void QuellarUStringBuilder::Attach(char16_t* buffer, int32_t capacity)
{
    // Free must run before growable_ changes, because it reads the old value to decide whether the
    // old buffer is to be released.
    Free();
    text_ = buffer;
    length_ = 0;
    capacity_ = buffer ? std::max(capacity, 0) : 0;
    growable_ = false;
}

void QuellarUStringBuilder::Init()
{
    Free();
}

// Starts on the caller's buffer but moves to the heap once the text outgrows it. The caller's
// memory must stay valid until then, or until the builder is freed. Without a usable buffer this
// is a plain empty growable builder.
void QuellarUStringBuilder::AttachGrowable(char16_t* buffer, int32_t capacity)
{
    Free();
    if (!buffer || capacity < 1)
        return;
    text_ = buffer;
    capacity_ = capacity;
    borrowed_ = true;
    text_[0] = 0;
}

void QuellarUStringBuilder::ReleaseText()
{
    if (!borrowed_)
        FreeUnits(text_);
    // Whatever buffer comes next is from the heap, so the flag must be dropped here or that buffer
    // would never be freed.
    borrowed_ = false;
}

void QuellarUStringBuilder::InitWith(const char16_t* text, int32_t length)
{
    // The old buffer is released first, so `text` must not point into it; Assign keeps the buffer.
    Init();
    Insert(0, text, length);
}

void QuellarUStringBuilder::Free()
{
    // A fixed builder's buffer belongs to the caller and is only forgotten here, not freed.
    if (growable_)
        ReleaseText();
    text_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    growable_ = true;
}

void QuellarUStringBuilder::Terminate()
{
    if (text_ && capacity_ > 0)
        text_[length_] = 0;
}

void QuellarUStringBuilder::Insert(int32_t position, const char16_t* text, int32_t length)
{
    const int32_t count = ResolveLength(text, length);
    // Nothing to insert still leaves the text terminated (a fixed builder's buffer may not be yet).
    if (position < 0 || position > length_ || count == 0) {
        Terminate();
        return;
    }
    // Strictly less, because one unit must remain for the terminator: 7 units fit a capacity of 8,
    // 8 do not.
    if (int64_t { length_ } + count < capacity_) {
        // The tail has to move out of the way before the new units overwrite its place.
        CopyUnits(text_ + position + count, text_ + position, length_ - position);
        CopyUnits(text_ + position, text, count);
        length_ += count;
        text_[length_] = 0;
    } else if (growable_) {
        InsertGrowing(position, text, count);
    } else {
        InsertCut(position, text, count);
    }
}

void QuellarUStringBuilder::InsertGrowing(int32_t position, const char16_t* text, int32_t count)
{
    const int32_t capacity = GrownCapacity(int64_t { length_ } + count, capacity_);
    char16_t* grown = AllocateUnits(capacity);
    // A size beyond the limit and a failed allocation both end here, with the old buffer and text
    // untouched.
    if (!grown)
        return;
    // The inserted units are copied before the old buffer goes: they may lie inside it.
    CopyUnits(grown + position, text, count);
    // The first growth has no old text. Otherwise the head and tail are copied around the gap, and
    // only then is the old buffer given up.
    if (text_) {
        CopyUnits(grown, text_, position);
        CopyUnits(grown + position + count, text_ + position, length_ - position);
        ReleaseText();
    }
    text_ = grown;
    capacity_ = capacity;
    length_ += count;
    text_[length_] = 0;
}

// Inserts into a fixed buffer and drops what is pushed past the end. With capacity 8 and "abcde",
// inserting 3 units at 2 moves the tail to 5, where only "cd" fits before the limit of 7; the
// length becomes 7.
void QuellarUStringBuilder::InsertCut(int32_t position, const char16_t* text, int32_t count)
{
    if (capacity_ < 1)
        return;
    const int64_t limit = capacity_ - 1;
    const int64_t tailAt = int64_t { position } + count;
    // When the new units alone reach the limit, the count here is 0 or negative and the whole tail
    // is dropped. The destination is clamped as well, so no pointer past the buffer is formed.
    CopyUnits(text_ + std::min(tailAt, limit), text_ + position, std::min<int64_t>(length_ - position, limit - tailAt));
    CopyUnits(text_ + position, text, std::min<int64_t>(count, limit - position));
    length_ = static_cast<int32_t>(std::min(int64_t { length_ } + count, limit));
    text_[length_] = 0;
}

void QuellarUStringBuilder::AppendChar(char16_t unit)
{
    // The common case skips Insert. With no buffer capacity_ - 1 is -1, so the test fails and
    // Insert decides whether to grow or cut.
    if (length_ < capacity_ - 1) {
        text_[length_++] = unit;
        text_[length_] = 0;
        return;
    }
    Insert(length_, &unit, 1);
}

void QuellarUStringBuilder::AppendUString(const QuellarUString* string, int32_t start, int32_t count)
{
    if (!string)
        return;
    const Range range = ClampRange(string->length(), start, count);
    Insert(length_, string->text() + range.start, range.count);
}

void QuellarUStringBuilder::AppendSpaces(int32_t count)
{
    if (count <= 0) {
        Terminate();
        return;
    }
    // A growable builder grows once for the whole run; a fixed one takes what still fits.
    if (growable_ && int64_t { length_ } + count >= capacity_) {
        const int32_t capacity = GrownCapacity(int64_t { length_ } + count, capacity_);
        char16_t* grown = AllocateUnits(capacity);
        if (!grown)
            return;
        // There may be no old text yet; the length is then 0 and nothing is copied.
        CopyUnits(grown, text_, length_);
        ReleaseText();
        text_ = grown;
        capacity_ = capacity;
    }
    // A fixed builder of capacity 8 holding 5 units takes 2 of 10 requested spaces. With capacity
    // 0 the result is -1, and nothing may be written, not even the terminator.
    const int32_t written = std::min(count, capacity_ - 1 - length_);
    if (written < 0)
        return;
    std::fill_n(text_ + length_, written, u' ');
    length_ += written;
    text_[length_] = 0;
}

// A text longer than `width` is never cut: 3 units at width 8 get 5 spaces, 9 units get none.
// `text` must not lie in this builder's buffer, since leading spaces may replace that buffer
// before the text is read.
void QuellarUStringBuilder::AppendPadded(const char16_t* text, int32_t length, int32_t width,
    FormatFlags flags)
{
    length = ResolveLength(text, length);
    const int32_t pad = length < width ? width - length : 0;
    const bool padAfter = flags & FormatFlag::LeftJustify;
    if (!padAfter)
        AppendSpaces(pad);
    Insert(length_, text, length);
    if (padAfter)
        AppendSpaces(pad);
}

void QuellarUStringBuilder::AppendMultiByte(const char* text, int32_t length)
{
    const std::string_view bytes = BytesOf(text, length);
    // The condition tests the object's conversion to bool, so the fast path is taken for an empty
    // text too.
    if (ShortAscii widened(bytes); widened) {
        Insert(length_, widened.units(), widened.length());
        return;
    }
    const std::u16string units = DecodeCodePage0(bytes);
    Insert(length_, units.data(), static_cast<int32_t>(units.size()));
}

void QuellarUStringBuilder::AppendPadded8(const char* text, int32_t length, int32_t width,
    FormatFlags flags)
{
    const std::string_view bytes = BytesOf(text, length);
    if (ShortAscii widened(bytes); widened) {
        AppendPadded(widened.units(), widened.length(), width, flags);
        return;
    }
    const std::u16string units = DecodeCodePage0(bytes);
    AppendPadded(units.data(), static_cast<int32_t>(units.size()), width, flags);
}

void QuellarUStringBuilder::AppendCStringObject(const QuellarString* string, int32_t start, int32_t count)
{
    if (!string)
        return;
    // A count of 0 is turned into "to the end" here, unlike in AppendUString, where 0 appends
    // nothing.
    const Range range = ClampRange(string->length(), start, count < 1 ? -1 : count);
    AppendMultiByte(string->text() + range.start, range.count);
}

void QuellarUStringBuilder::AppendLaidOut(const char16_t* area, int32_t length)
{
    // A negative length from a number formatter must stop here, because Insert would read it as a
    // request to search the area for a terminator.
    if (length >= 0)
        Insert(length_, area, length);
}

// The number area holds kNumberAreaSize units and the terminator, so a width above
// kNumberAreaSize acts as kNumberAreaSize.
void QuellarUStringBuilder::AppendInt(int32_t value, int32_t width, FormatFlags flags)
{
    char16_t area[kNumberAreaSize + 1];
    AppendLaidOut(area, FormatInt32(value, area, kNumberAreaSize + 1, 10, width, flags));
}

void QuellarUStringBuilder::AppendInt64(int64_t value, int32_t width, FormatFlags flags)
{
    char16_t area[kNumberAreaSize + 1];
    AppendLaidOut(area, FormatInt64(value, area, kNumberAreaSize + 1, 10, width, flags));
}

void QuellarUStringBuilder::AppendUInt(uint32_t value, int32_t base, int32_t width, FormatFlags flags)
{
    char16_t area[kNumberAreaSize + 1];
    AppendLaidOut(area, FormatUInt32(value, area, kNumberAreaSize + 1, base, width, flags));
}

void QuellarUStringBuilder::AppendUInt64(uint64_t value, int32_t base, int32_t width, FormatFlags flags)
{
    char16_t area[kNumberAreaSize + 1];
    AppendLaidOut(area, FormatUInt64(value, area, kNumberAreaSize + 1, base, width, flags));
}

void QuellarUStringBuilder::AppendObject(InterfaceView* object)
{
    if (!object) {
        Insert(length_, u"L(null)", -1);
    } else if (InterfaceView* text = object->QueryInterface(QuellarUString::kId)) {
        AppendUString(static_cast<QuellarUString*>(text));
    } else if (InterfaceView* bytes = object->QueryInterface(QuellarString::kId)) {
        AppendCStringObject(static_cast<QuellarString*>(bytes));
    } else {
        Insert(length_, u"(unknown)", -1);
    }
}

void QuellarUStringBuilder::Assign(const char16_t* text, int32_t length)
{
    // Only the length is reset, so the buffer and its capacity are reused. Null text leaves an
    // empty, terminated builder.
    Clear();
    Insert(0, text, length);
}

QuellarPtr<QuellarUString>& QuellarUStringBuilder::ToUString(QuellarPtr<QuellarUString>& out) const
{
    // Cleared up front so that a missing factory yields null and not the caller's previous string.
    out = nullptr;
    QuellarPtr<StringConstructorInterface> factory;
    if (CreateInstance(factory))
        factory->FromText16(out, text_, length_);
    return out;
}

// `data` must not point into this buffer, as the old array may be released before the new bytes
// are copied.
void ByteBuffer::Append(const void* data, int32_t count)
{
    if (count <= 0 || !data)
        return;
    // The limit is a power of two that doubling from 8 reaches exactly, so the capacity loop
    // cannot overflow 32 bits. An append that would exceed it is dropped whole.
    constexpr int64_t kLargest = int64_t { 1 } << 30;
    const int64_t newLength = int64_t { length_ } + count;
    if (newLength > kLargest)
        return;
    if (newLength > capacity_ || newLength < capacity_ / 2) {
        // The capacity is recomputed from 8 each time: 9 bytes give 16, 100 bytes give 128.
        int32_t capacity = 8;
        while (capacity < newLength)
            capacity *= 2;
        auto replaced = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (length_ > 0)
            std::memcpy(replaced.get(), data_.get(), static_cast<size_t>(length_));
        data_ = std::move(replaced);
        capacity_ = capacity;
    }
    std::memcpy(data_.get() + length_, data, static_cast<size_t>(count));
    length_ = static_cast<int32_t>(newLength);
}

} // namespace quellar
