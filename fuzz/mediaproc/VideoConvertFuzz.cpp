// Pictures reach the converter stage from decoders and the network with types read from stream
// records: the input is a 16-bit length, that many bytes of a serialised media type, and the
// sample. The type goes to a converter stage (SVC_Adapter around SVC_Manager), every output type
// it proposes is chosen in turn, and the sample is converted into each.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "tests/media/TestDataBuffer.h"
#include "tests/support/NullReceiver.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    if (size < 2)
        return 0;
    const size_t typeSize = data[0] | size_t(data[1]) << 8;
    if (typeSize > size - 2)
        return 0;
    const uint8_t* sample = data + 2 + typeSize;
    const int32_t sampleSize = static_cast<int32_t>(size - 2 - typeSize);

    auto ops = Create<MediaOpsInterface>();
    auto adapter = Create<SVCAdapterInterface>();
    if (!ops || !adapter)
        __builtin_trap();
    QuellarPtr<MediaTypeInterface> type;
    ops->DeserializeMediaType(type, testing::BufferOf(data + 2, typeSize).get());
    if (!type)
        return 0;
    adapter->SetConverter(Create<SVCManagerInterface>().get());
    if (adapter->SetInputType(type.get()) < 0)
        return 0;
    QuellarPtr<MediaReceiverInterface> sink(new testing::NullReceiver);
    QueryAs<MediaOutputConnectInterface>(adapter.get())->ConnectOutput(sink.get());
    auto outputs = QueryAs<MediaOutputTypeInterface>(adapter.get());
    QuellarPtr<QuellarSmartArray> proposals;
    outputs->GetOutputTypes(proposals);
    for (int32_t i = 0; proposals && i < proposals->Count(); ++i) {
        QuellarPtr<> proposal;
        proposals->GetAt(proposal, i);
        if (outputs->SetOutputType(QueryAs<MediaFormatInterface>(proposal.get()).get()) >= 0)
            adapter->Receive(sample, sampleSize, 0, 0);
    }
    return 0;
}
