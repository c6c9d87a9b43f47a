// skinshot: renders a skin's stored control "main" without a window, as the TV client would show
// it, into a PNG. A tool beside the program for checking skins and rendering golden scenes; it
// adds nothing to the program.

#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/MediaClasses.h"
#include "tests/support/PngIO.h"
#include "tools/ToolServices.h"
#include "tools/skinshot/BrowserRecords.h"
#include "tools/skinshot/HeadlessHost.h"
#include "tools/skinshot/SkinshotOptions.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace quellar;

namespace {

constexpr const char* kUsage =
    "usage: skinshot --skin DIR|ARCHIVE.zip [--size 480x640] [--scale 256] [--define NAME]...\n"
    "                [--set name=value]... [--post name=value]... [--records NAME=FILE]...\n"
    "                [--input \"STEP; STEP...\"] [--ticks N] [--dump-props] --out out.png\n"
    "  input steps: press X,Y | move X,Y | release X,Y | key down FLAGS | key up FLAGS | focus NAME |\n"
    "               tick ID COUNT (keys go to the control NAME of the last focus step, else to the top)\n"
    "A records file holds <records><record kind=\"item\" main=\"...\" text1=\"...\" .../></records>: the rows\n"
    "of the browser NAME. A value is a text, or a number written int:<n>. Each of the N ticks runs both\n"
    "window timers once (30 ms and 100 ms of the skin's clock).\n";

// Returns an owner, so a temporary made in a call's argument list lives until that call has
// returned and its `get()` may be passed straight on.
UStringPtr Text(const std::u16string& text)
{
    UStringPtr out;
    UString::Create(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// The result takes its own reference before the local owner lets go, so the object outlives this
// function. A number that could not be created comes back as null.
QuellarPtr<> ValueOf(const SkinshotOptions::Value& value)
{
    if (!value.number)
        return QuellarPtr<>(Text(value.text).get());
    QuellarPtr<QuellarInt> number = Create<QuellarInt>();
    if (number)
        number->Set(*value.number);
    return QuellarPtr<>(number.get());
}

// The document of a skin folder or archive, as the client names its skin candidates.
std::u16string SkinURL(const std::string& skin)
{
    // "skins/tv.zip" becomes "skins/tv.zip::skin.xml" and "skins/tv" becomes "skins/tv/skin.xml".
    // The suffix is matched in lower case only, and a bare ".zip" counts as a folder.
    const bool archive = skin.size() > 4 && skin.compare(skin.size() - 4, 4, ".zip") == 0;
    return DecodeUtf8(skin) + (archive ? u"::skin.xml" : u"/skin.xml");
}

// Hands the rows of the records file to the browser below `main`, which makes its rows again.
bool GiveRecords(ControlInterface& main, const SkinshotOptions::Records& records)
{
    const std::string name = EncodeUtf8(records.browser);
    QuellarPtr<ControlInterface> control;
    const auto browser = QueryAs<BrowserInterface>(main.FindByName(control, Text(records.browser).get(), 1));
    if (!browser) {
        std::fprintf(stderr, "skinshot: the skin has no browser \"%s\"\n", name.c_str());
        return false;
    }
    std::string error;
    // Read before the browser is touched, so a bad file leaves its rows alone. SetItems then has
    // to precede Reset for the rebuilt rows to come from the new array.
    const QuellarPtr<QuellarSmartArray> rows = ReadBrowserRecords(records.file, error);
    if (!rows) {
        std::fprintf(stderr, "skinshot: %s\n", error.c_str());
        return false;
    }
    browser->SetItems(rows.get());
    browser->Reset(0);
    return true;
}

// Runs in a fixed order: load, attach, properties, records, input steps, ticks, paint, PNG. Gives
// 0, or 1 after printing the reason to stderr.
int Render(const SkinshotOptions& options, os::testing::ManualClock& clock)
{
    const auto settings = Create<MobileSkinSettingsInterface>();
    const auto player = Create<MobilePlayerSettingsInterface>();
    if (!settings || !player) {
        std::fprintf(stderr, "skinshot: the skin front end is missing\n");
        return 1;
    }
    // Scale and defines have to be in the settings before LoadSkin, which is handed neither of
    // them itself.
    settings->SetScale(&options.scale);
    for (const std::u16string& define : options.defines)
        settings->AddDefine(Text(define).get());

    // `held` owns the host; the raw pointer beside it reaches the members that are not part of the
    // interface. Declared before `skin` and `main`, `held` is also released after them.
    HeadlessHost* host = new HeadlessHost(clock);
    const QuellarPtr<ControlHostInterface> held(host->hostView());
    QuellarPtr<QuellarUString> error;
    QuellarPtr<MobileSkinInterface> skin;
    settings->LoadSkin(skin, Text(SkinURL(options.skin)).get(), player.get(), &error, 0, host->services(), nullptr,
        nullptr, nullptr, nullptr);
    if (!skin) {
        std::fprintf(stderr, "skinshot: %s\n",
            error ? EncodeUtf8(std::u16string_view(error->text(), static_cast<size_t>(error->length()))).c_str()
                  : "the skin did not load");
        return 1;
    }
    QuellarPtr<ControlInterface> main;
    skin->GetStoredControl(main, u"main");
    if (!main || host->Attach(main.get(), options.width, options.height) < 0) {
        std::fprintf(stderr, "skinshot: the skin stores no control \"main\"\n");
        return 1;
    }
    // Hands on what the skin posted while loading before the command line's values are set, so
    // that a later flush cannot put those over a --set.
    host->Refresh();
    for (const auto& value : options.sets)
        host->SetProperty(nullptr, Text(value.name).get(), ValueOf(value).get());
    // Posted values wait for the Refresh below, so where --set and --post give the same name, the
    // posted value arrives last.
    for (const auto& value : options.posts)
        host->PostProperty(nullptr, Text(value.name).get(), ValueOf(value).get());
    for (const SkinshotOptions::Records& records : options.records) {
        if (!GiveRecords(*main, records)) {
            host->Detach();
            return 1;
        }
    }
    host->Refresh();
    using Kind = SkinshotOptions::InputStep::Kind;
    // Where keys go: the client hands them to the focus control its page names, not to the top.
    QuellarPtr<ControlInterface> keyTarget;
    for (const SkinshotOptions::InputStep& step : options.inputs) {
        if (step.kind == Kind::Focus) {
            main->FindByName(keyTarget, Text(step.target).get(), 1);
            if (!keyTarget) {
                std::fprintf(stderr, "skinshot: the skin has no control \"%s\" to take keys\n",
                    EncodeUtf8(step.target).c_str());
                host->Detach();
                return 1;
            }
            continue;
        }
        if (step.kind == Kind::Tick) {
            // The ticks of one step run without a refresh between them: "tick 0 5" moves the clock
            // 150 ms and refreshes once, afterwards.
            for (int32_t i = 0; i < step.count; ++i)
                host->Tick(step.timer);
        } else if (step.kind == Kind::Key && keyTarget) {
            keyTarget->Input(step.x, step.y, step.type, step.flags);
        } else {
            host->Input(step.x, step.y, step.type, step.flags);
        }
        host->Refresh();
    }
    // Both ticks move the same clock, so a round takes 130 ms: --ticks 5 advances it by 650 ms,
    // and timer 1 is heard at most every 130 ms here, not every 100.
    for (int32_t i = 0; i < options.ticks; ++i) {
        host->Tick(0);
        host->Tick(1);
    }
    host->Refresh();
    const ResultCode painted = host->Paint();
    int exitCode = 0;
    if (painted < 0) {
        std::fprintf(stderr, "skinshot: painting failed (%d)\n", painted);
        exitCode = 1;
    } else if (!quellar::testing::WritePng(*host->canvas(), options.out, quellar::testing::PngAlpha::FlattenedOnBlack)) {
        std::fprintf(stderr, "skinshot: cannot write %s\n", options.out.c_str());
        exitCode = 1;
    }
    // Runs after a failed paint or write too, with the exit code already set. Properties go to
    // stdout, messages to stderr.
    if (options.dumpProperties) {
        for (const auto& [name, value] : host->Properties())
            std::printf("%s = %s\n", EncodeUtf8(name).c_str(), EncodeUtf8(value).c_str());
    }
    // Host and tree refer to each other; detaching breaks that ring before the owners above are
    // released.
    host->Detach();
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto options = SkinshotOptions::Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "skinshot: %s\n%s", error.c_str(), kUsage);
        // 2 marks a bad command line, against 1 for a failure in Render.
        return 2;
    }
    // The skin's clock runs only when the tool ticks it.
    os::testing::ManualClock clock;
    // A named local, so that it lives until Render has returned; Render's Create calls depend on
    // the classes registered here. The clock is declared earlier and so outlives it.
    const ToolServices services([](ClassRegistry& registry) {
        RegisterCodecsClasses(registry);
        RegisterMediaClasses(registry);
        RegisterUiClasses(registry);
        RegisterControlsClasses(registry);
    });
    return Render(*options, clock);
}
