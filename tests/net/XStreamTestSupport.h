/*
 * Gives the stream tests their shared tools: a reader that cuts finished stream bytes into records
 * and compact packets, a receiver that logs what is delivered to it, and a fixture that builds
 * media types and runs a splitter. Written bytes can be checked in two ways: by their layout
 * through WalkXStream, or by what the splitter delivers through SplitInto. Both report trouble to
 * the running gtest test and still return what they have, so a caller can go on comparing.
 */
#pragma once

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/MediaClasses.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaGuid.h"
#include "net/NetClasses.h"
#include "net/xstream/QuellarXSplitter.h"
#include "net/xstream/XStreamFormat.h"
#include "services/ServicesClasses.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quellar::testing {

// One record or compact packet of a written X-stream, as a test reads it back.
struct XStreamItem {
    Guid type;       // the record type; XStreamGuid::Sample for a compact packet
    bool compact = false;
    // Offset of the item's first byte from the start of the stream, so a test can match it against
    // a requested byte range.
    int64_t position = 0;
    // Padding after a record and the payload of a compact packet are left out, so the size can be
    // less than the distance to the next item.
    std::vector<uint8_t> bytes; // the whole record or the compact header
    CompactHeader header;       // compact packets only
};

// Walks the records and compact packets of a complete stream; fails the test on damage.
inline std::vector<XStreamItem> WalkXStream(const std::vector<uint8_t>& file)
{
    std::vector<XStreamItem> items;
    // Stays 0 until a Header record has been read, so compact packets are not looked for before
    // the stream has declared that it uses them.
    uint32_t flags = 0;
    size_t at = 0;
    while (at < file.size()) {
        XStreamItem item;
        item.position = int64_t(at);
        const int32_t left = int32_t(file.size() - at);
        // The compact form is tried first and counts only when it parses completely. Any other
        // answer falls through to the full record check, because full records may still stand
        // between compact packets.
        if ((flags & XStreamFlags::Compressed)
            && DecodeCompactHeader(file.data() + at, left, flags, item.header) == CompactParse::Complete) {
            item.type = XStreamGuid::Sample;
            item.compact = true;
            item.bytes.assign(file.begin() + at, file.begin() + at + item.header.headerBytes);
            // Compact packets are not padded. With a header of 8 bytes and a payload of 300, the
            // next item starts 308 bytes further on.
            at += item.header.headerBytes + item.header.length;
            items.push_back(std::move(item));
            continue;
        }
        // The check below works on a 32-byte record header, so a shorter tail cannot be a record.
        // Leaving the loop keeps the items found so far.
        if (left < 32) {
            ADD_FAILURE() << "truncated record at " << at;
            break;
        }
        const int32_t size = CheckRecordHeader(file.data() + at, XStreamLayout::DefaultRecordLimit);
        // A negative size means the header was rejected. The padded size must fit as well, so even
        // the last record needs its padding present in the file.
        if (size < 0 || PaddedRecordSize(size) > left) {
            ADD_FAILURE() << "damaged record at " << at;
            break;
        }
        item.type = RecordType(file.data() + at);
        item.bytes.assign(file.begin() + at, file.begin() + at + size);
        // The flags are the four bytes at offset 32, hence the minimum of 36. They govern how the
        // items after this record are read.
        if (item.type == XStreamGuid::Header && size >= 36)
            flags = LoadLE32(file.data() + at + 32);
        // The copy above takes the bare size, but the step takes the padded one, since the next
        // item begins after the padding.
        at += size_t(PaddedRecordSize(size));
        items.push_back(std::move(item));
    }
    return items;
}

// A receiver that records what reaches it, in order: "flush", "type", or a sample.
class RecordingReceiver final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    // For kinds other than "sample" the data is empty and time and flags are 0. The bytes are a
    // copy, so they outlive the buffer given to Receive.
    struct Event {
        std::string kind;
        std::vector<uint8_t> data;
        Ticks time = 0;
        uint32_t flags = 0;
    };

    RecordingReceiver()
        : MediaReceiverInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == kAnyInterfaceId
            ? static_cast<MediaReceiverInterface*>(this)
            : nullptr;
    }

    ResultCode SetInputType(MediaFormatInterface*) override
    {
        events.push_back({"type", {}, 0, 0});
        return 0;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        events.push_back({"sample", std::vector<uint8_t>(data, data + size), start, flags});
        // The callback is taken out before it runs, so a nested Receive does not run it again and
        // it may install a successor. The sample is already logged by then.
        if (onReceive)
            std::exchange(onReceive, nullptr)();
        // Read after the callback, which can therefore still change the answer to this very
        // sample.
        return refuse;
    }
    ResultCode Flush() override
    {
        events.push_back({"flush", {}, 0, 0});
        return 0;
    }
    ResultCode Disconnect() override
    {
        events.push_back({"disconnect", {}, 0, 0});
        return 0;
    }

    std::vector<Event> Samples() const
    {
        std::vector<Event> samples;
        for (const Event& event : events)
            if (event.kind == "sample")
                samples.push_back(event);
        return samples;
    }

    std::vector<Event> events;
    // The answer Receive gives. A sample is logged even when this is an error, so refused
    // deliveries show up in the events too.
    ResultCode refuse = 0;
    // Runs once, inside the next Receive.
    std::function<void()> onReceive;
};

