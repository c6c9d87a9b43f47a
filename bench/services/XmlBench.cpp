// Load alone, and Load then Save (UTF-8), of generated documents against libxml2's xmlReadMemory
// and xmlDocDumpMemory on the same bytes: a 2 MB catalogue, and one element with 20,000 attributes
// (every attribute set checks the names before it for a duplicate). Report the ratio of the two
// times of each pair.
//
// BM_XmlDocuments loads documents this client did not shape: the shared MIME database, the demo
// skin, a guide of 10,000 programmes and every XML file of the machine's /usr/share from 1 kB on,
// each timed against libxml2's load and expat's parse alone, interleaved, in processor time, and
// prints the ratios and the corpus's worst files.

#include "bench/support/BenchServices.h"
#include "bench/support/TagTree.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/CheckoutPath.h"

#include <benchmark/benchmark.h>

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The shared MIME database every Debian machine holds (empty where it is missing).
const std::string& MimeDatabase();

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
BENCHMARK_CAPTURE(BM_XmlLoad_Ours, mime_database, &MimeDatabase)->Unit(benchmark::kMillisecond);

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
BENCHMARK_CAPTURE(BM_XmlLoad_Peer, mime_database, &MimeDatabase)->Unit(benchmark::kMillisecond);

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

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A guide of 10,000 half-hour programmes, as a service may send for half a year.
std::string LongGuide()
{
    std::string text = "<guide id=\"ch1\">\n";
    const long long start = 1'800'000'000'000LL;
    for (long long i = 0; i < 10'000; ++i) {
        text += "  <tvprogram start=\"" + std::to_string(start + i * 1'800'000) + "\" finish=\""
            + std::to_string(start + (i + 1) * 1'800'000) + "\" title=\"Programme " + std::to_string(i + 1) + "\"/>\n";
    }
    return text + "</guide>\n";
}

// The document without the internal subset of its document type, which our reader does not take
// (it drops a "<!" construct up to its first ">"); both parsers read the same bytes.
std::string WithoutInternalSubset(std::string bytes)
{
    const size_t start = bytes.find("<!DOCTYPE");
    if (start == std::string::npos)
        return bytes;
    const size_t open = bytes.find('[', start);
    if (open == std::string::npos || open > bytes.find('>', start))
        return bytes;
    const size_t close = bytes.find("]>", open);
    if (close != std::string::npos)
        bytes.erase(start, close + 2 - start);
    return bytes;
}

const std::string& MimeDatabase()
{
    static const std::string document = WithoutInternalSubset(ReadFile("/usr/share/mime/packages/freedesktop.org.xml"));
    return document;
}

struct NamedDocument {
    std::string name;
    std::string bytes;
};

// Every XML file below /usr/share from 1 kB to 8 MB that both parsers read, in a stable order.
std::vector<NamedDocument> MachineXmlFiles()
{
    std::vector<NamedDocument> documents;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it("/usr/share", std::filesystem::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error)
            break;
        if (!it->is_regular_file(error) || it->path().extension() != ".xml")
            continue;
        const auto size = it->file_size(error);
        if (error || size < 1024 || size > 8 * 1024 * 1024)
            continue;
        documents.push_back({ it->path().string(), WithoutInternalSubset(ReadFile(it->path())) });
    }
    std::sort(documents.begin(), documents.end(), [](const NamedDocument& a, const NamedDocument& b) { return a.name < b.name; });
    return documents;
}

// The processor time of this (single-threaded) process, page faults included. On a core shared
// with other work, wall-clock windows of a few milliseconds, as the corpus's small files get, often
// include another process's time slice and put one side of a ratio at twice its time; processor
// time leaves that out and equals the wall-clock time on a quiet machine.
double ProcessSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Seconds per call of each of two loads of one document, alternating between them: the best of
// `runs` runs of at least `minimum` seconds each. The calls of a run go in doubling batches, so
// the clock is read a few times per run rather than once per call.
template<class Ours, class Peer>
std::pair<double, double> Interleaved(Ours&& ours, Peer&& peer, int runs, double minimum)
{
    const auto time = [minimum](auto& call) {
        int64_t calls = 0;
        const double start = ProcessSeconds();
        double elapsed = 0;
        for (int64_t batch = 1;; batch *= 2) {
            for (int64_t i = 0; i < batch; ++i) {
                if (!call())
                    return -1.0;
            }
            calls += batch;
            elapsed = ProcessSeconds() - start;
            if (elapsed >= minimum)
                break;
        }
        return elapsed / static_cast<double>(calls);
    };
    double best[2] = { 1e300, 1e300 };
    for (int run = 0; run < runs; ++run) {
        const double a = time(ours);
        const double b = time(peer);
        if (a < 0 || b < 0)
            return { -1, -1 };
        best[0] = std::min(best[0], a);
        best[1] = std::min(best[1], b);
    }
    return { best[0], best[1] };
}

