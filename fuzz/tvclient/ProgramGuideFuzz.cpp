// A channel's programme guide from any document: the days built from it, packed again, and every
// field of every entry read back.

#include "fuzz/FuzzServices.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

// Loads the document, lets the program build its days, then packs and reads each day. Nothing
// checks the values read; the run only has to get through them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs stop at 1 << 20 = 1048576 bytes, which also keeps the cast to int32_t below in range.
    if (size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto guide = Create<XMLTagInterface>();
    const auto program = Create<TVProgramInterface>();
    if (!source || !guide || !program)
        return 0;
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    // The result is not tested, so ParseXML also gets the tag after a failed load.
    guide->Load(source.get(), &error);
    program->ParseXML(guide.get());

    QuellarPtr<QuellarSmartArray> days;
    program->GetDays(days);
    for (int32_t d = 0; days && d < days->Count(); ++d) {
        QuellarPtr<> item;
        days->GetAt(item, d);
        const auto day = QueryAs<TVProgramDayInterface>(item);
        if (!day)
            continue;
        // Packing comes before the reads, so the start, base and entries below are those of the
        // packed day.
        day->Pack();
        day->GetFirstStart();
        day->GetDayBase();
        for (int32_t i = 0; i < day->GetCount(); ++i) {
            int64_t start = 0;
            int64_t finish = 0;
            UStringPtr title;
            day->GetEntry(i, &start, &finish, &title);
            // These two calls repeat the read with some outputs null, covering callers that want
            // just one time.
            day->GetEntry(i, &start, nullptr, nullptr);
            day->GetEntry(i, nullptr, &finish, nullptr);
        }
    }
    return 0;
}