// A services object with the services', media and network classes.
class XStreamFixture : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterMediaClasses(registry);
        RegisterNetClasses(registry);
    }

    static QuellarPtr<MediaTypeInterface> VideoType(uint32_t fourcc = FourCC("I420"), int32_t width = 176,
        int32_t height = 144)
    {
        // Laid out as a BITMAPINFOHEADER: one plane, 12 bits per pixel and an image size of width
        // * height * 3 / 2. The default 176 x 144 gives 38016 bytes. Another fourcc changes only
        // the compression field, not the bit depth or the size.
        uint8_t header[40] = {};
        StoreLE32(header, 40);
        StoreLE32(header + 4, uint32_t(width));
        StoreLE32(header + 8, uint32_t(height));
        StoreLE16(header + 12, 1);
        StoreLE16(header + 14, 12);
        StoreLE32(header + 16, fourcc);
        StoreLE32(header + 20, uint32_t(width * height * 3 / 2));
        QuellarPtr<MediaTypeInterface> type;
        Create<DSTypeConstructorInterface>()->NewVideoTypeFromHeader(type, 0, header, 0, 0);
        return type;
    }

    static QuellarPtr<MediaTypeInterface> PcmType(uint16_t channels = 2, uint32_t rate = 44100)
    {
        // Laid out as a WAVEFORMATEX for 16-bit PCM, with the trailing extra size left at 0. The
        // defaults give a block of 4 bytes and 44100 * 2 * 2 = 176400 bytes per second.
        uint8_t wave[18] = {};
        StoreLE16(wave, 1);
        StoreLE16(wave + 2, channels);
        StoreLE32(wave + 4, rate);
        StoreLE32(wave + 8, rate * channels * 2);
        StoreLE16(wave + 12, uint16_t(channels * 2));
        StoreLE16(wave + 14, 16);
        QuellarPtr<MediaTypeInterface> type;
        Create<DSTypeConstructorInterface>()->NewAudioType(type, uint32_t(channels * 2), wave, nullptr);
        return type;
    }

    static QuellarPtr<MediaTypeInterface> TextType()
    {
        QuellarPtr<MediaTypeInterface> type;
        Create<DSTypeConstructorInterface>()->NewTextType(type, nullptr, 0);
        return type;
    }

    // Splits a whole stream into `receivers`, one per stream in order; the last ReadNext result.
    static ResultCode SplitInto(const std::vector<uint8_t>& bytes, std::vector<QuellarPtr<RecordingReceiver>>& receivers)
    {
        auto source = Create<DataBufferInterface>();
        source->CopyIn(bytes.data(), int32_t(bytes.size()));
        // Puts the read position at the first byte, so the splitter meets the stream from its
        // header on.
        QueryAs<SeekableStreamInterface>(source)->Seek(0);
        auto splitter = Create<XSplitterInterface>();
        EXPECT_EQ(splitter->Open(source.get()), 0);
        QuellarPtr<QuellarSmartArray> streams;
        splitter->GetStreams(streams);
        for (int32_t i = 0; streams && i < streams->Count(); ++i) {
            QuellarPtr<> stream;
            streams->GetAt(stream, i);
            // The caller's vector keeps a reference, so the recorded events can be read after the
            // splitter is gone. New receivers are appended; index i matches stream i only if the
            // vector came in empty.
            receivers.push_back(QuellarPtr<RecordingReceiver>(new RecordingReceiver));
            QueryAs<MediaOutputConnectInterface>(stream)->ConnectOutput(receivers.back().get());
        }
        ResultCode result = 0;
        // Ends on an error or on the end record, so the returned value is one of these two and the
        // caller tells them apart.
        while ((result = splitter->ReadNext(nullptr)) >= 0 && result != QuellarXSplitter::kEndRecord) {
        }
        return result;
    }

    static std::vector<uint8_t> Contents(DataBufferInterface* buffer)
    {
        return std::vector<uint8_t>(buffer->GetData(), buffer->GetData() + buffer->GetDataSize());
    }
};

} // namespace quellar::testing
