/*
 * Keeps a skin panel and the window it appears in working together. LoadAttributes fills the
 * window settings, Open takes or creates the window object and then attaches the host, and Close
 * undoes both. In between, invalidations go out to the window through InvalidateArea, while input,
 * size changes and paint requests come back in and end in the panel's own handling. The window,
 * listener and owner may each be absent, and calls that need them then do nothing.
 */
#include "controls/ControlDialog.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>

namespace quellar {

namespace {

// Reads a pair of numbers as a point. A missing attribute gives 0, 0 and leaves the error
// untouched.
Point ReadDelta(XMLTagInterface* element, SkinParserInterface* parser, const char16_t* attribute, int32_t* error)
{
    Size size{0, 0};
    if (QuellarUString* text = element->GetAttribute(attribute, -1))
        parser->ParseSize(&size, text, error);
    return Point{size.width, size.height};
}

// The base-2 logarithm of a shadow size, rounded down; 0 for sizes up to 1.
int32_t ShadowShiftOf(int32_t size)
{
    // Each halving drops the remainder, so 12 goes 6, 3, 1 and gives 3, the same as 8. Zero and
    // negative sizes skip the loop.
    int32_t shift = 0;
    for (; size > 1; size /= 2)
        ++shift;
    return shift;
}

} // namespace

ControlDialog::ControlDialog()
    : DialogWindowInterface(ownRefBlock())
    , DialogWindowClientInterface(ownRefBlock())
{
}

// The listener and owner are not copied; a copy gets its own when it is opened.
ControlDialog::ControlDialog(const ControlDialog& source)
    : ControlTranslator(source)
    , DialogWindowInterface(ownRefBlock())
    , DialogWindowClientInterface(ownRefBlock())
    , window_(source.window_)
    , windowMinSize_(source.windowMinSize_)
    , snapDeltaTopLeft_(source.snapDeltaTopLeft_)
    , snapDeltaBottomRight_(source.snapDeltaBottomRight_)
    , snapPower_(source.snapPower_)
    , doubleClickTime_(source.doubleClickTime_)
    , shadowShift_(source.shadowShift_)
    , shadowDx_(source.shadowDx_)
    , shadowDy_(source.shadowDy_)
{
}

InterfaceView* ControlDialog::QueryInterface(InterfaceId id)
{
    // The casts matter: each interface base sits at its own address inside the object, so the
    // pointer must be adjusted to the base asked for.
    if (id == DialogWindowInterface::kId)
        return static_cast<DialogWindowInterface*>(this);
    if (id == DialogWindowClientInterface::kId)
        return static_cast<DialogWindowClientInterface*>(this);
    return ControlTranslator::QueryInterface(id);
}

QuellarPtr<ControlInterface>& ControlDialog::Clone(QuellarPtr<ControlInterface>& out)
{
    // A failed allocation yields an empty pointer in out instead of an exception.
    auto* copy = new (std::nothrow) ControlDialog(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode ControlDialog::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    // A negative result from the base stops loading with the dialog's settings unchanged.
    // Otherwise the same error variable passes through the reads below and is returned at the end.
    int32_t error = ControlTranslator::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    const Point minSize = ReadDelta(element, parser, u"minSize", &error);
    windowMinSize_ = Size{minSize.x, minSize.y};
    snapDeltaTopLeft_ = ReadDelta(element, parser, u"snapDeltaTopleft", &error);
    snapDeltaBottomRight_ = ReadDelta(element, parser, u"snapDeltaBottomright", &error);
    snapPower_ = parser->ReadScaledInt(element, u"snapPower", snapPower_, &error, 1);
    if (const QuellarUString* text = element->GetAttribute(u"doubleClickTime", -1)) {
        // Only a positive time replaces the current one, so 0 or a negative value keeps the
        // default of 500.
        const int32_t time = UString::ParseInt(text->text(), nullptr, nullptr);
        if (time > 0)
            doubleClickTime_ = time;
    }
    shadowDx_ = element->GetAttributeInt(u"shadowDx");
    shadowDy_ = element->GetAttributeInt(u"shadowDy");
    // The size is stored as a power of two because SetShadow is given the shift, not the size.
    shadowShift_ = ShadowShiftOf(element->GetAttributeInt(u"shadowSize"));
    return error;
}

QuellarPtr<QuellarSmartArray>& ControlDialog::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    // The base may leave the list empty, so one is created if needed; if that fails too, out stays
    // null.
    ControlTranslator::GetWatchedProperties(out);
    if (!out)
        out = Create<QuellarSmartArray>();
    if (out)
        out->Add(LiteralName(u"postProperties").get());
    return out;
}

ResultCode ControlDialog::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // The base handles the change first and its result is returned, whether or not a flush
    // follows.
    const ResultCode result = ControlTranslator::OnPropertyChanged(name, value);
    // The window learns of the children's repaints once per refresh of the application.
    if (NameIs(name, u"postProperties"))
        FlushDirty();
    return result;
}

