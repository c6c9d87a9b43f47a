#pragma once

// The body shared by the decoder filter fuzz entry points: a media type whose format block comes
// from the input, then samples, through the decoder's public entry points, into a downstream that
// lends buffers. Input: one mode byte, a 16-bit big-endian block length and the block, then
// samples, each a 16-bit big-endian length and its bytes (cut short at the input's end); the
// stream ends with the end-of-stream sample.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "media/codec/CodecInterfaces.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaTypeInterfaces.h"
#include "tests/media/FakeStages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellar::fuzzing {

struct DecoderFilterInput {
    uint8_t mode = 0;
    std::vector<uint8_t> block;
    const uint8_t* samples = nullptr;
    size_t samplesSize = 0;
};

inline bool SplitDecoderFilterInput(const uint8_t* data, size_t size, DecoderFilterInput* out)
{
    if (size < 3)
        return false;
    out->mode = data[0];
    const size_t length = std::min(size - 3, size_t(data[1]) << 8 | data[2]);
    out->block.assign(data + 3, data + 3 + length);
    out->samples = data + 3 + length;
    out->samplesSize = size - 3 - length;
    return true;
}

inline void RunDecoderFilter(int32_t index, const Guid& subtype, const Guid& formatType, DecoderFilterInput& input)
{
    EnsureServices();
    auto decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, index);
    auto types = Create<DSTypeConstructorInterface>();
    if (!decoder || !types)
        __builtin_trap();
    auto* receiver = new testing::RecordingReceiver;
    QuellarPtr<MediaReceiverExInterface> receiverView(receiver);
    QueryAs<MediaOutputConnectInterface>(decoder)->ConnectOutput(receiver);

    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorVideo;
    record.subtype = subtype;
    record.formattype = formatType;
    record.cbFormat = static_cast<uint32_t>(input.block.size());
    record.pbFormat = input.block.empty() ? nullptr : input.block.data();
    QuellarPtr<MediaTypeInterface> type;
    types->CopyMediaType(type, &record);
    if (!type || decoder->SetInputType(type.get()) < 0)
        return;

    const uint8_t* at = input.samples;
    size_t left = input.samplesSize;
    Ticks time = 0;
    while (left >= 2) {
        const size_t length = std::min(left - 2, size_t(at[0]) << 8 | at[1]);
        decoder->Receive(at + 2, static_cast<int32_t>(length), time, time == 0 ? SampleFlags::SyncPoint : 0);
        // The decoder keeps what it still needs; nothing here has to outlive the sample.
        receiver->ForgetLent();
        receiver->received.clear();
        at += 2 + length;
        left -= 2 + length;
        time += 10;
    }
    decoder->Receive(nullptr, 0, time, SampleFlags::EndOfStream);
    decoder->Flush();
    decoder->Disconnect();
}

} // namespace quellar::fuzzing
