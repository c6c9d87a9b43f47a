/*
 * Encodes UTF-16 text in the current code page and passes the bytes straight to the attached
 * stream, holding nothing back. The number, character, string and format writers all end in
 * WriteText, which picks the encoding and hands the bytes to WriteBytes. A stream has to be
 * attached first, which also resets the code page to UTF-8. A byte-order mark goes out at the
 * moment SetCodePage is called, so that call belongs before the first text.
 */
#include "services/text/StringToStream.h"

#include "kernel/services/Create.h"
#include "kernel/text/TextCore.h"

#include <string>

namespace quellar {

namespace {

// UTF-16 code units of one write, so the doubled byte count still fits an int32.
constexpr int32_t kLargestText = 0x3FFFFFFF;

} // namespace

// The three helpers may come back null; the constructor does not fail on that, and each write that
// needs one checks it first.
StringToStream::StringToStream()
    : StringToStreamInterface(ownRefBlock())
    , StreamTargetInterface(ownRefBlock())
    , FlushInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , numbers_(Create<StringNumberInterface>())
    , converter_(Create<StringConverterInterface>())
    , constructor_(Create<StringConstructorInterface>())
{
}

// Each cast picks one interface base of the object, and kAnyInterfaceId gets the same pointer as
// StringToStreamInterface::kId.
InterfaceView* StringToStream::QueryInterface(InterfaceId id)
{
    switch (id) {
    case StringToStreamInterface::kId:
    case StringToStreamInterface::kOtherId:
    case kAnyInterfaceId:
        return static_cast<StringToStreamInterface*>(this);
    case StreamTargetInterface::kId:
        return static_cast<StreamTargetInterface*>(this);
    case FlushInterface::kId:
        return static_cast<FlushInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Null detaches the stream, but only after one has been attached. A stream that cannot be written
// to is refused before any member changes, so the earlier target stays.
ResultCode StringToStream::SetTarget(InterfaceView* stream)
{
    if (!stream && !targetAttached_)
        return Result::InvalidArgument;
    QuellarPtr<WriteStreamInterface> target = QueryAs<WriteStreamInterface>(stream);
    if (stream && !target)
        return Result::InvalidArgument;
    target_ = std::move(target);
    targetAttached_ = true;
    codePage_ = CodePage::kUtf8;
    return Result::Ok;
}

// Uses target_ unchecked, so SetCodePage and WriteText test it before they come here.
ResultCode StringToStream::WriteBytes(const void* bytes, int32_t size)
{
    // An empty text writes nothing; the target would refuse a write of 0 bytes.
    if (size == 0)
        return Result::Ok;
    return target_->Write(bytes, size);
}

ResultCode StringToStream::SetCodePage(int32_t codePage)
{
    if (!target_)
        return Result::NotConfigured;
    codePage_ = codePage;
    switch (codePage) {
    case CodePage::kUtf8: {
        static constexpr uint8_t kMark[] = { 0xEF, 0xBB, 0xBF };
        return WriteBytes(kMark, sizeof kMark);
    }
    case CodePage::kUtf16LE: {
        static constexpr uint8_t kMark[] = { 0xFF, 0xFE };
        return WriteBytes(kMark, sizeof kMark);
    }
    case CodePage::kUtf16BE: {
        static constexpr uint8_t kMark[] = { 0xFE, 0xFF };
        return WriteBytes(kMark, sizeof kMark);
    }
    // Code pages the platform cannot encode.
    case CodePage::kUtf32LE:
    case CodePage::kUtf32BE:
    case 65500:
    case 65501:
        return Result::NotImplemented;
    // Other code pages, 1252 for example, are stored without a mark.
    default:
        return Result::Ok;
    }
}

ResultCode StringToStream::WriteText(const char16_t* text, int32_t length)
{
    if (!targetAttached_ || codePage_ == CodePage::kNone)
        return Result::NotConfigured;
    // Detached after an earlier attach: the text is dropped and counts as success, unlike the
    // NotConfigured of a writer that never had a target.
    if (!target_)
        return Result::Ok;
    if (!text || length < -1)
        return Result::InvalidArgument;
    if (length == -1)
        length = StrLength16(text);
    // 0x3FFFFFFF units make 0x7FFFFFFE bytes, which still fits; one unit more would make
    // 0x80000000 and turn negative as an int32.
    if (length > kLargestText)
        return Result::InvalidArgument;
    if (codePage_ == CodePage::kUtf16LE || codePage_ == CodePage::kUtf16BE) {
        // Bytes are split by hand, so the host's byte order plays no part: 0x20AC becomes AC 20 in
        // little endian and 20 AC in big endian.
        const bool littleEndian = codePage_ == CodePage::kUtf16LE;
        std::string bytes(static_cast<size_t>(length) * 2, '\0');
        for (int32_t i = 0; i < length; ++i) {
            const auto low = static_cast<char>(text[i] & 0xFF);
            const auto high = static_cast<char>(text[i] >> 8);
            bytes[2 * i] = littleEndian ? low : high;
            bytes[2 * i + 1] = littleEndian ? high : low;
        }
        return WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Checked only here because the UTF-16 branch above works without the converter.
    if (!converter_)
        return Result::Failed;
    if (length == 0)
        return Result::Ok;
    StringPtr encoded;
    converter_->UStringToMultiByte(encoded, static_cast<uint32_t>(codePage_), text, length);
    if (!encoded)
        return Result::Failed;
    // Up to the terminating 0, as the platform's conversion hands it back.
    return WriteBytes(encoded->text(), StrLength8(encoded->text()));
}

ResultCode StringToStream::WriteString(const QuellarUString* string)
{
    if (!string)
        return Result::InvalidArgument;
    return WriteText(string->text(), string->length());
}

ResultCode StringToStream::WriteChar(char16_t unit)
{
    // The explicit length is needed because no terminating 0 follows a single unit.
    return WriteText(&unit, 1);
}

ResultCode StringToStream::WriteInt(int32_t value)
{
    if (!numbers_)
        return Result::Failed;
    UStringPtr text;
    // If the conversion gives no text, WriteString turns the null into InvalidArgument.
    return WriteString(numbers_->IntToText(text, value).get());
}

ResultCode StringToStream::WriteUInt(uint32_t value, int32_t base)
{
    if (!numbers_)
        return Result::Failed;
    UStringPtr text;
    if (!numbers_->UIntToTextBase(text, value, base))
        return Result::InvalidArgument;
    return WriteString(text.get());
}

ResultCode StringToStream::WriteFormatV(const char16_t* format, FormatArgs args)
{
    if (!format)
        return Result::InvalidArgument;
    if (!constructor_)
        return Result::Failed;
    // The whole text is formatted before anything is written, so a failed format leaves the target
    // untouched.
    UStringPtr text;
    if (!constructor_->FormatV16(text, format, args))
        return Result::Failed;
    return WriteString(text.get());
}

ResultCode StringToStream::Flush()
{
    const auto output = QueryAs<OutputStreamInterface>(target_);
    const auto flush = QueryAs<FlushInterface>(output);
    return flush ? flush->Flush() : Result::Failed;
}

QuellarPtr<>& StringToStream::GetOrigin(QuellarPtr<>& out)
{
    // Cleared first, so the caller gets null when the target has no origin to report.
    out = nullptr;
    if (const auto origin = QueryAs<StreamOriginInterface>(target_))
        origin->GetOrigin(out);
    return out;
}

} // namespace quellar
