// Loading a skin of about 300 elements and 30 pictures from a ZIP archive made by Info-ZIP's zip:
// the document read through ZipFS, parsed and built into a control tree by the skin front end,
// and the 30 picture files read through ZipFS. Picture decoding is left out: the pictures come
// from a fallback image bank, as in an overlay load. The peer reads the same members through
// ZipFS and parses the document with libxml2's xmlReadMemory. Report the ratio of the two times.

#include "bench/support/BenchServices.h"
#include "controls/ControlsClasses.h"
#include "kernel/container/Comparators.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "services/url/UrlText.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// Shared by the document, the archive, the fallback bank and the list of members to read, so the
// four always agree on the pictures.
constexpr int kPictures = 30;

// The one source of picture names: the same text is the image attribute in the document, the file
// name in the archive and the key in the fallback bank.
std::string PictureName(int i) { return "pic" + std::to_string(i) + ".png"; }

// 30 image definitions, 4 colours, a font, 20 panels of 12 controls each with styles and uses, and a
// conditional: about 300 elements.
std::string SkinDocument()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<skin name=\"bench\" version=\"1\" "
                       "requiredVersion=\"2200\">\n";
    for (int i = 0; i < 4; ++i)
        text += "  <color name=\"c" + std::to_string(i) + "\" base=\"#10" + std::to_string(20 + i)
            + "30\" brightness=\"%" + std::to_string(50 + i) + "\"/>\n";
    text += "  <font name=\"f\" font=\"DejaVu Sans\" fontHeight=\"10\"/>\n";
    for (int i = 0; i < kPictures; ++i)
        text += "  <image name=\"img" + std::to_string(i) + "\" image=\"" + PictureName(i) + "\"/>\n";
    text += "  <body name=\"row\" prefSize=\"40,10\"/>\n  <bitmap name=\"icon\" prefSize=\"8,8\" image=\"img0\"/>\n";
    text += "  <body name=\"main\" store=\"true\" topleft=\"TL(0,0)\" bottomright=\"BR(0,0)\">\n";
    // 20 panels with 12 controls each make 260 elements, the bulk of the document. Panel n sits at
    // y = 20 * n, directly below the one before it.
    for (int panel = 0; panel < 20; ++panel) {
        text += "    <body topleft=\"TL(0," + std::to_string(panel * 20) + ")\" prefSize=\"320,20\">\n";
        // Each panel gets 3 styled bodies, 3 bitmaps and 6 texts. Items are 25 apart, so the last
        // text starts at 275 and ends at 295, inside the panel's width of 320.
        for (int item = 0; item < 12; ++item) {
            const std::string at = "TL(" + std::to_string(item * 25) + ",0)";
            if (item % 4 == 0)
                text += "      <body style=\"row\" topleft=\"" + at + "\"/>\n";
            else if (item % 4 == 1)
                text += "      <bitmap use=\"icon\" topleft=\"" + at + "\"/>\n";
            else
                text += "      <text topleft=\"" + at + "\" prefSize=\"20,10\" property=\"p" + std::to_string(panel)
                    + "_" + std::to_string(item) + "\" font=\"f\" color=\"c1\"/>\n";
        }
        text += "    </body>\n";
    }
    // BM_SkinLoad_Ours adds this define before it loads the skin.
    text += "    <if condition=\"BASE_MOBILE\"><body topleft=\"MC(0,0)\" prefSize=\"2,2\"/><else/>"
            "<body topleft=\"MC(0,0)\" prefSize=\"4,4\"/></if>\n";
    text += "  </body>\n</skin>\n";
    return text;
}

struct BenchSkin {
    std::string archive;
    std::string document;
    // Stays false unless every step up to the zip command succeeded; the archive path is empty
    // until then, so check this before using Member.
    bool ok = false;
};

const BenchSkin& Skin()
{
    // Built on the first call and kept, so both benchmarks read the same archive. A failure is
    // kept too and not tried again.
    static const BenchSkin skin = [] {
        BenchSkin made;
        char pattern[] = "/tmp/quellar-skinbench-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        if (!mkdtemp(pattern))
            return made;
        // Static because the exit handler can't capture anything. It is constructed before the
        // handler is registered, so the handler runs before the string is destroyed.
        static const std::string folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
        made.document = SkinDocument();
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before zip reads it.
        std::ofstream(folder + "/skin.xml", std::ios::binary) << made.document;
        std::string pictures;
        // Sizes grow from 2000 to 2000 + 97 * 29 = 4813 bytes, about 102 KB for all the pictures.
        for (int i = 0; i < kPictures; ++i) {
            // The bytes only travel through ZipFS; nothing decodes them.
            std::ofstream(folder + "/" + PictureName(i), std::ios::binary) << std::string(2000 + 97 * i, char('a' + i % 26));
            pictures += " " + PictureName(i);
        }
        // Changing into the folder first gives the members bare names, which is what Member puts
        // after the two colons.
        if (std::system(("cd '" + folder + "' && zip -q -X skin.zip skin.xml" + pictures).c_str()) != 0)
            return made;
        made.archive = folder + "/skin.zip";
        made.ok = true;
        return made;
    }();
    return skin;
}

