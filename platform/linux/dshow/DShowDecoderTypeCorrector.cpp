/*
 * Offers alternative media types for inputs that a device decoder knows under a subtype of its
 * own. GetCorrections converts the input to its DirectShow form, finds it in a table by major type
 * and subtype, copies the record for each matching row, swaps the subtype and has BuildBlock lay
 * out a format block of the row's kind. The builders write into a vector that the record merely
 * borrows until the finished type is made. A match also runs RegisterWindow, which writes a
 * registry value named after the stored window name.
 */
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/types/FormatBlocks.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

using namespace DecoderCorrection;

// The first two ids select the row, alternative replaces the subtype, and kind picks the layout in
// BuildBlock. A Null kind copies the input's block unchanged.
struct CorrectionRow {
    Guid major;
    Guid input;
    Guid alternative;
    Guid kind;
};

const CorrectionRow kCorrections[] = {
    {MediaGuids::MajorAudio, FourCCGuid(FourCC("MP4A")), AacSubtype, AacKind},
    {MediaGuids::MajorAudio, FourCCGuid(FourCC("AAC0")), AacSubtype, MediaGuids::Null},
    {MediaGuids::MajorVideo, FourCCGuid(FourCC("XVID")), Mpeg4Subtype, Mpeg4Kind},
    {MediaGuids::MajorVideo, FourCCGuid(FourCC("MP4V")), Mpeg4Subtype, Mpeg4Kind},
    {MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, AvcSubtype, AvcKind},
};

// An MPEG-4 visual object sequence, object and object layer for the picture size written into it.
constexpr uint8_t kMpeg4Header[] = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0xCD, 0x00, 0x04, 0x00, 0x14, 0x63, 0x00, 0x00,
    0x01, 0xB2, 0x4C, 0x61, 0x76, 0x63, 0x35, 0x31, 0x2E, 0x32, 0x35, 0x2E, 0x30};
static_assert(sizeof kMpeg4Header == kMpeg4HeaderSize);

// MPEG2VIDEOINFO after its VIDEOINFOHEADER2 (72 bytes) and its 40-byte bitmap header.
constexpr uint32_t kSequenceHeaderSizeAt = 116;
// The size field at 116 takes 4 bytes and three more 32-bit fields follow it, so the data starts
// at 116 + 4 + 12 = 132.
constexpr uint32_t kSequenceHeaderAt = 132;

constexpr char16_t kWindowKey[] = u"registry://HKEY_LOCAL_MACHINE/SOFTWARE/HTC/ConcurrenceMgr/Wnd/";

uint16_t BigEndian16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

void PutSetupRecord(uint8_t* p, const uint32_t (&words)[7])
{
    for (int n = 0; n < 7; ++n)
        LE::Put32(p + 4 * n, words[n]);
}

// The MPEG-4 kind: the input's block followed by the stream header sized for the picture.
void BuildMpeg4Block(const MediaTypeRecord& record, const uint8_t* header, std::vector<uint8_t>& block)
{
    block.assign(record.pbFormat, record.pbFormat + record.cbFormat);
    const size_t at = block.size();
    block.insert(block.end(), std::begin(kMpeg4Header), std::end(kMpeg4Header));
    // Width and height are 13-bit fields that do not start on byte boundaries. For 176 x 144 the
    // four writes below contribute 176 >> 5 = 5, then 0x80 from the low five width bits, then 144
    // >> 3 = 0x12, then 0 from the low three height bits.
    const uint32_t width = LE::U32(header + Bih::Width) & 0x1FFF;
    const uint32_t height = LE::U32(header + Bih::Height) & 0x1FFF;
    uint8_t* layer = &block[at];
    layer[25] = uint8_t(width >> 5);
    // This byte and layer[28] already hold set bits of the template, so the size bits are ORed in
    // rather than assigned.
    layer[26] |= uint8_t((width << 3) | (height >> 11));
    layer[27] = uint8_t(height >> 3);
    layer[28] |= uint8_t(height << 5);
}

