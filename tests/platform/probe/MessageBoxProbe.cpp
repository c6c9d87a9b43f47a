// Asks one question through the system dialogs while an SDL host window is open and prints the
// answer ("answer N"), or "not shown" when SDL could not show its box, so that a window test
// answers the box from outside and, should the box never end, ends the process instead of
// waiting on it.
//
// message_box_probe BUTTON-SET ICON CAPTION TEXT

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/host/SdlHostWindow.h"
#include "platform/linux/host/WindowPicture.h"
#include "services/ServicesClasses.h"
#include "services/platform/DialogInterfaces.h"
#include "services/url/UrlText.h"

#include <cstdio>
#include <cstdlib>

// SDL's input-method support opens D-Bus, whose library state lives until the process ends (SDL
// leaves dbus_shutdown to programs): the leak check at exit would report it and end the process
// with an error of no use here.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace {

class NullWindow final : public quellar::host::WindowProcedure {
public:
    intptr_t OnMessage(const quellar::host::Message&) override { return 0; }
};

// The window's box, noting whether SDL showed it at all.
class WatchedBox final : public quellar::host::MessageBoxPresenter {
public:
    explicit WatchedBox(quellar::host::SdlHostWindow& window)
        : window_(window)
    {
    }
    std::optional<int32_t> ShowMessageBox(std::u16string_view caption, std::u16string_view text,
        const quellar::host::MessageBoxStyle& style) override
    {
        const auto answer = window_.ShowMessageBox(caption, text, style);
        shown = answer.has_value();
        return answer;
    }
    bool shown = false;

private:
    quellar::host::SdlHostWindow& window_;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace quellar;
    if (argc != 5) {
        std::fputs("usage: message_box_probe BUTTON-SET ICON CAPTION TEXT\n", stderr);
        return 2;
    }
    PlatformContext context;
    StartupRecord record {nullptr, &context, nullptr};
    bool shown = false;
    {
        QuellarServices services(&record);
        SetProcessServices(&services);
        RegisterServicesClasses(services.classRegistry());
        RegisterPlatformClasses(services.classRegistry());
        services.Initialize(0);
        host::MessageQueue queue;
        NullWindow procedure;
        const host::WindowHandle window = context.windows().Create(procedure, queue);
        host::WindowPicture picture(context.display(), 0);
        if (auto sdl = host::SdlHostWindow::Open(context, window, picture)) {
            sdl->Present();
            WatchedBox box(*sdl);
            context.SetMessageBoxPresenter(&box);
            int32_t answer = -1;
            if (const auto dialogs = Create<SysDialogFactoryInterface>()) {
                answer = dialogs->ShowMessageBox(MakeUString(DecodeUtf8(argv[3])).get(),
                    MakeUString(DecodeUtf8(argv[4])).get(), std::atoi(argv[1]), std::atoi(argv[2]));
            }
            context.SetMessageBoxPresenter(nullptr);
            shown = box.shown;
            // The answer leaves before the teardown, which cannot lose or hold it back then.
            if (shown)
                std::printf("answer %d\n", answer);
            else
                std::printf("not shown\n");
            std::fflush(stdout);
        } else {
            std::printf("not shown\n");
        }
        context.windows().Destroy(window);
        services.Uninitialize(0);
        SetProcessServices(nullptr);
    }
    return shown ? 0 : 1;
}