// Gives a URL of the form folder/skin.zip::pic0.png.
UStringPtr Member(const std::string& name) { return MakeUString(DecodeCodePage0(Skin().archive + "::" + name)); }

// Reads one member whole through ZipFS; its bytes are appended to `into` when given.
int64_t ReadMember(FileSystemInterface& files, const UStringPtr& url, std::string* into)
{
    QuellarPtr<ReadStreamInterface> stream;
    // The result is not checked here: if the stream stays null, the loop is skipped and the total
    // is 0.
    files.Open(stream, url.get(), 0);
    char buffer[16384];
    int32_t count = 0;
    int64_t total = 0;
    // Stops at an error or at a read of no bytes. Without the test of count, a successful read of
    // 0 bytes at the end would repeat forever. After an error the total covers only the bytes read
    // so far.
    while (stream && stream->Read(buffer, sizeof buffer, &count) == 0 && count > 0) {
        total += count;
        if (into)
            into->append(buffer, static_cast<size_t>(count));
    }
    return total;
}

// Both benchmarks call this in every pass, so the cost of the pictures is the same on each side of
// the ratio.
int64_t ReadPictures(FileSystemInterface& files, const std::vector<UStringPtr>& pictures)
{
    int64_t total = 0;
    for (const UStringPtr& picture : pictures)
        total += ReadMember(files, picture, nullptr);
    return total;
}

void EnsureServices()
{
    EnsureBenchServices([](ClassRegistry& registry) {
        RegisterUiClasses(registry);
        RegisterControlsClasses(registry);
    });
}

// Built before the timed loops, so making the URLs doesn't count.
std::vector<UStringPtr> PictureMembers()
{
    std::vector<UStringPtr> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(Member(PictureName(i)));
    return pictures;
}

void BM_SkinLoad_Ours(benchmark::State& state)
{
    EnsureServices();
    if (!Skin().ok) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    const auto files = Create<FileSystemInterface>();
    const auto front = Create<MobileSkinSettingsInterface>();
    const auto host = Create<MobilePlayerSettingsInterface>();
    const auto fallback = Create<BankInterface>();
    // Set before the first key goes in, so that all keys are stored under the same comparator.
    fallback->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    const auto picture = Create<ImageSurfaceInterface>();
    picture->Create(8, 8, 0, nullptr, 0);
    // One blank 8x8 picture stands in for all 30 names.
    for (int i = 0; i < kPictures; ++i)
        fallback->Set(MakeUString(DecodeCodePage0(PictureName(i))).get(), picture.get());
    UStringPtr define;
    UString::FromLiteral(define, u"BASE_MOBILE");
    front->AddDefine(define.get());
    const UStringPtr url = Member("skin.xml");
    const std::vector<UStringPtr> pictures = PictureMembers();
    for (auto _ : state) {
        // Declared inside the loop, so each pass starts with an empty pointer, and releasing the
        // skin counts as part of the pass.
        QuellarPtr<MobileSkinInterface> skin;
        QuellarPtr<QuellarUString> error;
        front->LoadSkin(skin, url.get(), host.get(), &error, 0, nullptr, nullptr, fallback.get(), nullptr, nullptr);
        if (!skin) {
            // The library requires leaving the loop after SkipWithError, hence the break.
            state.SkipWithError("the skin did not load");
            break;
        }
        benchmark::DoNotOptimize(ReadPictures(*files, pictures));
    }
}
BENCHMARK(BM_SkinLoad_Ours)->Unit(benchmark::kMicrosecond);

void BM_SkinLoad_Peer(benchmark::State& state)
{
    EnsureServices();
    if (!Skin().ok) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    const auto files = Create<FileSystemInterface>();
    const UStringPtr url = Member("skin.xml");
    const std::vector<UStringPtr> pictures = PictureMembers();
    for (auto _ : state) {
        // New in each pass, because ReadMember appends to what is already there.
        std::string document;
        ReadMember(*files, url, &document);
        xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "skin.xml", nullptr, 0);
        if (!doc) {
            state.SkipWithError("libxml2 load failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
        // Freed inside the loop, so the peer's time includes tearing down its tree, as ours
        // includes releasing the skin.
        xmlFreeDoc(doc);
        benchmark::DoNotOptimize(ReadPictures(*files, pictures));
    }
}
BENCHMARK(BM_SkinLoad_Peer)->Unit(benchmark::kMicrosecond);

} // namespace
