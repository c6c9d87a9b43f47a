// Codec lists arrive through the file system, possibly over HTTP: the bytes are read as an XML
// document and parsed as a codec list, then looked up with keys made from the input's last 16
// bytes, as a GUID object and as a media type's subtype.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/value/BoxedValues.h"
#include "media/codeclist/QuellarMediaCodecListXML.h"
#include "media/types/MediaTypeInterfaces.h"
#include "services/xml/XMLInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto root = Create<XMLTagInterface>();
    const auto list = Create<CodecListInterface>(516);
    if (!source || !root || !list)
        return 0;
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    root->Load(source.get(), &error);
    list->Parse(root.get());

    Guid guid {};
    if (size >= sizeof guid.bytes)
        std::memcpy(guid.bytes, data + size - sizeof guid.bytes, sizeof guid.bytes);
    QuellarPtr<CodecListEntryInterface> entry;
    if (auto key = Create<QuellarGUID>()) {
        key->Set(guid.bytes);
        list->Find(entry, key.get());
    }
    if (auto types = Create<DSTypeConstructorInterface>()) {
        MediaTypeRecord record {};
        record.majortype = MediaGuids::MajorVideo;
        record.subtype = guid;
        QuellarPtr<MediaTypeInterface> type;
        types->CopyMediaType(type, &record);
        list->Find(entry, type.get());
    }
    if (entry) {
        uint8_t bytes[16];
        entry->GetGuid(bytes);
        QuellarPtr<QuellarUString> text;
        entry->GetName(text);
    }
    return 0;
}
