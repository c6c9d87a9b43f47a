#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "kernel/text/FormatArgs.h"

#include <array>
#include <cstdint>

namespace quellar {

// Code pages with a meaning of their own to the text reader and writer.
namespace CodePage {
constexpr int32_t kNone = -1;
constexpr int32_t kDefault = 0;
constexpr int32_t kUtf7 = 65000;
constexpr int32_t kUtf8 = 65001;
constexpr int32_t kUtf16LE = 1200;
constexpr int32_t kUtf16BE = 1201;
constexpr int32_t kUtf32LE = 12000;
constexpr int32_t kUtf32BE = 12001;
} // namespace CodePage

// Interface 131: character-set names of documents and protocols to code pages and back.
class CodePageInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 131;

    // Case-insensitive for ASCII letters, names compared whole; -1 when unknown.
    virtual int32_t CodePageByName(const char16_t* name) = 0;
    // The first name of the code page, or null.
    virtual QuellarPtr<QuellarUString>& NameOfCodePage(QuellarPtr<QuellarUString>& out, int32_t codePage) = 0;
    // 0 for UTF-7 and UTF-8 (characters of several bytes), 1 for the table's other code pages, -1
    // for one not in the table.
    virtual int32_t CodePageKind(int32_t codePage) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CodePageInfoInterface() = default;
};

// Interface 128 (also 129): decodes a byte stream into UTF-16 text after its byte-order mark.
class StreamToStringInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 128;
    static constexpr InterfaceId kOtherId = 129;

    // The next character as one UTF-16 unit; 0 at the end, on a failure or with nothing attached.
    virtual char16_t ReadChar() = 0;
    // ReadText(out, count, count).
    virtual QuellarPtr<QuellarUString>& ReadText(QuellarPtr<QuellarUString>& out, int32_t count) = 0;
    // At least `minimum` and at most `maximum` characters, fewer only at the end (-1: no limit);
    // null when nothing could be read.
    virtual QuellarPtr<QuellarUString>& ReadText(QuellarPtr<QuellarUString>& out, int32_t minimum,
        int32_t maximum) = 0;
    // Sets the code page when none is set: 0. Otherwise 0 for the same one, -1 for another.
    virtual ResultCode SetCodePage(int32_t codePage) = 0;
    // The code page after the byte-order mark was looked for; -1 when none is known.
    virtual int32_t GetCodePage() = 0;
    // Not built: -2.
    virtual ResultCode Reserved() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamToStringInterface() = default;
};

// Anything that takes UTF-16 text in pieces: the XML writer's output. Its one operation comes
// first, so every object whose first own operation is WriteText can stand behind this view.
class TextSinkInterface : public InterfaceView {
public:
    // `length` units (-1: up to the terminating 0).
    virtual ResultCode WriteText(const char16_t* text, int32_t length) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TextSinkInterface() = default;
};

// Interface 126 (also 130): encodes UTF-16 text into a code page and writes it to a target stream.
class StringToStreamInterface : public TextSinkInterface {
public:
    static constexpr InterfaceId kId = 126;
    static constexpr InterfaceId kOtherId = 130;

    // `length` units (-1: up to the terminating 0); the target's Write result.
    ResultCode WriteText(const char16_t* text, int32_t length) override = 0;
    virtual ResultCode WriteString(const QuellarUString* string) = 0;
    // Stores the code page and writes its byte-order mark (UTF-8, UTF-16 LE and BE have one).
    virtual ResultCode SetCodePage(int32_t codePage) = 0;
    virtual ResultCode WriteChar(char16_t unit) = 0;
    virtual ResultCode WriteInt(int32_t value) = 0;
    virtual ResultCode WriteUInt(uint32_t value, int32_t base) = 0;
    // Through the string factory's UTF-16 format engine.
    virtual ResultCode WriteFormatV(const char16_t* format, FormatArgs args) = 0;

    template<class... Args>
    ResultCode WriteFormat(const char16_t* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> packed { MakeFormatArg(args)... };
        return WriteFormatV(format, FormatArgs(packed));
    }

protected:
    using TextSinkInterface::TextSinkInterface;
    ~StringToStreamInterface() = default;
};

} // namespace quellar
