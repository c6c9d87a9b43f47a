// Decoded audio reaches the PCM conversion chain with types read from stream records: the input
// is a 16-bit length, that many bytes of a serialised media type, one byte choosing the output
// type among those the chain offers, one byte splitting the rest, and the samples. The samples
// go through the chain in two pieces, so that the stages carry incomplete blocks over.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/audio/AudioConverterInterfaces.h"
#include "tests/media/TestDataBuffer.h"
#include "tests/support/NullReceiver.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    if (size < 4)
        return 0;
    const size_t typeSize = data[0] | size_t(data[1]) << 8;
    if (typeSize > size - 4)
        return 0;
    const uint8_t choice = data[2 + typeSize];
    const uint8_t split = data[3 + typeSize];
    const uint8_t* samples = data + 4 + typeSize;
    const size_t sampleSize = size - 4 - typeSize;

    auto ops = Create<MediaOpsInterface>();
    auto chain = Create<PcmConversionChainInterface>();
    if (!ops || !chain)
        __builtin_trap();
    QuellarPtr<MediaTypeInterface> type;
    ops->DeserializeMediaType(type, testing::BufferOf(data + 2, typeSize).get());
    if (!type || chain->SetInputType(type.get()) < 0)
        return 0;
    auto outputs = QueryAs<MediaOutputTypeInterface>(chain.get());
    QuellarPtr<QuellarSmartArray> offers;
    outputs->GetOutputTypes(offers);
    if (!offers || offers->Count() == 0)
        __builtin_trap();
    QuellarPtr<> offer;
    offers->GetAt(offer, choice % offers->Count());
    if (outputs->SetOutputType(QueryAs<MediaFormatInterface>(offer.get()).get()) < 0)
        return 0;
    QuellarPtr<MediaReceiverInterface> sink(new testing::NullReceiver);
    QueryAs<MediaOutputConnectInterface>(chain.get())->ConnectOutput(sink.get());
    const size_t first = sampleSize * split / 255;
    chain->Receive(samples, static_cast<int32_t>(first), 0, 0);
    chain->Receive(samples + first, static_cast<int32_t>(sampleSize - first), 400'000, 0);
    chain->Flush();
    return 0;
}