// The AVC kind: a VIDEOINFOHEADER, the input's bitmap header, the set-up record and the parameter
// sets. The record's first word is the sets' offset in the block.
bool BuildAvcBlock(const MediaTypeRecord& record, const uint8_t* header, MediaTypeRecord& corrected,
    std::vector<uint8_t>& block)
{
    const uint8_t* input = record.pbFormat;
    const bool mpeg2 = record.formattype == MediaGuids::FormatMPEG2Video;
    // Both counts include a set's own two length bytes. Without MPEG-2 input they stay at 2, which
    // leaves two empty sets with zero lengths in the block.
    uint32_t first = 2;
    uint32_t second = 2;
    const uint8_t* sets = nullptr;
    if (mpeg2) {
        // This test also keeps the unsigned subtraction below from wrapping.
        if (record.cbFormat < kSequenceHeaderAt)
            return false;
        // Each length is checked before it is used to read on. With count 10 and a first length of
        // 4, first becomes 6, the second length field still fits at 6 and 7, and second may be at
        // most 10 - 6 = 4.
        const uint32_t count = LE::U32(input + kSequenceHeaderSizeAt);
        if (count > record.cbFormat - kSequenceHeaderAt || count < 2)
            return false;
        sets = input + kSequenceHeaderAt;
        first = 2u + BigEndian16(sets);
        if (first + 2 > count)
            return false;
        second = 2u + BigEndian16(sets + first);
        if (second > count - first)
            return false;
    }
    const uint32_t headerSize = std::max(LE::U32(header + Bih::Size), Bih::kSize);
    // With the 48 bytes that precede the bitmap header, a 40-byte bitmap header and the 28-byte
    // record, the sets start at 116.
    const uint32_t setsAt = Vih::kHeaderAt + headerSize + kSetupRecordSize;
    block.assign(setsAt + first + second, 0);
    // VIDEOINFOHEADER2 opens with the same rectangles, rates and frame time as VIDEOINFOHEADER, so
    // these bytes carry over as they are. For another input format they stay zero.
    if (mpeg2)
        std::copy(input, input + Vih::kHeaderAt, block.begin());
    uint8_t* bitmap = &block[Vih::kHeaderAt];
    std::copy(header, header + headerSize, bitmap);
    LE::Put16(bitmap + Bih::BitCount, 16);
    LE::Put32(bitmap + Bih::Compression, 0);
    LE::Put32(bitmap + Bih::SizeImage, 0);
    PutSetupRecord(&block[Vih::kHeaderAt + headerSize], {setsAt, first + second, first, second, 2, 2, 3});
    if (sets)
        std::copy(sets, sets + first + second, &block[setsAt]);
    // The block no longer has the input's layout, so the record has to name the new one.
    corrected.formattype = MediaGuids::FormatVideoInfo;
    corrected.bFixedSizeSamples = 1;
    corrected.bTemporalCompression = 0;
    return true;
}

// The AAC kind: the WAVEFORMATEX with its extra size grown by the set-up record, the record and the
// input's extra bytes. Another format type keeps its block.
bool BuildAacBlock(const MediaTypeRecord& record, std::vector<uint8_t>& block)
{
    if (!(record.formattype == MediaGuids::FormatWaveFormatEx)) {
        block.assign(record.pbFormat, record.pbFormat + record.cbFormat);
        return true;
    }
    const uint8_t* wave = record.pbFormat;
    if (!wave || record.cbFormat < Wfx::kSize)
        return false;
    const uint32_t extra = LE::U16(wave + Wfx::CbSize);
    // The first test keeps the copy of the extra bytes inside the input, the second keeps the
    // grown size within the 16-bit field. With 2 extra bytes the field becomes 30 and the block 18
    // + 28 + 2 = 48 bytes.
    if (extra > record.cbFormat - Wfx::kSize || extra + kSetupRecordSize > 0xFFFF)
        return false;
    block.assign(Wfx::kSize + kSetupRecordSize + extra, 0);
    std::copy(wave, wave + Wfx::kSize, block.begin());
    LE::Put16(&block[Wfx::CbSize], uint16_t(extra + kSetupRecordSize));
    PutSetupRecord(&block[Wfx::kSize], {0, extra, 0xFFFFFFFF, 0, 0, 0, 0});
    std::copy(wave + Wfx::kSize, wave + Wfx::kSize + extra, &block[Wfx::kSize + kSetupRecordSize]);
    return true;
}

} // namespace

DShowDecoderTypeCorrector::DShowDecoderTypeCorrector()
    : DShowDecoderTypeCorrectorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
    , types_(Create<DSTypeConstructorInterface>())
{
}

