// The ZIP reader on any bytes: the archive is loaded from a data buffer, its directory listed, and
// every member extracted into a data buffer and read to its end, once in pieces, then again after
// a seek back to the start.

#include "fuzz/FuzzServices.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/zip/ArchiveInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace quellar;

void Drain(ReadStreamInterface& member, int32_t piece)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    int32_t count = 0;
    // A damaged member may stop with -1; every read is bounded by the member's own checks.
    for (int32_t reads = 0; reads < 1 << 16 && member.Read(buffer.data(), piece, &count) == 0; ++reads) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto archive = Create<DataBufferInterface>();
    const auto extractor = Create<ArchiveExtractorInterface>();
    const auto lister = QueryAs<DirectoryEnumInterface>(extractor);
    if (!archive || !extractor || !lister)
        return 0;
    if (size > 0)
        archive->CopyIn(data, static_cast<int32_t>(size));
    extractor->Open(archive.get());
    QuellarPtr<EnumeratorInterface> entries;
    lister->Enumerate(entries, nullptr, nullptr);
    while (entries && entries->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto entry = QueryAs<DirectoryEntryInterface>(entries->Current(current));
        UStringPtr name;
        if (!entry || !entry->GetURL(name))
            continue;
        QuellarPtr<DataBufferInterface> extracted;
        extractor->ExtractToDataBuffer(extracted, name.get());
        QuellarPtr<ReadStreamInterface> member;
        extractor->OpenEntry(member, name.get());
        if (!member)
            continue;
        Drain(*member, 1000);
        if (const auto seekable = QueryAs<SeekableStreamInterface>(member)) {
            seekable->Seek(0);
            Drain(*member, 65536);
        }
    }
    return 0;
}