bool LoadOurs(DataBufferInterface& source, size_t size)
{
    return LoadTagTree(source, size) != nullptr;
}

bool LoadLibxml2(const std::string& bytes)
{
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlFreeDoc(doc);
    return true;
}

// Expat reads and reports every element, attribute and text, and builds nothing.
bool ParseExpat(const std::string& bytes)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    const bool parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

struct Ratios {
    double ours = -1;
    double libxml2 = -1;
    double expat = -1;
};

Ratios Measure(const std::string& bytes, int runs, double minimum)
{
    const auto source = Create<DataBufferInterface>();
    source->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
    const auto ours = [&] { return LoadOurs(*source, bytes.size()); };
    const auto [oursTime, libxml2Time] = Interleaved(ours, [&] { return LoadLibxml2(bytes); }, runs, minimum);
    const auto [oursAgain, expatTime] = Interleaved(ours, [&] { return ParseExpat(bytes); }, runs, minimum);
    Ratios ratios;
    ratios.ours = oursTime;
    if (oursTime > 0)
        ratios.libxml2 = oursTime / libxml2Time;
    if (oursAgain > 0)
        ratios.expat = oursAgain / expatTime;
    return ratios;
}

void BM_XmlDocuments(benchmark::State& state)
{
    EnsureBenchServices();
    std::vector<NamedDocument> named;
    if (!MimeDatabase().empty())
        named.push_back({ "MIME database", MimeDatabase() });
    named.push_back({ "demo skin", ReadFile(testing::CheckoutPath("demo-skin/skin.xml")) });
    named.push_back({ "catalogue", Document() });
    named.push_back({ "guide of 10,000 programmes", LongGuide() });
    const std::vector<NamedDocument> corpus = MachineXmlFiles();
    for (auto _ : state) {
        std::printf("%-28s %10s %10s %12s %10s\n", "document", "bytes", "ours (ms)", "ours/libxml2", "ours/expat");
        for (const NamedDocument& document : named) {
            const Ratios ratios = Measure(document.bytes, 7, 0.02);
            std::printf("%-28s %10zu %10.3f %12.3f %10.3f\n", document.name.c_str(), document.bytes.size(), ratios.ours * 1e3,
                ratios.libxml2, ratios.expat);
        }
        double logSum = 0;
        int refusedByOurs = 0;
        int refusedByLibxml2 = 0;
        std::vector<std::pair<double, const std::string*>> ratios;
        for (const NamedDocument& document : corpus) {
            // A file one of the parsers refuses is no comparison.
            if (!LoadLibxml2(document.bytes)) {
                ++refusedByLibxml2;
                continue;
            }
            const Ratios measured = Measure(document.bytes, 3, 0.002);
            if (measured.libxml2 <= 0) {
                ++refusedByOurs;
                continue;
            }
            logSum += std::log(measured.libxml2);
            ratios.emplace_back(measured.libxml2, &document.name);
        }
        const int counted = static_cast<int>(ratios.size());
        // The worst few, so that a single outlier can be told from a shape we read slowly.
        const size_t shown = std::min<size_t>(5, ratios.size());
        std::partial_sort(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(shown), ratios.end(), std::greater<>());
        const double geometricMean = counted ? std::exp(logSum / counted) : 0;
        const double worst = shown ? ratios[0].first : 0;
        std::printf("/usr/share corpus: %d files (refused: %d by libxml2, %d by ours), ours/libxml2 geometric mean %.3f, "
                    "worst %.3f (%s)\n",
            counted, refusedByLibxml2, refusedByOurs, geometricMean, worst, shown ? ratios[0].second->c_str() : "");
        for (size_t i = 1; i < shown; ++i)
            std::printf("  next worst %.3f (%s)\n", ratios[i].first, ratios[i].second->c_str());
        state.counters["corpus_files"] = counted;
        state.counters["corpus_geomean"] = geometricMean;
        state.counters["corpus_worst"] = worst;
    }
}
BENCHMARK(BM_XmlDocuments)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
