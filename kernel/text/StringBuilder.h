#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "kernel/text/FormatArgs.h"
#include "kernel/text/TextCore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quellar {

// The one mutable text of the system, kept by value on a caller's stack or inside an object, and
// the home of the printf-style format engine. Growable by default: the buffer comes from the
// process heap (never the services' allocator), grows to the next multiple of 128 units and at
// least doubles, and is freed with the builder. Fixed when
// built over a caller's buffer: the capacity never changes and whatever does not fit is cut at
// capacity - 1 units. After every change the text is followed by a 0 unit.
class QuellarUStringBuilder {
public:
    QuellarUStringBuilder() = default;
    // A fixed builder over `buffer`, which must outlive it. Nothing is written into the buffer yet.
    QuellarUStringBuilder(char16_t* buffer, int32_t capacity) { Attach(buffer, capacity); }
    template<size_t N>
    explicit QuellarUStringBuilder(char16_t (&buffer)[N])
        : QuellarUStringBuilder(buffer, static_cast<int32_t>(N))
    {
    }
    ~QuellarUStringBuilder() { Free(); }
    QuellarUStringBuilder(const QuellarUStringBuilder&) = delete;
    QuellarUStringBuilder& operator=(const QuellarUStringBuilder&) = delete;

    // Starts over on a caller's buffer (a fixed builder), freeing an owned buffer first.
    void Attach(char16_t* buffer, int32_t capacity);
    // Starts over empty and growable, freeing an owned buffer first.
    void Init();
    void InitWith(const char16_t* text, int32_t length);
    // Frees an owned buffer; the builder is empty and growable afterwards.
    void Free();

    // Inserts before `position` (nothing when it lies beyond the length or the text is null). A
    // negative length runs up to the text's first 0 unit.
    void Insert(int32_t position, const char16_t* text, int32_t length);
    void AppendChar(char16_t unit);
    // count units from start; count -1 runs to the end. Both are clamped to the string.
    void AppendUString(const QuellarUString* string, int32_t start = 0, int32_t count = -1);
    void AppendSpaces(int32_t count);
    // Pads with spaces to `width`, before the text or, with LeftJustify, after it.
    void AppendPadded(const char16_t* text, int32_t length, int32_t width, FormatFlags flags);
    // 8-bit text in code page 0.
    void AppendMultiByte(const char* text, int32_t length);
    void AppendPadded8(const char* text, int32_t length, int32_t width, FormatFlags flags);
    // count bytes from start in code page 0; a count below 1 runs to the end. Both are clamped.
    void AppendCStringObject(const QuellarString* string, int32_t start = 0, int32_t count = -1);
    void AppendInt(int32_t value, int32_t width = 0, FormatFlags flags = 0);
    void AppendInt64(int64_t value, int32_t width = 0, FormatFlags flags = 0);
    void AppendUInt(uint32_t value, int32_t base = 10, int32_t width = 0, FormatFlags flags = 0);
    void AppendUInt64(uint64_t value, int32_t base = 10, int32_t width = 0, FormatFlags flags = 0);
    // A string object's text, "(unknown)" for any other object, "L(null)" for null.
    void AppendObject(InterfaceView* object);

    // The format engine: flags '0' '-' '+' ' ', a width, the modifier "l" (UTF-16 c, s, S; "hh",
    // "h", "ll" and "t" are read and ignored), the conversions d i u o x X b c s S $ % f, no
    // precision. Integers of every C++ type, at their own width; "s" and "S" also take string
    // views. Appends and returns the number of conversions handled.
    int32_t AppendFormatV(const char16_t* format, FormatArgs args);
    template<class... Args>
    int32_t AppendFormat(const char16_t* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> packed { MakeFormatArg(args)... };
        return AppendFormatV(format, packed);
    }
    // As AppendFormat on an emptied builder.
    int32_t FormatV(const char16_t* format, FormatArgs args);
    template<class... Args>
    int32_t Format(const char16_t* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> packed { MakeFormatArg(args)... };
        return FormatV(format, packed);
    }

    void Assign(const char16_t* text, int32_t length);

    // Null while a growable builder has never held a unit.
    const char16_t* GetText() const { return text_; }
    int32_t length() const { return length_; }
    int32_t capacity() const { return capacity_; }
    bool isGrowable() const { return growable_; }

    // A new string with the builder's text (null when it cannot be made).
    QuellarPtr<QuellarUString>& ToUString(QuellarPtr<QuellarUString>& out) const;

private:
    void Clear() { length_ = 0; }
    // Writes the 0 behind the text when there is a buffer.
    void Terminate();
    void InsertGrowing(int32_t position, const char16_t* text, int32_t count);
    void InsertCut(int32_t position, const char16_t* text, int32_t count);
    void AppendLaidOut(const char16_t* area, int32_t length);
    void AppendFixed5(double value);
    // Logs the format of a call whose arguments did not all fit their conversions.
    static void ReportMismatch(const char16_t* format);

    char16_t* text_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
    bool growable_ = true;
};

// A growable byte array for assembling request bodies. It doubles from 8 bytes and shrinks again
// when less than half of it is used.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void Append(const void* data, int32_t count);

    const uint8_t* data() const { return data_.get(); }
    int32_t capacity() const { return capacity_; }
    int32_t length() const { return length_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
};

} // namespace quellar
