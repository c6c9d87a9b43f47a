// The Vorbis decoder over an arbitrary format block and packets. Input: one byte choosing the
// format kind (1 + its value modulo 3), a 16-bit little-endian block size and the block, then
// packets, each behind a 16-bit little-endian size; size 0 is the end of the stream. Each block
// and packet is copied to a buffer of exactly its size, so that a read past it is caught.

#include "codecs/audio/QuellarTremorDecoder.h"
#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "tests/media/FakeStages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quellar;

namespace {

// The next size-prefixed part of the input, or false at its end.
bool NextPart(const uint8_t*& data, size_t& size, std::vector<uint8_t>& part)
{
    if (size < 2)
        return false;
    const size_t length = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    part.assign(data + 2, data + 2 + length);
    data += 2 + length;
    size -= 2 + length;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const int kind = data[0] % 3;
    ++data;
    --size;
    std::vector<uint8_t> block;
    if (!NextPart(data, size, block))
        return 0;

    auto types = Create<DSTypeConstructorInterface>();
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorAudio;
    record.subtype = VorbisGuids::Subtypes[kind];
    record.formattype = VorbisGuids::Formats[kind];
    record.cbFormat = static_cast<uint32_t>(block.size());
    record.pbFormat = block.empty() ? nullptr : block.data();
    QuellarPtr<MediaTypeInterface> type;
    types->CopyMediaType(type, &record);

    auto* decoder = new QuellarTremorDecoder;
    QuellarPtr<VorbisDecoderInterface> view(static_cast<VorbisDecoderInterface*>(decoder));
    QuellarPtr<MediaReceiverExInterface> sink(new quellar::testing::RecordingReceiver);
    QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(sink.get());
    if (view->SetInputType(type.get()) < 0)
        return 0;
    std::vector<uint8_t> packet;
    Ticks time = 0;
    while (NextPart(data, size, packet)) {
        view->Receive(packet.empty() ? nullptr : packet.data(), static_cast<int32_t>(packet.size()), time,
            packet.empty() ? SampleFlags::EndOfStream : 0);
        time += 10000;
    }
    view->Flush();
    view->Disconnect();
    return 0;
}
