// A bank file pair from any bytes: the first four bytes (little-endian) give the length of the bank
// document, the rest after it is the blob file. Both are loaded as an information bank and as a
// settings bank, and every record read is written out again.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "services/filesettings/FileRecordBank.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace quellar;

QuellarPtr<DataBufferInterface> BufferOf(const uint8_t* data, size_t size)
{
    auto buffer = Create<DataBufferInterface>();
    if (buffer)
        buffer->CopyIn(data, static_cast<int32_t>(size));
    return buffer;
}

template<class Bank>
void LoadAndRewrite(const uint8_t* data, size_t documentSize, size_t blobSize)
{
    const auto document = BufferOf(data, documentSize);
    const auto blobs = BufferOf(data + documentSize, blobSize);
    if (!document || !blobs)
        return;
    Bank bank(nullptr);
    // A time inside every plausible window, so that the records read stay in the bank.
    constexpr WallClockMs kNow = 1767225600001;
    bank.LoadFrom(document.get(), blobs.get(), kNow);
    const auto documentOut = Create<DataBufferInterface>();
    const auto blobsOut = Create<DataBufferInterface>();
    const auto writer = QueryAs<RandomWriteStreamInterface>(blobsOut);
    if (documentOut && writer)
        bank.SaveTo(documentOut.get(), writer.get(), kNow);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    quellar::fuzzing::EnsureServices();
    const uint32_t declared = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8
        | static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    const size_t documentSize = std::min<size_t>(declared, size - 4);
    LoadAndRewrite<FileInfoBank>(data + 4, documentSize, size - 4 - documentSize);
    LoadAndRewrite<FileSettingsBank>(data + 4, documentSize, size - 4 - documentSize);
    return 0;
}
