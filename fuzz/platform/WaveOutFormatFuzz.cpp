// The stream's audio type arrives from the network and becomes the wave renderer's format: the
// bytes are read as a serialised media type, offered to the renderer, and a few pieces of sound
// go through it on a scripted device that plays every buffer at once.
//
// Input: a serialised media type.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "media/types/MediaOpsInterface.h"
#include "platform/linux/sound/WaveOutRenderer.h"
#include "platform/linux/testing/ScriptedWaveDevice.h"
#include "tests/media/TestDataBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    const auto ops = Create<MediaOpsInterface>();
    if (!ops)
        __builtin_trap();
    QuellarPtr<MediaTypeInterface> type;
    ops->DeserializeMediaType(type, testing::BufferOf(data, size).get());
    const auto format = QueryAs<MediaFormatInterface>(type);

    testing::ScriptedWaveDevice device;
    device.completeOnWrite = true;
    auto* renderer = new WaveOutRenderer(&device);
    const QuellarPtr<WaveOutRendererInterface> held(renderer);
    QuellarPtr<MediaFormatInterface> preferred;
    renderer->GetPreferredType(preferred, format.get());
    const ResultCode opened = renderer->SetInputType(format.get());

    static const std::vector<uint8_t> sound(70'000, 0x5A);
    const int32_t pieces[] = { 1, 999, 70'000, 3 };
    const uint32_t flags[] = { 0, SampleFlags::NoTime, WaveOutRenderer::kTrimLatency, 0 };
    for (size_t i = 0; i < std::size(pieces); ++i) {
        const ResultCode received = renderer->Receive(sound.data(), pieces[i], static_cast<Ticks>(i) * 10'000, flags[i]);
        if ((opened == 0) != (received == 0))
            __builtin_trap();
    }
    renderer->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
    renderer->GetRenderedTime();
    renderer->GetStreamFlags();
    for (const int32_t state : { 6, 1, 2, 1 }) {
        renderer->SetState(state);
        renderer->Receive(sound.data(), 5'000, 0, 0);
    }
    renderer->Flush();
    renderer->SetState(0);
    return 0;
}