ResultCode ControlDialog::InvalidateArea(const Rect* rect, ControlInterface*, int32_t flag)
{
    // Without a window there is nowhere to send the area, and the call still answers Ok.
    if (window_ && rect)
        window_->InvalidateWindow(rect, flag);
    return Result::Ok;
}

// Opening and closing ---------------------------------------------------------------------------

ResultCode ControlDialog::Open(InterfaceView* window, int32_t left, int32_t top, int32_t right, int32_t bottom,
    intptr_t, ControlHostInterface* host, WindowAreaListenerInterface* listener, DialogOwnerInterface* owner)
{
    // Listener and owner are stored before the window is set up, so calls the window makes back
    // during setup find them in place.
    listener_ = QuellarPtr<WindowAreaListenerInterface>(listener);
    owner_ = QuellarPtr<DialogOwnerInterface>(owner);
    SetDirtyTracking(1, nullptr, nullptr, nullptr);
    const bool madeHere = window == nullptr;
    if (madeHere) {
        // No class of this system provides the window object: on Linux the application always
        // passes one, and without one the dialog stays windowless.
        window_ = Create<DialogWindowObjectInterface>();
        if (window_) {
            window_->SetClient(clientView());
            window_->SetWindowText(u"Statistics");
            window_->SetStyle(26);
            window_->SetExtendedStyle(0);
            window_->SetLayered(1);
        }
    } else {
        // A window passed in receives only the shadow settings below; its title, style and place
        // are left alone. If it lacks the interface, the dialog stays windowless.
        window_ = QueryAs<DialogWindowObjectInterface>(window);
    }
    if (window_) {
        window_->SetShadow(shadowShift_, shadowDx_, shadowDy_);
        if (madeHere) {
            Size preferred{0, 0};
            GetPrefSize(&preferred);
            // The given rectangle supplies the size only when the panel prefers none. With left
            // 100, top 50, right 400, bottom 250, a panel without a preference becomes 300 by 200,
            // while one preferring 120 by 80 is placed at 100, 50, 220, 130.
            if (preferred.width == 0 && preferred.height == 0) {
                preferred = Size{right - left, bottom - top};
                SetPrefSize(&preferred);
            }
            const Rect placed{left, top, left + preferred.width, top + preferred.height};
            window_->SetWindowRect(&placed);
            window_->ShowWindow();
        }
    }
    // The host is attached last, when window_ is already set, so areas invalidated from here on
    // can be forwarded.
    SetHost(host);
    return Result::Ok;
}

ResultCode ControlDialog::Close(intptr_t first, intptr_t second)
{
    // The member is emptied before CloseWindow runs, so invalidations during closing are dropped,
    // and a second Close skips this block. The local pointer keeps the window alive until its
    // client is detached. The owner is released only afterwards, so NotifyOwner still works while
    // the window closes.
    if (const QuellarPtr<DialogWindowObjectInterface> window = std::exchange(window_, nullptr)) {
        window->CloseWindow(first, second);
        window->SetClient(nullptr);
    }
    SetHost(nullptr);
    owner_ = nullptr;
    return Result::Ok;
}

Size* ControlDialog::GetMinSize(Size* out)
{
    if (out)
        *out = windowMinSize_;
    return out;
}

Point* ControlDialog::GetSnapDeltaTopLeft(Point* out)
{
    if (out)
        *out = snapDeltaTopLeft_;
    return out;
}

Point* ControlDialog::GetSnapDeltaBottomRight(Point* out)
{
    if (out)
        *out = snapDeltaBottomRight_;
    return out;
}

// The window's calls ------------------------------------------------------------------------------

int32_t ControlDialog::WindowInput(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    return ControlTranslator::Input(x, y, type, flags);
}

int32_t ControlDialog::PresentWindowArea(const Rect* rect, int32_t flag)
{
    // Answers 0 when nobody listens or no area is given.
    if (!listener_ || !rect)
        return 0;
    return listener_->PresentWindowArea(window_.get(), rect->left, rect->top, rect->right, rect->bottom, flag);
}

void ControlDialog::SetWindowRect(const Rect* rect)
{
    SetRect(rect, layoutFlag());
}

ResultCode ControlDialog::PaintWindow(CanvasInterface* canvas, Rect dirty, Rect* out)
{
    // The returned area is empty whatever gets painted. Painting uses offset 0, 0, so the panel's
    // coordinates are those of the canvas.
    if (out)
        *out = Rect{0, 0, 0, 0};
    return Paint(canvas, 0, 0, &dirty);
}

ResultCode ControlDialog::NotifyOwner(intptr_t first, intptr_t second)
{
    // After Close there is no owner, and the notification is dropped with Ok.
    if (owner_)
        owner_->NotifyOwner(first, second);
    return Result::Ok;
}

} // namespace quellar
