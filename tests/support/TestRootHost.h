/*
 * Stands in for the host above a control tree, so a test can see what controls ask of it. Property
 * calls pass through to a real property manager, with names or senders logged on most of them,
 * while repaint, geometry and scroll requests go no further than a log or counter. Posted
 * properties are handed to the manager, and a test calls Refresh to flush them. The logs are
 * public and only grow here, so a test that wants one step's calls must clear them first.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/PropertyManagerInterface.h"

#include <vector>

namespace quellar::testing {

// The application's side of the control tree for tests: the root host with its own property
// manager and control services, a log of what it was asked to repaint, and the refresh that
// delivers posted properties. The fixture must register the user-interface classes.
class TestRootHost final
    : public ObjectBase
    , public ControlHostInterface {
public:
    // The child is a plain pointer that does not keep the control alive, so compare it rather than
    // call through it once the control may be gone.
    struct Invalidated {
        ControlInterface* child;
        bool whole; // a null rectangle: the top container's rectangle
        Rect rect;
    };
    struct Scrolled {
        ControlInterface* child;
        Rect source;
        Point target;
    };

    TestRootHost()
        : ControlHostInterface(ownRefBlock())
        , properties(Create<PropertyManagerInterface>())
        , services(Create<ControlServicesInterface>())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The property host id gets the same pointer as the control host id, and no reference is
        // added here.
        if (id == ControlHostInterface::kId || id == PropertyHostInterface::kId || id == kAnyInterfaceId)
            return static_cast<ControlHostInterface*>(this);
        return nullptr;
    }

    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override
    {
        // Logged before forwarding, so a subscription the manager refuses still counts.
        subscribeCalls.push_back(Text(name));
        return properties->Subscribe(listener, name);
    }
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override
    {
        unsubscribeCalls.push_back(Text(name));
        return properties->Unsubscribe(listener, name);
    }
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override
    {
        return properties->GetProperty(out, requester, name);
    }
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override
    {
        // Shared with PostProperty in call order, so an entry alone does not tell which of the two
        // was called.
        senders.push_back(sender);
        return properties->SetProperty(sender, name, value);
    }
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override
    {
        senders.push_back(sender);
        return properties->PostProperty(sender, name, value);
    }

    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override
    {
        // A null rectangle is stored as whole = true with 0,0,0,0, while a real empty rectangle at
        // the origin has whole = false.
        invalidated.push_back({child, rect == nullptr, rect ? *rect : Rect{0, 0, 0, 0}});
        return 0;
    }
    ResultCode RefreshRect(ControlInterface*, const Rect*) override { return 0; }
    ResultCode ChildGeometryChanged(ControlInterface*) override
    {
        ++geometryChanges;
        return 0;
    }
    ResultCode ForwardToRoot(ControlInterface*) override { return 0; }
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override
    {
        // Both pointers are read unconditionally, so unlike in InvalidateRect neither may be null.
        scrolled.push_back({child, *source, *target});
        return scrollAnswer;
    }

    // What the application does on every window-timer tick and after every event.
    void Refresh()
    {
        properties->FlushTo(this);
        UStringPtr name;
        UString::FromLiteral(name, u"postProperties");
        // Goes straight to the manager, so this null sender does not land in senders; the name
        // doubles as the value.
        properties->SetProperty(nullptr, name.get(), name.get());
        services->Notify(2);
    }

    std::vector<Rect> InvalidatedRects() const
    {
        std::vector<Rect> rects;
        for (const Invalidated& entry : invalidated)
            rects.push_back(entry.rect);
        return rects;
    }

    static std::u16string Text(const QuellarUString* name)
    {
        // The explicit length keeps embedded zeros, and the copy outlives the name.
        return name ? std::u16string(name->text(), static_cast<size_t>(name->length())) : u"<null>";
    }

    const QuellarPtr<PropertyManagerInterface> properties;
    const QuellarPtr<ControlServicesInterface> services;
    // 0: the pixels were moved; anything else: they were not.
    ResultCode scrollAnswer = 0;
    std::vector<Invalidated> invalidated;
    std::vector<Scrolled> scrolled;
    std::vector<std::u16string> subscribeCalls;
    std::vector<std::u16string> unsubscribeCalls;
    std::vector<InterfaceView*> senders;
    int32_t geometryChanges = 0;
};

} // namespace quellar::testing
