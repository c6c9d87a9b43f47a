#include "platform/linux/host/BoxPlacement.h"

#include "platform/linux/host/WindowFit.h"
#include "platform/linux/system/DynamicLibrary.h"
#include "platform/linux/system/SdlLibrary.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <new>
#include <optional>
#include <system_error>

namespace quellar::host {

namespace {

// Xlib's soname since X11R6.
constexpr const char* kXlibSoname = "libX11.so.6";
// How often the watch looks for the box, which SDL's process maps a moment after it starts.
constexpr auto kLookEvery = std::chrono::milliseconds(10);

// The Xlib functions the placement calls: `F(Name)` binds Name as a member of the same name.
#define QUELLAR_XLIB_FUNCTIONS(F)                                                                                   \
    F(XOpenDisplay) F(XCloseDisplay) F(XDefaultRootWindow) F(XQueryTree) F(XFree) F(XGetTransientForHint)           \
    F(XGetWindowAttributes) F(XTranslateCoordinates) F(XMoveWindow) F(XFlush)

} // namespace

// libX11, opened by soname as SDL opens it, and a connection of its own to the display of SDL's
// window (SDL has made Xlib safe for threads before its window exists). One thread at a time.
class XConnection {
public:
    static std::unique_ptr<XConnection> Open();
    ~XConnection()
    {
        if (display_)
            XCloseDisplay(display_);
    }

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Moves a viewable window transient for `owner` over the owner's centre; false while there is
    // none.
    bool PlaceBoxOf(Window owner);

private:
    XConnection() = default;
    // The first viewable window transient for `owner` among the children of `parent`, from the
    // topmost, and `depth` - 1 levels below them.
    std::optional<Window> TransientFor(Window owner, Window parent, int depth);

#define QUELLAR_XLIB_MEMBER(name) decltype(&::name) name = nullptr;
    QUELLAR_XLIB_FUNCTIONS(QUELLAR_XLIB_MEMBER)
#undef QUELLAR_XLIB_MEMBER
    DynamicLibrary library_;
    Display* display_ = nullptr;
};

std::unique_ptr<XConnection> XConnection::Open()
{
    std::unique_ptr<XConnection> connection(new (std::nothrow) XConnection());
    if (!connection)
        return nullptr;
    connection->library_ = DynamicLibrary::LoadDependency(kXlibSoname);
    const DynamicLibrary& library = connection->library_;
#define QUELLAR_XLIB_BIND(name) &&library.Bind(#name, connection->name)
    const bool bound = library.IsLoaded() QUELLAR_XLIB_FUNCTIONS(QUELLAR_XLIB_BIND);
#undef QUELLAR_XLIB_BIND
    if (!bound)
        return nullptr;
    connection->display_ = connection->XOpenDisplay(nullptr);
    return connection->display_ ? std::move(connection) : nullptr;
}

std::optional<Window> XConnection::TransientFor(Window owner, Window parent, int depth)
{
    Window root = 0;
    Window above = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &above, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = count; i-- > 0 && !found;) {
        Window transientFor = 0;
        XWindowAttributes attributes {};
        if (XGetTransientForHint(display_, children[i], &transientFor) && transientFor == owner
            && XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        else if (depth > 1)
            found = TransientFor(owner, children[i], depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

bool XConnection::PlaceBoxOf(Window owner)
{
    const Window root = XDefaultRootWindow(display_);
    // Without a window manager the box is a child of the screen's root; a manager puts it into a
    // frame of its own, one level below.
    const std::optional<Window> box = TransientFor(owner, root, 2);
    if (!box)
        return false;
    XWindowAttributes window {};
    XWindowAttributes boxArea {};
    XWindowAttributes screen {};
    ScreenPoint corner;
    Window child = 0;
    // A window gone meanwhile leaves nothing to place.
    if (!XGetWindowAttributes(display_, owner, &window) || !XGetWindowAttributes(display_, *box, &boxArea)
        || !XGetWindowAttributes(display_, root, &screen)
        || !XTranslateCoordinates(display_, owner, root, 0, 0, &corner.x, &corner.y, &child))
        return true;
    corner = BoxOverWindow(corner, {window.width, window.height}, {boxArea.width, boxArea.height},
        {screen.width, screen.height});
    XMoveWindow(display_, *box, corner.x, corner.y);
    XFlush(display_);
    return true;
}

std::unique_ptr<BoxPlacement> BoxPlacement::Watch(const SdlLibrary& sdl, SDL_Window* window)
{
    SDL_bool (*windowInfo)(SDL_Window*, SDL_SysWMinfo*) = nullptr;
    SDL_SysWMinfo info {};
    SDL_VERSION(&info.version);
    if (!window || !sdl.Bind("SDL_GetWindowWMInfo", windowInfo) || !windowInfo(window, &info)
        || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    std::unique_ptr<XConnection> connection = XConnection::Open();
    if (!connection)
        return nullptr;
    std::unique_ptr<BoxPlacement> placement(new (std::nothrow) BoxPlacement(std::move(connection), info.info.x11.window));
    if (!placement)
        return nullptr;
    try {
        placement->thread_ = std::thread([watching = placement.get()] { watching->Run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return placement;
}

BoxPlacement::BoxPlacement(std::unique_ptr<XConnection> connection, unsigned long owner)
    : connection_(std::move(connection))
    , owner_(owner)
{
}

BoxPlacement::~BoxPlacement()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BoxPlacement::Run()
{
    std::unique_lock guard(lock_);
    while (!stopping_) {
        guard.unlock();
        const bool placed = connection_->PlaceBoxOf(owner_);
        guard.lock();
        if (placed)
            return;
        stopSignal_.wait_for(guard, kLookEvery, [this] { return stopping_; });
    }
}

} // namespace quellar::host
