/*
 * Pulls bytes from an attached stream and decodes them to UTF-16, one character or one block at a
 * time. SetSource comes first; the first read or code page query then looks for a byte-order mark,
 * which settles the code page and with it the decoding path. UTF-16 is assembled here from byte
 * pairs, while other code pages go through the string converter. Where a read has to look ahead,
 * the surplus bytes are handed back through the reader's SeekBack, so the stream position stays
 * right for the next call.
 */
#include "services/text/StreamToString.h"

#include "kernel/services/Create.h"
#include "services/stream/StreamAdapterInterfaces.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace quellar {

namespace {

struct ByteOrderMark {
    // Entries past `length` are padding and are not compared.
    std::array<uint8_t, 4> bytes;
    int32_t length;
    int32_t codePage;
};

// Tried in this order; the first whose bytes all match wins, so the four-byte marks go first.
constexpr std::array<ByteOrderMark, 7> kMarks = { {
    { { 0x00, 0x00, 0xFE, 0xFF }, 4, CodePage::kUtf32BE },
    { { 0xFF, 0xFE, 0x00, 0x00 }, 4, CodePage::kUtf32LE },
    { { 0x00, 0x00, 0xFF, 0xFE }, 4, 65500 },
    { { 0xFE, 0xFF, 0x00, 0x00 }, 4, 65501 },
    { { 0xEF, 0xBB, 0xBF, 0x00 }, 3, CodePage::kUtf8 },
    { { 0xFE, 0xFF, 0x00, 0x00 }, 2, CodePage::kUtf16BE },
    { { 0xFF, 0xFE, 0x00, 0x00 }, 2, CodePage::kUtf16LE },
} };

// Larger rests are read in chunks rather than allocated at once.
constexpr int64_t kLargestWholeRest = 1 << 30;

bool IsUtf16(int32_t codePage)
{
    return codePage == CodePage::kUtf16LE || codePage == CodePage::kUtf16BE;
}

// The bytes 0x41 0x00 give 0x0041 in little-endian order. Any other code page is taken as
// big-endian, so callers check IsUtf16 first.
char16_t Unit(uint8_t first, uint8_t second, int32_t codePage)
{
    return codePage == CodePage::kUtf16LE ? static_cast<char16_t>(first | (second << 8))
                                          : static_cast<char16_t>(second | (first << 8));
}

} // namespace

// A helper that cannot be created does not fail the construction; the methods test each one before
// they use it.
StreamToString::StreamToString()
    : StreamToStringInterface(ownRefBlock())
    , StreamSourceInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , converter_(Create<StringConverterInterface>())
    , constructor_(Create<StringConstructorInterface>())
    , codePages_(Create<CodePageInfoInterface>())
{
}

// The buffer is larger than a chunk because ReadUtf16 puts a byte left over from the last read in
// front of up to kChunk new ones.
bool StreamToString::HasScratch()
{
    // Made on the first block read: a reader that takes characters one by one, or only settles
    // the code page, never needs it.
    return scratch_.size() >= kChunk + 2 || scratch_.Init(kChunk + 2, 0);
}

