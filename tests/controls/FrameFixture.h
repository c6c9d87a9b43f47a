/*
 * Supplies frame tests with a body to live in, a parser that knows two scroll bars, and bars that
 * write down what the frame tells them. A frame names its bars in its attributes, the parser finds
 * them among its styles, and the test reads the recorded names and numbers back from the same bar
 * objects. Setup attaches and sizes the body first, so a control added later is attached and laid
 * out at once.
 */
#pragma once

#include "controls/ControlBody.h"
#include "controls/ControlFrame.h"
#include "kernel/control/ScrollBarInterface.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"

#include <optional>
#include <string>
#include <vector>

namespace quellar::testing {

// A scroll bar stand-in: it has a width and records what it is told, numbers read at once (the
// frame's values live only during the call).
class FakeBar final
    : public MobileGlyphPosition
    , public ScrollBarInterface {
public:
    // The number stays empty when the value was null or no boxed integer, which keeps a message
    // such as a stop apart from one that carries 0.
    struct Told {
        std::u16string name;
        std::optional<int32_t> number;

        friend bool operator==(const Told&, const Told&) = default;
    };

    explicit FakeBar(Size pref, int32_t arrowsOnly = 0)
        : ScrollBarInterface(ownRefBlock())
        , arrowsOnly_(arrowsOnly)
    {
        SetPrefSize(&pref);
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The bar interface is a second base, so its pointer differs from the control's and needs
        // the cast. The base class handles all other ids.
        if (id == ScrollBarInterface::kId)
            return static_cast<ScrollBarInterface*>(this);
        return MobileGlyphPosition::QueryInterface(id);
    }
    int32_t IsMoving() override { return 0; }
    ResultCode Stop() override { return 0; }
    int32_t GetCurrentPosition() override { return 0; }
    int32_t IsArrowsOnly() override { return arrowsOnly_; }

    // Copies the preferred size and the arrows flag but not the recorded messages, so a copy
    // starts with an empty list. If the allocation fails, out becomes null.
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        Size pref{0, 0};
        GetPrefSize(&pref);
        auto* copy = new (std::nothrow) FakeBar(pref, arrowsOnly_);
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }
    const char16_t* GetTag() override { return u"bar"; }
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override
    {
        std::optional<int32_t> number;
        if (const auto boxed = QueryAs<QuellarInt>(value))
            number = boxed->Get();
        told.push_back({FakeSkinParser::Text(name), number});
        return 0;
    }

    // The names told, in order.
    std::vector<std::u16string> Names() const
    {
        std::vector<std::u16string> names;
        for (const Told& entry : told)
            names.push_back(entry.name);
        return names;
    }
    // The last number told under name, if any.
    std::optional<int32_t> Last(const std::u16string& name) const
    {
        // Searched from the back, so the newest entry wins. An empty result can mean two things:
        // the name was not told, or it was last told without a number.
        for (auto it = told.rbegin(); it != told.rend(); ++it) {
            if (it->name == name)
                return it->number;
        }
        return std::nullopt;
    }

    std::vector<Told> told;

private:
    int32_t arrowsOnly_;
};

// A root host with a body at {0, 0, 300, 400} and a parser that knows the bars "vbar" (10 wide)
// and "hbar" (12 high).
class FrameFixture : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
        parent = MakeControl<ControlBody>();
        parent->SetHost(host.get());
        const Rect screen{0, 0, 300, 400};
        parent->SetRect(&screen, 0);
        vbar = HeldControl<FakeBar>(new FakeBar(Size{10, 0}));
        hbar = HeldControl<FakeBar>(new FakeBar(Size{0, 12}));
        // These entries must exist before a frame loads, because its attributes refer to the bars
        // by these names.
        parser->styles[u"vbar"] = QuellarPtr<ControlInterface>(vbar.view());
        parser->styles[u"hbar"] = QuellarPtr<ControlInterface>(hbar.view());
    }
    void TearDown() override
    {
        // The body is detached and emptied before the controls go. The parser holds references to
        // the bars through its styles and is released ahead of them.
        parent->SetHost(nullptr);
        parent->RemoveAllChildren(0);
        parser = nullptr;
        parent = {};
        host = nullptr;
        vbar = {};
        hbar = {};
        UiFixture::TearDown();
    }

    // The tag is called "frame" whatever control is loaded from it. An attribute listed twice ends
    // up with its later value, which lets a test append an exception to a common list.
    static QuellarPtr<XMLTagInterface> Tag(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"frame").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        return tag;
    }

    // Places the control at r inside the body and attaches it.
    template<class T>
    void Attach(const HeldControl<T>& control, const Rect& r)
    {
        control->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        parent->AddChild(control.view(), 0, 0, 1, nullptr);
    }

    // The rectangle is relative to the control's parent, so the content's top is negative once the
    // frame has scrolled.
    static Rect RectOf(ControlInterface* control)
    {
        Rect r{0, 0, 0, 0};
        control->GetRect(&r);
        return r;
    }

    // The returned holder lives until the end of the full expression, long enough to pass its
    // pointer straight into a call.
    static QuellarPtr<QuellarInt> Number(int32_t value)
    {
        auto number = Create<QuellarInt>();
        number->Set(value);
        return number;
    }

    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    HeldControl<ControlBody> parent;
    HeldControl<FakeBar> vbar;
    HeldControl<FakeBar> hbar;
};

} // namespace quellar::testing
