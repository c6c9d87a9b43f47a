// The module settings store on any settings document: the bytes are loaded as XML and the element
// handed to QuellarModuleSettingsManager::Load, then every record the document names is asked
// for, given a window, shortened and read again, a new record is made, and the store is saved
// and written out, once at the document's time and once after the clock moved on.
//
// The wall clock is manual, at 1,700,000,000,000 ms while the store loads: the seeds' record
// times lie around it. The last input byte picks the maximum ages, timeouts and the step.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "os/testing/ManualClock.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace quellar;

// Settings documents are a few KB; larger inputs only make the XML reader's work longer.
constexpr size_t kLargestInput = 16 * 1024;
constexpr int64_t kDocumentTime = 1'700'000'000'000;
constexpr size_t kMostRecords = 64;

// The "id" of every "record" child, in document order.
std::vector<std::u16string> RecordNames(XMLTagInterface& root)
{
    std::vector<std::u16string> names;
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!root.EnumerateChildTags(children))
        return names;
    while (children->MoveNext() && names.size() < kMostRecords) {
        InterfaceView* current = nullptr;
        const auto child = QueryAs<XMLTagInterface>(children->Current(current));
        if (const QuellarUString* id = child ? child->GetAttribute(u"id", -1) : nullptr)
            names.emplace_back(TextOf(id));
    }
    return names;
}

void SaveAndWrite(ModuleSettingsInterface& settings)
{
    QuellarPtr<XMLTagInterface> saved;
    const auto written = Create<DataBufferInterface>();
    if (settings.Save(saved) && written)
        saved->Save(written.get(), 65001, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLargestInput)
        return 0;
    quellar::fuzzing::EnsureServices();
    os::testing::ManualClock clock(1'000'000, kDocumentTime);
    const auto source = Create<DataBufferInterface>();
    const auto root = Create<XMLTagInterface>();
    const auto settings = Create<ModuleSettingsInterface>();
    if (!source || !root || !settings)
        return 0;
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    // A document that fails to load keeps what was read, and the store takes that too.
    root->Load(source.get(), nullptr);
    settings->Load(root.get());

    const uint8_t knob = size > 0 ? data[size - 1] : 0;
    const int64_t maxAge = knob & 0x80 ? INT64_MAX : knob % 7 * 30;
    const int32_t seconds = knob & 0x40 ? -(knob % 5) : knob % 13 * 10;
    const std::vector<std::u16string> names = RecordNames(*root);
    for (size_t i = 0; i < names.size(); ++i) {
        const char16_t* name = names[i].c_str();
        settings->IsValid(name, maxAge);
        QuellarPtr<XMLTagInterface> record;
        settings->GetRecord(record, name, 0, nullptr);
        // A record's own content stored back: the copy of a loaded element taken apart and made
        // again.
        QuellarPtr<XMLTagInterface> copy;
        if (settings->CopyRecord(copy, name, 0, nullptr))
            settings->ReplaceRecordContent(name, copy.get());
        if (i % 3 == 0)
            settings->SetTimeout(name, seconds);
        else if (i % 3 == 1)
            settings->LimitTimeout(name, seconds);
        else
            settings->Remove(name);
        settings->IsValid(name, 0);
    }
    uint8_t created = 0;
    QuellarPtr<XMLTagInterface> fresh;
    settings->GetRecord(fresh, u"fuzz", 1, &created);
    settings->SetTimeout(u"fuzz", seconds);
    SaveAndWrite(*settings);
    clock.Advance(int64_t { knob } * 1000);
    for (const std::u16string& name : names)
        settings->IsValid(name.c_str(), 0);
    SaveAndWrite(*settings);
    // The store is shared: the next input starts from an empty document.
    settings->Load(nullptr);
    return 0;
}