InterfaceView* StreamToString::QueryInterface(InterfaceId id)
{
    switch (id) {
    case StreamToStringInterface::kId:
    case StreamToStringInterface::kOtherId:
    case kAnyInterfaceId:
        return static_cast<StreamToStringInterface*>(this);
    case StreamSourceInterface::kId:
        return static_cast<StreamSourceInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Also forgets a code page set by the caller, so SetCodePage has to follow SetSource.
void StreamToString::Reset()
{
    attached_ = false;
    markTested_ = false;
    codePage_ = CodePage::kNone;
    variableLength_ = false;
}

ResultCode StreamToString::SetSource(InterfaceView* stream)
{
    if (!stream) {
        if (!attached_)
            return Result::NotConfigured;
        reader_ = nullptr;
        Reset();
        return Result::Ok;
    }
    QuellarPtr<RewindableStreamInterface> reader = QueryAs<RewindableStreamInterface>(stream);
    if (!reader || reader->GetRewindLimit() < kLookBehind) {
        // Looking ahead at marks and characters needs a few bytes to step back over.
        const auto back = Create<SourceStreamBackBufferInterface>();
        const auto size = QueryAs<BufferSizeInterface>(back);
        const auto source = QueryAs<StreamSourceInterface>(back);
        if (!size || !source || size->SetBufferSize(kLookBehind) < 0)
            return Result::Failed;
        const ResultCode result = source->SetSource(stream);
        if (result < 0)
            return result;
        reader = back;
    }
    // Replaced only after every step that can fail, so a failed SetSource leaves the former source
    // attached and its state untouched.
    reader_ = std::move(reader);
    Reset();
    attached_ = true;
    return Result::Ok;
}

QuellarPtr<>& StreamToString::GetOrigin(QuellarPtr<>& out)
{
    out = nullptr;
    if (const auto origin = QueryAs<StreamOriginInterface>(reader_))
        origin->GetOrigin(out);
    return out;
}

// Code page 0 is UTF-8 (with escapes for stray bytes) on this platform, so its characters take
// several bytes as well: a character cut between two reads would decode as two escapes.
bool StreamToString::IsUtf8Family() const
{
    return codePage_ == CodePage::kUtf8 || codePage_ == CodePage::kDefault;
}

// Sets the page and variableLength_ together, since the readers rely on the flag to decide whether
// a character may continue in later bytes. Without the code page table only the UTF-8 family
// counts as variable.
void StreamToString::UseCodePage(int32_t codePage)
{
    codePage_ = codePage;
    variableLength_ = IsUtf8Family() || (codePages_ && codePages_->CodePageKind(codePage) == 0);
}

// Fills in a page that is still open but does not change a settled one; naming the same page again
// succeeds. A page set before the mark test is still replaced if the stream has a mark, because
// CheckMark calls UseCodePage directly.
ResultCode StreamToString::SetCodePage(int32_t codePage)
{
    if (codePage_ == CodePage::kNone || codePage_ == -2) {
        UseCodePage(codePage);
        return Result::Ok;
    }
    return codePage == codePage_ ? Result::Ok : Result::Failed;
}

int32_t StreamToString::GetCodePage()
{
    if (!attached_)
        return CodePage::kNone;
    CheckMark();
    return codePage_;
}

int32_t StreamToString::ReadUpTo(uint8_t* buffer, int32_t size)
{
    int32_t total = 0;
    while (total < size) {
        int32_t count = 0;
        const ResultCode result = reader_->Read(buffer + total, size - total, &count);
        // Keeps a count outside the request from moving the write position out of the buffer.
        // Bytes that arrive together with a failure still count.
        count = std::clamp(count, 0, size - total);
        total += count;
        if (result < 0 || count == 0)
            break;
    }
    return total;
}

void StreamToString::CheckMark()
{
    if (markTested_)
        return;
    // Set before reading, so an empty source is not tested again.
    markTested_ = true;
    std::array<uint8_t, 4> head {};
    const int32_t read = ReadUpTo(head.data(), static_cast<int32_t>(head.size()));
    if (read == 0)
        return;
    for (const ByteOrderMark& mark : kMarks) {
        if (read >= mark.length && std::memcmp(head.data(), mark.bytes.data(), static_cast<size_t>(mark.length)) == 0) {
            // Steps back over what was read beyond the mark. For EF BB BF 41 the mark takes 3 of
            // the 4 bytes, so one goes back and the text starts at 41.
            reader_->SeekBack(read - mark.length);
            UseCodePage(mark.codePage);
            return;
        }
    }
    reader_->SeekBack(read);
}

// In UTF-8 a byte of the form 10xxxxxx continues a character and any other starts one: C3 starts
// and A9 continues. Other pages ask the converter.
bool StreamToString::StartsCharacter(uint8_t byte)
{
    if (IsUtf8Family())
        return (byte & 0xC0) != 0x80;
    return converter_ && converter_->IsCharacterBoundaryByte(static_cast<uint32_t>(codePage_), byte) == 0;
}

bool StreamToString::ContinuesCharacter(uint8_t byte)
{
    if (IsUtf8Family())
        return (byte & 0xC0) == 0x80;
    return converter_ && converter_->IsCharacterBoundaryByte(static_cast<uint32_t>(codePage_), byte) == 1;
}

// 0 means no source, no more bytes or nothing decoded, and cannot be told from a zero character in
// the text. While no code page is settled, each byte is returned as its own unit.
char16_t StreamToString::ReadChar()
{
    if (!attached_)
        return 0;
    CheckMark();
    std::array<uint8_t, 8> bytes {};
    if (IsUtf16(codePage_)) {
        if (ReadUpTo(bytes.data(), 2) < 2)
            return 0;
        return Unit(bytes[0], bytes[1], codePage_);
    }
    if (ReadUpTo(bytes.data(), 1) < 1)
        return 0;
    int32_t length = 1;
    if (variableLength_ && StartsCharacter(bytes[0])) {
        // Reads up to 7 bytes ahead, which is within kLookBehind, and returns those that do not
        // continue the character. For C3 A9 62 one byte continues, so 62 goes back and the length
        // is 2.
        const int32_t more = ReadUpTo(bytes.data() + 1, static_cast<int32_t>(bytes.size()) - 1);
        int32_t continuing = 0;
        while (continuing < more && ContinuesCharacter(bytes[1 + continuing]))
            ++continuing;
        if (more > continuing)
            reader_->SeekBack(more - continuing);
        length += continuing;
    }
    if (codePage_ == CodePage::kNone)
        return bytes[0];
    if (!converter_)
        return 0;
    UStringPtr text;
    converter_->MultiByteToUString(text, static_cast<uint32_t>(codePage_), reinterpret_cast<const char*>(bytes.data()),
        length);
    return text && text->length() > 0 ? text->text()[0] : 0;
}

UStringPtr& StreamToString::ReadText(UStringPtr& out, int32_t count)
{
    return ReadText(out, count, count);
}

// A negative maximum means no limit, and a negative minimum reads on until the maximum or the end.
// A minimum of 0 stops after one pass. UTF-16 reads ignore the minimum.
UStringPtr& StreamToString::ReadText(UStringPtr& out, int32_t minimum, int32_t maximum)
{
    out = nullptr;
    if (!attached_ || !constructor_)
        return out;
    CheckMark();
    minimum = std::max(minimum, -1);
    maximum = std::max(maximum, -1);
    if (maximum >= 0 && minimum > maximum)
        return out;
    if (IsUtf16(codePage_))
        return ReadUtf16(out, maximum);
    return ReadMultiByte(out, minimum, maximum);
}

UStringPtr& StreamToString::ReadUtf16(UStringPtr& out, int32_t maximum)
{
    if (!HasScratch())
        return out;
    std::u16string text;
    int64_t wanted = maximum;
    // A source may deliver an odd count: its last byte waits in front of the next read.
    bool carrying = false;
    uint8_t* bytes = scratch_.data();
    while (wanted != 0) {
        const int32_t offset = carrying ? 1 : 0;
        int32_t ask = kChunk;
        // Counts the carried byte as part of the request: 3 wanted units with one byte waiting
        // need 5 more. The 64-bit type keeps the doubling from overflowing.
        if (wanted > 0)
            ask = static_cast<int32_t>(std::min<int64_t>(ask, wanted * 2 - offset));
        int32_t count = 0;
        const ResultCode result = reader_->Read(bytes + offset, ask, &count);
        count = std::clamp(count, 0, ask);
        const int32_t total = offset + count;
        const int32_t units = total / 2;
        for (int32_t i = 0; i < units; ++i)
            text.push_back(Unit(bytes[2 * i], bytes[2 * i + 1], codePage_));
        // After 5 bytes two units are complete and the fifth byte moves to the front, where the
        // next read is placed behind it. At the end of the stream a lone last byte is dropped.
        carrying = (total & 1) != 0;
        if (carrying)
            bytes[0] = bytes[total - 1];
        if (wanted > 0)
            wanted -= units;
        if (result < 0 || count == 0)
            break;
    }
    if (!text.empty())
        constructor_->FromText16(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// Every false is returned before a byte is read, so the caller can go on in chunks from the same
// position.
bool StreamToString::ReadWholeRest(QuellarMemBlock& raw)
{
    const auto seekable = QueryAs<SeekableStreamInterface>(reader_);
    if (!seekable)
        return false;
    const int64_t size = seekable->GetSize();
    const int64_t position = seekable->GetPosition();
    // The size may come from a network reply: an allocation that fails falls back to chunks.
    if (size < 0 || position < 0 || size < position || size - position >= kLargestWholeRest)
        return false;
    // The extra byte keeps the size above 0 at the end of the stream; the size test before it
    // keeps the sum within int32_t.
    const int32_t room = static_cast<int32_t>(size - position) + 1;
    if (!raw.Resize(room))
        return false;
    const int32_t read = ReadUpTo(raw.data(), room);
    raw.Resize(read);
    return true;
}

bool StreamToString::ReadPass(QuellarMemBlock& raw, int32_t limit)
{
    raw.Resize(0);
    // Only an unlimited pass tries to take the whole rest at once; a limited one, or a failed try,
    // goes through the chunks.
    if (limit != 0 && (limit > 0 || !ReadWholeRest(raw))) {
        while (limit < 0 || raw.size() < limit) {
            const int32_t ask = limit < 0 ? kChunk : std::min(kChunk, limit - raw.size());
            int32_t count = 0;
            const ResultCode result = reader_->Read(scratch_.data(), ask, &count);
            count = std::clamp(count, 0, ask);
            if (count > 0 && !raw.Append(scratch_.data(), count))
                break;
            if (result < 0 || count == 0)
                break;
        }
    }
    // A limit may have cut the last character: its continuation bytes follow.
    if (variableLength_ && limit > 0 && raw.size() == limit) {
        uint8_t next = 0;
        while (ReadUpTo(&next, 1) == 1) {
            if (!ContinuesCharacter(next)) {
                reader_->SeekBack(1);
                break;
            }
            if (!raw.Append(&next, 1))
                break;
        }
    }
    return raw.size() > 0;
}

UStringPtr& StreamToString::ReadMultiByte(UStringPtr& out, int32_t minimum, int32_t maximum)
{
    if (!converter_ || !HasScratch())
        return out;
    QuellarMemBlock raw;
    if (!raw.Init(0, QuellarMemBlock::kExactFirst))
        return out;
    int32_t maximumLeft = maximum;
    int32_t minimumLeft = minimum;
    do {
        if (!ReadPass(raw, maximumLeft))
            break;
        // The piece ends at the first zero byte. A zero at the very front leaves no piece, which
        // ends the read.
        const void* zero = std::memchr(raw.data(), 0, static_cast<size_t>(raw.size()));
        const int32_t length = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - raw.data()) : raw.size();
        UStringPtr piece;
        if (length > 0) {
            converter_->MultiByteToUString(piece, static_cast<uint32_t>(codePage_),
                reinterpret_cast<const char*>(raw.data()), length);
        }
        if (!piece || piece->length() == 0)
            break;
        // Taken before the piece is moved into `out`, as it is needed for both counts below.
        const int32_t decoded = piece->length();
        if (!out) {
            out = std::move(piece);
        } else {
            UStringPtr joined;
            constructor_->Concat16(joined, out->text(), out->length(), piece->text(), piece->length());
            if (!joined)
                break;
            out = std::move(joined);
        }
        // A pass takes as many bytes as characters are left, so several may be needed: with a
        // maximum of 3, C3 A9 61 62 gives two characters, then one. The clamp matters because a
        // character can decode to two units: 1 - 2 would be -1, which means no limit.
        if (maximumLeft > 0)
            maximumLeft = std::max(0, maximumLeft - decoded);
        if (minimumLeft > 0)
            minimumLeft = std::max(0, minimumLeft - decoded);
    } while (maximumLeft != 0 && minimumLeft != 0);
    return out;
}

} // namespace quellar
