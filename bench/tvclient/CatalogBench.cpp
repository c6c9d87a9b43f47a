// The catalogue parse of a generated service catalogue (500 channels with 48 guide entries each,
// about 2 MB): our XML load and ParseCatalog, which makes a child location per channel, against
// libxml2's xmlReadMemory and a walk that reads the same elements, attributes and texts. Prints
// ours/peer; the goal is a ratio of at most 4.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "bench/tvclient/TvclientBenchClasses.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "tvclient/catalogue/ContentLocationTV.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace quellar;

namespace {

const std::string& Catalogue()
{
    // Built on the first call and kept, so the returned reference stays valid and later calls cost
    // no generation.
    static const std::string document = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<channels id=\"bench\" timeout_catalog2=\"600\">\n"
                           "<all_logos width=\"60\">http://logos.example/60/%id%.png</all_logos>\n";
        for (int channel = 0; channel < 500; ++channel) {
            const std::string id = std::to_string(channel);
            text += "<channel id=\"" + id + "\" childs=\"0\">\n<name>Channel number " + id + "</name>\n";
            text += "<url>xttpt://stream.example/live/" + id + "</url>\n<url comment=\"preview\">xttpo://stream.example/preview/"
                + id + "</url>\n<guide>http://guide.example/%id%.xml</guide>\n";
            text += "<preview live=\"true\" decorator=\"false\">http://pictures.example/" + id + ".jpg</preview>\n";
            text += "<link tid=\"t" + id + "\" aid=\"a" + id + "\" type=\"live\" order=\"" + id + "\"/>\n";
            for (int entry = 0; entry < 48; ++entry) {
                // Each entry starts where the one before finishes: entry 1 starts at
                // 1800001800000, the finish of entry 0.
                const long long start = 1'800'000'000'000LL + entry * 1'800'000LL;
                // The &amp; gives both parsers an entity to resolve in every title.
                text += "<tvprogram start=\"" + std::to_string(start) + "\" finish=\"" + std::to_string(start + 1'800'000)
                    + "\" title=\"Programme " + std::to_string(entry) + " &amp; more\"/>\n";
            }
            text += "</channel>\n";
        }
        text += "</channels>\n";
        return text;
    }();
    return document;
}

// One full pass of our side: a new tag tree, a new bank for the defines and a new child array on
// every call, so that no pass profits from the one before. Returns the number of children, or -1
// when ParseCatalog leaves no array.
int32_t ParseOurs(DataBufferInterface& source, ContentLocationTVBase& location, LocationHostInterface* host)
{
    // Every pass reads the same buffer, so the read position goes back to the start first.
    QueryAs<SeekableStreamInterface>(&source)->Seek(0);
    const auto root = Create<XMLTagInterface>();
    root->Load(&source, nullptr);
    const auto defines = Create<BankInterface>();
    defines->SetKeyComparator(Create<ComparatorInterface>(680).get());
    QuellarPtr<QuellarSmartArray> children;
    location.ParseCatalog(children, root.get(), defines.get(), false, host, false);
    return children ? children->Count() : -1;
}

// The type is tested first because the line breaks between the elements are nodes of the tree too,
// and only elements are to be compared by name.
bool Named(xmlNodePtr node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Reads what the catalogue parser reads of every channel.
size_t ParsePeer(const std::string& document)
{
    // The file name only labels the document in libxml2's messages; nothing is opened under it.
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "catalogue.xml", nullptr, 0);
    if (!doc)
        return 0;
    // Summing the lengths makes the result depend on every string fetched. The total also serves
    // as the success sign, since a failed parse returns 0.
    size_t read = 0;
    const auto attribute = [&](xmlNodePtr node, const char* name) {
        // xmlGetProp returns a copy that the caller frees, or null for an absent attribute, which
        // then adds nothing.
        if (xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name))) {
            read += xmlStrlen(value);
            xmlFree(value);
        }
    };
    const auto text = [&](xmlNodePtr node) {
        if (xmlChar* value = xmlNodeGetContent(node)) {
            read += xmlStrlen(value);
            xmlFree(value);
        }
    };
    // Starts below the root element; line breaks and the all_logos element are passed over by the
    // name test.
    for (xmlNodePtr item = xmlDocGetRootElement(doc)->children; item; item = item->next) {
        if (!Named(item, "channel"))
            continue;
        attribute(item, "id");
        attribute(item, "childs");
        for (xmlNodePtr part = item->children; part; part = part->next) {
            if (Named(part, "tvprogram")) {
                attribute(part, "start");
                attribute(part, "finish");
                attribute(part, "title");
            } else if (Named(part, "link")) {
                // The generated links carry no "attr", so that lookup searches the attributes and
                // finds none.
                for (const char* name : { "tid", "aid", "type", "attr", "order" })
                    attribute(part, name);
            } else if (part->type == XML_ELEMENT_NODE) {
                // Name, url, guide and preview elements all come here. Only the second url has a
                // comment and only the preview has live, so the other lookups come back empty.
                attribute(part, "comment");
                attribute(part, "live");
                text(part);
            }
        }
    }
    xmlFreeDoc(doc);
    return read;
}

void BM_CatalogParse(benchmark::State& state)
{
    EnsureBenchServices(&RegisterTvclientBenchClasses);
    const std::string& document = Catalogue();
    const auto source = Create<DataBufferInterface>();
    source->CopyIn(document.data(), static_cast<int32_t>(document.size()));
    const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, 0);
    // The cast is unchecked: it relies on the class registered for this interface and number
    // deriving from ContentLocationTVBase.
    auto& service = *static_cast<ContentLocationTVBase*>(location.get());
    // One pass of each side before any timing, so that a failed parse cannot show up as a fast
    // one. All 500 channels have to become children.
    if (ParseOurs(*source, service, nullptr) != 500 || ParsePeer(document) == 0) {
        state.SkipWithError("the catalogue did not parse");
        return;
    }
    // The library calls this function several times while it settles the iteration count. The
    // static runs the comparison and prints its line on the first of those calls only; later calls
    // reuse the ratio.
    static const double ratio = [&] {
        const double ours = NanosecondsPerCall([&] { benchmark::DoNotOptimize(ParseOurs(*source, service, nullptr)); });
        const double peer = NanosecondsPerCall([&] { benchmark::DoNotOptimize(ParsePeer(document)); });
        std::printf("catalogue of %zu bytes: ours %.2f ms, libxml2 %.2f ms; ours/peer %.2f (goal at most 4)\n",
            document.size(), ours / 1e6, peer / 1e6, ours / peer);
        return ours / peer;
    }();
    // Only our side runs in the library's own loop; libxml2 shows up through the ratio alone.
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseOurs(*source, service, nullptr));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
    state.counters["ratio_libxml2"] = ratio;
}
BENCHMARK(BM_CatalogParse)->Unit(benchmark::kMillisecond);

} // namespace
