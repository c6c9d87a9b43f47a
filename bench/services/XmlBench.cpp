// Load alone, and Load then Save (UTF-8), of generated documents against libxml2's xmlReadMemory
// and xmlDocDumpMemory on the same bytes: a 2 MB catalogue, and one element with 20,000 attributes
// (every attribute set checks the names before it for a duplicate). Report the ratio of the two
// times of each pair.

#include "bench/support/BenchServices.h"
#include "bench/support/TagTree.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

using namespace quellar;

namespace {

// 500 records, each with attributes and nested items carrying attributes and text: about 2 MB.
const std::string& Document()
{
    static const std::string document = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<catalogue version=\"2\">\r\n";
        for (int record = 0; record < 500; ++record) {
            const std::string id = std::to_string(record);
            text += "\t<record id=\"r" + id + "\" name=\"Record number " + id + "\" kind=\"channel\">\r\n";
            for (int item = 0; item < 12; ++item) {
                const std::string n = std::to_string(item);
                text += "\t\t<item n=\"" + n + "\" start=\"2024-01-01T0" + std::to_string(item % 10)
                    + ":00:00Z\" duration=\"3600\" title=\"Programme &amp; caf\xC3\xA9 " + n + "\">\r\n";
                text += "\t\t\t<description lang=\"en\">A programme about the number " + n
                    + ", with some words to fill the line and a few more &lt;here&gt;.</description>\r\n";
                text += "\t\t\t<picture src=\"http://example.org/pictures/" + id + "/" + n + ".jpg\" width=\"160\" "
                    "height=\"120\"/>\r\n";
                text += "\t\t</item>\r\n";
            }
            text += "\t</record>\r\n";
        }
        text += "</catalogue>\r\n";
        return text;
    }();
    return document;
}

// One element with 20,000 attributes: about 300 KB.
const std::string& ManyAttributes()
{
    static const std::string document = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<element";
        for (int i = 0; i < 20000; ++i)
            text += " attribute" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        text += "/>\r\n";
        return text;
    }();
    return document;
}

void BM_XmlLoad_Ours(benchmark::State& state, const std::string& (*documentOf)())
{
    EnsureBenchServices();
    const std::string& document = documentOf();
    const auto source = Create<DataBufferInterface>();
    source->CopyIn(document.data(), static_cast<int32_t>(document.size()));
    for (auto _ : state) {
        const auto tag = LoadTagTree(*source, document.size());
        if (!tag) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(tag.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}
BENCHMARK_CAPTURE(BM_XmlLoad_Ours, catalogue, &Document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlLoad_Ours, many_attributes, &ManyAttributes)->Unit(benchmark::kMillisecond);

void BM_XmlLoad_Peer(benchmark::State& state, const std::string& (*documentOf)())
{
    const std::string& document = documentOf();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "bench.xml", nullptr, 0);
        if (!doc) {
            state.SkipWithError("libxml2 load failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}
BENCHMARK_CAPTURE(BM_XmlLoad_Peer, catalogue, &Document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlLoad_Peer, many_attributes, &ManyAttributes)->Unit(benchmark::kMillisecond);

void BM_XmlLoadSave_Ours(benchmark::State& state, const std::string& (*documentOf)())
{
    EnsureBenchServices();
    const std::string& document = documentOf();
    const auto source = Create<DataBufferInterface>();
    source->CopyIn(document.data(), static_cast<int32_t>(document.size()));
    int64_t written = 0;
    for (auto _ : state) {
        const auto tag = LoadTagTree(*source, document.size());
        if (!tag) {
            state.SkipWithError("load failed");
            break;
        }
        const auto target = Create<DataBufferInterface>();
        tag->Save(target.get(), 65001, 0);
        written = target->GetDataSize();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
    state.counters["saved_bytes"] = static_cast<double>(written);
}
BENCHMARK_CAPTURE(BM_XmlLoadSave_Ours, catalogue, &Document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlLoadSave_Ours, many_attributes, &ManyAttributes)->Unit(benchmark::kMillisecond);

void BM_XmlLoadSave_Peer(benchmark::State& state, const std::string& (*documentOf)())
{
    const std::string& document = documentOf();
    int written = 0;
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "bench.xml", nullptr, 0);
        if (!doc) {
            state.SkipWithError("libxml2 load failed");
            break;
        }
        xmlChar* bytes = nullptr;
        xmlDocDumpMemory(doc, &bytes, &written);
        benchmark::DoNotOptimize(bytes);
        xmlFree(bytes);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
    state.counters["saved_bytes"] = static_cast<double>(written);
}
BENCHMARK_CAPTURE(BM_XmlLoadSave_Peer, catalogue, &Document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlLoadSave_Peer, many_attributes, &ManyAttributes)->Unit(benchmark::kMillisecond);

} // namespace
