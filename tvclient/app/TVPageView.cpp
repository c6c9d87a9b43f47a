/*
 * Gives pages their shared default behaviour: it stores the objects the application hands over and
 * answers queries with empty results. Init supplies the skin's main control, FindControl searches
 * under it, and Uninit lets it go; the setters and these two change their fields under the
 * object's lock.
 */
#include "tvclient/app/TVPageView.h"

#include "kernel/object/ClassInfo.h"
#include "services/url/UrlText.h"

#include <utility>

namespace quellar {

// Only the pointer to the name is kept, so the text must outlive the page.
TVPageViewBase::TVPageViewBase(const char16_t* viewName)
    : TVPageView(ownRefBlock())
    , viewName_(viewName)
{
}

InterfaceView* TVPageViewBase::QueryInterface(InterfaceId id)
{
    return id == TVPageView::kId || id == kAnyInterfaceId ? static_cast<TVPageView*>(this) : nullptr;
}

// The skin itself is not kept; a page that needs it has to override this.
ResultCode TVPageViewBase::Init(MobileSkinInterface*, ControlInterface* mainControl)
{
    // Declared before the guard and therefore destroyed after it: the old control is released with
    // the lock already open, so code run by that release does not run under this guard.
    QuellarPtr<ControlInterface> held(mainControl);
    ObjectLock guard(lock());
    std::swap(mainControl_, held);
    return 0;
}

QuellarPtr<ControlInterface> TVPageViewBase::FindControl(const char16_t* name) const
{
    // Stays null before Init and after Uninit, so callers must check the result.
    QuellarPtr<ControlInterface> found;
    if (mainControl_)
        mainControl_->FindByName(found, MakeUString(name).get(), 1);
    return found;
}

ResultCode TVPageViewBase::Uninit()
{
    QuellarPtr<ControlInterface> held;
    ObjectLock guard(lock());
    // Swapping with an empty pointer clears the field; the model, browser, preview manager and
    // delegate are still held afterwards.
    std::swap(mainControl_, held);
    return 0;
}

ResultCode TVPageViewBase::SetHost(QuellarTVHost* host)
{
    ObjectLock guard(lock());
    host_ = host;
    return 0;
}

// Each setter swaps under the lock and lets the old object go after it.
ResultCode TVPageViewBase::SetModel(InterfaceView* model)
{
    QuellarPtr<> held(model);
    ObjectLock guard(lock());
    std::swap(model_, held);
    return 0;
}

ResultCode TVPageViewBase::SetFullscreen(int32_t on)
{
    ObjectLock guard(lock());
    // Any nonzero value is stored as 1.
    fullscreen_ = on != 0;
    return 0;
}

ResultCode TVPageViewBase::SetBrowser(PanelInterface* browser)
{
    QuellarPtr<PanelInterface> held(browser);
    ObjectLock guard(lock());
    std::swap(browser_, held);
    return 0;
}

ResultCode TVPageViewBase::SetPreviewManager(MobilePreviewManagerInterface* manager)
{
    QuellarPtr<MobilePreviewManagerInterface> held(manager);
    ObjectLock guard(lock());
    std::swap(previewManager_, held);
    return 0;
}

ResultCode TVPageViewBase::SetEventDelegate(EventSinkInterface* delegate)
{
    QuellarPtr<EventSinkInterface> held(delegate);
    ObjectLock guard(lock());
    std::swap(eventDelegate_, held);
    return 0;
}

QuellarPtr<QuellarUString>& TVPageViewBase::StatusText(QuellarPtr<QuellarUString>& out)
{
    // Clears whatever text the caller's pointer held, so null means the page has no status of its
    // own.
    out = nullptr;
    return out;
}

Rect* TVPageViewBase::EmptyRect(Rect* out)
{
    if (out)
        *out = Rect{0, 0, 0, 0};
    return out;
}

} // namespace quellar