InterfaceView* DShowDecoderTypeCorrector::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == DShowDecoderTypeCorrectorInterface::kId)
        return static_cast<DShowDecoderTypeCorrectorInterface*>(this);
    if (id == ClassInfoInterface::kId || id == kSharedInstanceId)
        return static_cast<ClassInfoInterface*>(this);
    return nullptr;
}

ResultCode DShowDecoderTypeCorrector::SetWindowName(QuellarUString* name)
{
    // Outlives the guard, so the old name is released after the lock is let go.
    QuellarPtr<QuellarUString> previous;
    ObjectLock guard(lock());
    previous = std::exchange(windowName_, QuellarPtr<QuellarUString>(name));
    return Result::Ok;
}

void DShowDecoderTypeCorrector::RegisterWindow()
{
    QuellarPtr<QuellarUString> name;
    {
        // The name is picked up under the lock and used outside it, so the stream work below does
        // not hold up SetWindowName.
        ObjectLock guard(lock());
        name = windowName_;
    }
    if (!name)
        return;
    // A window named Main gives a path that ends in /Wnd/Main.dword.
    const std::u16string url = kWindowKey + std::u16string(name->text(), size_t(name->length())) + u".dword";
    QuellarPtr<QuellarUString> text;
    UString::Create(text, url.c_str(), static_cast<int32_t>(url.size()));
    const auto files = QueryAs<FileCreateInterface>(Create<FileSystemInterface>());
    QuellarPtr<WriteStreamInterface> value;
    if (!files || !text || !files->Create(value, text.get(), 3))
        return;
    // Written as the four bytes 03 00 00 00, whatever the byte order of the host.
    uint8_t three[4];
    LE::Put32(three, 3);
    value->Write(three, sizeof three);
    if (const auto flush = QueryAs<FlushInterface>(value))
        flush->Flush();
}

bool DShowDecoderTypeCorrector::BuildBlock(const MediaTypeRecord& record, const Guid& kind,
    MediaTypeRecord& corrected, std::vector<uint8_t>& block)
{
    if (kind == AacKind)
        return BuildAacBlock(record, block);
    if (kind == MediaGuids::Null) {
        // An input without a block leaves the vector empty, which GetCorrections turns into a null
        // pointer with size 0.
        if (record.pbFormat)
            block.assign(record.pbFormat, record.pbFormat + record.cbFormat);
        return true;
    }
    // The video kinds need the picture's bitmap header.
    const uint8_t* header = nullptr;
    if (ops_->GetBitmapHeader(&header, &record, nullptr, nullptr) < 0 || !header)
        return false;
    if (kind == Mpeg4Kind) {
        BuildMpeg4Block(record, header, block);
        return true;
    }
    return BuildAvcBlock(record, header, corrected, block);
}

ResultCode DShowDecoderTypeCorrector::GetCorrections(QuellarPtr<QuellarSmartArray>& out, MediaFormatInterface* type)
{
    // A list that is passed in is added to, not cleared.
    if (!out)
        out = Create<QuellarSmartArray>();
    QuellarPtr<MediaTypeInterface> form;
    if (types_ && type)
        types_->ToMediaType(form, type);
    // A type without a DirectShow form has no corrections, which counts as success.
    if (!form || !out || !ops_)
        return Result::Ok;
    const MediaTypeRecord& record = *form->GetRecord();
    ResultCode result = Result::Ok;
    for (const CorrectionRow& row : kCorrections) {
        if (!(row.major == record.majortype) || !(row.input == record.subtype))
            continue;
        RegisterWindow();
        // A shallow copy: its pbFormat points into the input's block until it is replaced below,
        // so this record must not free it.
        MediaTypeRecord corrected = record;
        corrected.subtype = row.alternative;
        std::vector<uint8_t> block;
        if (!BuildBlock(record, row.kind, corrected, block)) {
            // A row that fails is reported in the result but does not stop the rows after it, and
            // the list keeps what it already holds.
            result = Result::Failed;
            continue;
        }
        corrected.cbFormat = static_cast<uint32_t>(block.size());
        // The vector owns these bytes and ends with this pass of the loop, so the type has to be
        // made before then.
        corrected.pbFormat = block.empty() ? nullptr : block.data();
        QuellarPtr<MediaTypeInterface> made;
        types_->CopyMediaType(made, &corrected);
        if (made)
            out->Add(made.get());
    }
    return result;
}

} // namespace quellar
