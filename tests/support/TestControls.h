/*
 * Supplies controls and a skin parser whose answers a test sets through public fields and whose
 * calls it reads back from counters and lists. Leaf controls cover painting, input, watched
 * properties and key focus, while the container adds counting on top of the real container's
 * behaviour. The parser looks texts up in maps the test fills and reports failures through an
 * error number passed from call to call. Controls are normally made through a small holder that
 * keeps a reference while giving access to the concrete type, and comparison and print operators
 * let assertions work on rectangles and sizes.
 */
#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "ui/controls/ControlContainer.h"
#include "ui/controls/ControlFocusGroup.h"
#include "ui/controls/MobileGlyphPosition.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <atomic>
#include <functional>
#include <map>
#include <ostream>
#include <new>
#include <string>
#include <vector>

namespace quellar {

// Found by argument lookup, so that tests compare and print rectangles and sizes.
inline bool operator==(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << '{' << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << '}';
}

inline bool operator==(const Size& a, const Size& b)
{
    return a.width == b.width && a.height == b.height;
}

inline std::ostream& operator<<(std::ostream& out, const Size& s)
{
    return out << s.width << 'x' << s.height;
}

} // namespace quellar

namespace quellar::testing {

// A control made for a test: one reference through its control view, and the object itself.
template<class T>
class HeldControl {
public:
    HeldControl() = default;
    // A null control is accepted and leaves both members null, so the holder tests false and
    // view() returns null.
    explicit HeldControl(T* control)
        : object_(control)
        , ref_(control ? control->controlView() : nullptr)
    {
    }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    T* get() const { return object_; }
    ControlInterface* view() const { return ref_.get(); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    // A plain pointer that stays valid because `ref_` beside it keeps the object alive; do not
    // keep get()'s result beyond the last reference.
    T* object_ = nullptr;
    QuellarPtr<ControlInterface> ref_;
};

template<class T>
HeldControl<T> MakeControl()
{
    // A failed allocation yields null rather than an exception, and so an empty holder.
    return HeldControl<T>(new (std::nothrow) T);
}

inline UStringPtr UText(std::u16string_view text)
{
    UStringPtr string;
    // The length is passed explicitly, so the view need not end in a zero.
    UString::Create(string, text.data(), static_cast<int32_t>(text.size()));
    return string;
}

// A leaf control that fills its rectangle with one colour, so that a paint shows where it went; it
// counts its paints and says whether it covers an area opaquely.
class FillElement final : public MobileGlyphPosition {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"fill"; }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect*) override
    {
        ++paints;
        const Rect r = rect();
        // The offset is subtracted to get from control to canvas coordinates: a rectangle {10, 10,
        // 30, 20} painted with dx 10 and dy 5 fills {0, 5, 20, 15}. The dirty rectangle is not
        // used, so the whole control is filled on each paint.
        canvas->FillRect(Rect{r.left - dx, r.top - dy, r.right - dx, r.bottom - dy}, &colour);
        return 0;
    }
    // The answer is the reverse of the flag: opaque gives 0, otherwise 1, whatever area is asked
    // about.
    int32_t IsTransparentIn(const Rect*) override { return opaque ? 0 : 1; }

    uint32_t colour = 0xFF2040C0;
    bool opaque = false;
    int32_t paints = 0;
};

// A leaf control whose answers a test chooses and whose calls it can read back.
class TestElement final : public MobileGlyphPosition {
public:
    struct InputCall {
        int32_t x, y, type, flags;
    };
    struct Heard {
        std::u16string name;
        // Kept without a reference: compare it by identity, and read through it only while the
        // sender's object is known to live.
        InterfaceView* value;
    };

    TestElement() = default;

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        // The private copy constructor carries over the chosen answers but not the recorded calls,
        // so a clone's logs start empty.
        auto* copy = new (std::nothrow) TestElement(*this);
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }
    const char16_t* GetTag() override { return u"test"; }

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        // Recorded before the callback runs, so the callback already finds this call at the end of
        // `inputs`.
        inputs.push_back({x, y, type, flags});
        return input ? input(x, y, type, flags) : HitInput(x, y);
    }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override
    {
        ++paints;
        // A nonzero answer replaces the base class's painting altogether; the paint is counted
        // either way.
        return paintAnswer != 0 ? paintAnswer : MobileGlyphPosition::Paint(canvas, dx, dy, dirty);
    }
    int32_t IsTransparentIn(const Rect*) override { return transparent; }
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override
    {
        // Both rectangles are copied, new one first, and the base class is not called.
        resized.push_back({*newRect, *oldRect});
        return 0;
    }
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override
    {
        moved.push_back({*newRect, *oldRect});
        return 0;
    }
    void OnNameChanged() override
    {
        ++nameChanges;
        // Keeps the size of the last list GetWatchedProperties built, so a test can tell whether
        // the names had been collected before this notice. It is -1 until the first name change
        // and 0 if no list had been built by then.
        subscribedAtNameChange = lastWatchedCount;
    }
    // The names this control watches: its name followed by each of `watchSuffixes`.
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        // Without suffixes or a name there is nothing to watch: the caller gets null, and
        // `lastWatchedCount` keeps its earlier value.
        if (watchSuffixes.empty() || !name())
            return out;
        out = Create<QuellarSmartArray>();
        for (const std::u16string& suffix : watchSuffixes) {
            UStringPtr full;
            // A control named "a" with the suffixes ".x" and ".y" watches "a.x" and "a.y", which
            // makes the count 2.
            UString::ConcatText(full, name(), suffix.c_str());
            out->Add(full.get());
        }
        lastWatchedCount = out->Count();
        return out;
    }
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override
    {
        // The name is copied, so it may change after the call; it must not be null here.
        heard.push_back({std::u16string(name->text(), static_cast<size_t>(name->length())), value});
        return 0;
    }

    // When empty, Input answers with HitInput instead.
    std::function<int32_t(int32_t, int32_t, int32_t, int32_t)> input;
    std::vector<InputCall> inputs;
    int32_t paints = 0;
    ResultCode paintAnswer = 0;
    int32_t transparent = 1;
    std::vector<std::pair<Rect, Rect>> resized;
    std::vector<std::pair<Rect, Rect>> moved;
    int32_t nameChanges = 0;
    int32_t subscribedAtNameChange = -1;
    int32_t lastWatchedCount = 0;
    std::vector<std::u16string> watchSuffixes;
    std::vector<Heard> heard;

private:
    // Members not listed start from their defaults, `paintAnswer` included, so a clone of an
    // element that refuses to paint does paint. A copied callback still refers to whatever the
    // original's callback captured.
    TestElement(const TestElement& source)
        : MobileGlyphPosition(source)
        , input(source.input)
        , transparent(source.transparent)
        , watchSuffixes(source.watchSuffixes)
    {
    }
};

// The types of the input events the element received, in order.
inline std::vector<int32_t> InputTypes(const TestElement& element)
{
    std::vector<int32_t> types;
    for (const auto& call : element.inputs)
        types.push_back(call.type);
    return types;
}

// A leaf control that can hold the key focus: it answers 409 with an embedded focus item,
// records the animate flags it was focused with and takes the keys a test chooses.
class TestFocusElement final : public MobileGlyphPosition {
public:
    TestFocusElement() = default;

    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Asked before the base class, so the embedded item is what answers. It is a member, not
        // an object of its own, and is gone once the element is.
        if (id == FocusItemInterface::kId)
            return static_cast<FocusItemInterface*>(&item_);
        return MobileGlyphPosition::QueryInterface(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"focusable"; }
    int32_t Input(int32_t x, int32_t y, int32_t, int32_t flags) override
    {
        // The event type is not looked at, so other input that reaches this control adds its flags
        // here too.
        keys.push_back(flags);
        // Zero means the key is not taken and HitInput decides; a nonzero value is returned for
        // each input.
        return keyAnswer ? keyAnswer : HitInput(x, y);
    }

    FocusItemInterface* item() { return &item_; }
    int32_t focused() { return item_.IsFocused(); }

    std::vector<int32_t> keys;
    int32_t keyAnswer = 0;

private:
    // The base class is built before this member, so controlView() can already be called here.
    ControlFocusItem item_{controlView()};
};

// A container that counts its paints and lets a test choose its transparency and input answers.
class CountingContainer final : public ControlContainer {
public:
    CountingContainer() = default;
    ~CountingContainer() override
    {
        // The counter belongs to the test and must outlive this container and its clones. Being
        // atomic, it also counts correctly when they are destroyed on different threads.
        if (gone)
            gone->fetch_add(1);
    }

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        auto* copy = new (std::nothrow) CountingContainer(*this);
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }
    const char16_t* GetTag() override { return u"counting"; }

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        // A callback replaces the container's input handling entirely; nothing is recorded here.
        return input ? input(x, y, type, flags) : ControlContainer::Input(x, y, type, flags);
    }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override
    {
        ++paints;
        return ControlContainer::Paint(canvas, dx, dy, dirty);
    }
    int32_t IsTransparentIn(const Rect* rect) override
    {
        // 0 and 1 are forced answers, which is why the "not set" value has to be negative.
        return transparent >= 0 ? transparent : ControlContainer::IsTransparentIn(rect);
    }
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override
    {
        // Recorded before the container reacts, so the entry exists even while its own handling is
        // still running. Unlike TestElement, the base class is still called.
        resized.push_back({*newRect, *oldRect});
        return ControlContainer::OnResized(newRect, oldRect);
    }
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override
    {
        moved.push_back({*newRect, *oldRect});
        return ControlContainer::OnMoved(newRect, oldRect);
    }

    std::function<int32_t(int32_t, int32_t, int32_t, int32_t)> input;
    int32_t paints = 0;
    // Negative: the container's own answer.
    int32_t transparent = -1;
    std::vector<std::pair<Rect, Rect>> resized;
    std::vector<std::pair<Rect, Rect>> moved;
    // Counts destroyed containers, copies included.
    std::atomic<int>* gone = nullptr;

private:
    // Only the destruction counter is carried over. A clone has no input callback, answers for its
    // own transparency and counts its paints from 0.
    CountingContainer(const CountingContainer& source)
        : ControlContainer(source, false)
        , gone(source.gone)
    {
    }
};

// A skin parser that reads sizes and positions from tables and records the errors it is given.
class FakeSkinParser final
    : public ObjectBase
    , public SkinParserInterface {
public:
    FakeSkinParser()
        : SkinParserInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == SkinParserInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // The attribute's text; a missing one fails as the skin parser's required reads do.
    QuellarPtr<QuellarUString>& ReadParameter(QuellarPtr<QuellarUString>& out, XMLTagInterface* element,
        const char16_t* attribute, int32_t* error) override
    {
        out = nullptr;
        // A negative number on entry means an earlier read failed. Returning at once keeps that
        // first failure, so a caller can make several reads and check the error once. The pointer
        // itself may be null.
        if (error && *error < 0)
            return out;
        out = QuellarPtr<QuellarUString>(element->GetAttribute(attribute, -1));
        if (!out && error)
            SetError(UText(u"Undefined parameter: " + std::u16string(attribute)).get(), error);
        return out;
    }
    SkinColor* ReadColor(SkinColor* out, QuellarUString* text, int32_t* error) override
    {
        *out = SkinColor{0, 0, 0, 0};
        if (error && *error < 0)
            return out;
        // The text is a key and is not parsed, so it must match the test's entry exactly, blanks
        // included.
        const auto found = colors.find(Text(text));
        if (found != colors.end())
            *out = found->second;
        else if (error)
            SetError(UText(u"Bad colour " + Text(text)).get(), error);
        return out;
    }
    Size* ParseSize(Size* out, QuellarUString* text, int32_t* error) override
    {
        // Unlike ReadColor, this searches even after an earlier error. A miss sets -1 without
        // adding a message and leaves `out` as the caller had it.
        const auto found = sizes.find(Text(text));
        if (found != sizes.end())
            *out = found->second;
        else if (error)
            *error = -1;
        return out;
    }
    QuellarPtr<>& ReadImage(QuellarPtr<>& out, QuellarUString* reference, int32_t* error, int32_t scale2) override
    {
        out = nullptr;
        // Logged before the error check, so a test sees the request even when an earlier failure
        // keeps the image from being looked up.
        imageReads.push_back({Text(reference), scale2});
        if (error && *error < 0)
            return out;
        const auto found = images.find(Text(reference));
        if (found != images.end())
            out = found->second;
        else if (error)
            SetError(UText(u"Bitmap isn't defined< " + Text(reference) + u">").get(), error);
        return out;
    }
    // The control stored under the name in `styles`; a missing one fails as the skin's lookup does.
    QuellarPtr<ControlInterface>& FindStyle(QuellarPtr<ControlInterface>& out, QuellarUString* name, int32_t* error,
        uint8_t) override
    {
        out = nullptr;
        if (error && *error < 0)
            return out;
        // The stored control itself is handed out, not a clone, so repeated lookups share one
        // object.
        const auto found = styles.find(Text(name));
        if (found != styles.end())
            out = found->second;
        else if (error)
            SetError(UText(u"Can't find style").get(), error);
        return out;
    }
    ControlAnchor* ParsePosition(ControlAnchor* out, QuellarUString* text, int32_t* error, int32_t) override
    {
        // Neither an earlier error nor a miss writes to `out`, so the caller's anchor must hold
        // usable values beforehand.
        if (error && *error < 0)
            return out;
        const auto found = positions.find(Text(text));
        if (found != positions.end())
            *out = found->second;
        else if (error)
            *error = -1;
        return out;
    }
    QuellarPtr<>& FindFont(QuellarPtr<>& out, QuellarUString* name, int32_t* error) override
    {
        out = nullptr;
        if (error && *error < 0)
            return out;
        const auto found = fonts.find(Text(name));
        if (found != fonts.end())
            out = found->second;
        else if (error)
            SetError(UText(u"Can't find font: " + Text(name)).get(), error);
        return out;
    }
    QuellarPtr<CanvasTextInterface>& GetTextCanvas(QuellarPtr<CanvasTextInterface>& out) override
    {
        return out = textCanvas;
    }
    void SetError(QuellarUString* message, int32_t* error) override
    {
        // The message is kept even without an error pointer, but the lookups in this class call
        // here only when they have one: a miss with a null pointer leaves no trace in `errors`.
        errors.push_back(Text(message));
        if (error)
            *error = -1;
    }
    // The attribute's number, unscaled.
    int32_t ReadScaledInt(XMLTagInterface* element, const char16_t* attribute, int32_t value, int32_t*, uint8_t) override
    {
        // The default is returned only when the attribute is missing; the error number is neither
        // read nor set.
        const QuellarUString* text = element->GetAttribute(attribute, -1);
        return text ? UString::ParseInt(text->text(), nullptr, nullptr) : value;
    }
    int32_t ReadCondition(XMLTagInterface* element, const char16_t* attribute, int32_t value, int32_t*) override
    {
        const QuellarUString* text = element->GetAttribute(attribute, -1);
        // Only the exact text "true" gives 1. Any other text, "TRUE" for instance, gives 0 and not
        // the default.
        return text ? (Text(text) == u"true" ? 1 : 0) : value;
    }
    // "%p" gives p x 256 / 100; any other text 0.
    int32_t ReadPercent(XMLTagInterface* element, const char16_t* attribute, int32_t value, int32_t*) override
    {
        const QuellarUString* text = element->GetAttribute(attribute, -1);
        if (!text)
            return value;
        const std::u16string written = Text(text);
        if (written.empty() || written[0] != u'%')
            return 0;
        // The multiplication comes first, so that integer division drops only the final fraction:
        // "%50" gives 12800 / 100 = 128, and "%33" gives 8448 / 100 = 84.
        return UString::ParseInt(written.c_str() + 1, nullptr, nullptr) * 256 / 100;
    }
    // The same number ReadPercent gives for "%100".
    int32_t GetScale() override { return 256; }
    // Parameters stay as written.
    QuellarPtr<QuellarUString>& ExpandParameters(QuellarPtr<QuellarUString>& out, QuellarUString* text,
        intptr_t) override
    {
        out = QuellarPtr<QuellarUString>(text);
        return out;
    }
    QuellarPtr<QuellarSmartArray>& GetChildList(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        return out;
    }

    static std::u16string Text(const QuellarUString* text)
    {
        // Null reads as empty text, so the lookups above need no null check of their own. The
        // length is used, so a zero inside the text does not cut it short.
        return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : u"";
    }

    // The test fills these maps before the parser is used; an entry that is missing is how it
    // provokes a failure.
    std::map<std::u16string, Size> sizes;
    std::map<std::u16string, ControlAnchor> positions;
    std::map<std::u16string, SkinColor> colors;
    std::map<std::u16string, QuellarPtr<>> images;
    std::map<std::u16string, QuellarPtr<>> fonts;
    std::map<std::u16string, QuellarPtr<ControlInterface>> styles;
    QuellarPtr<CanvasTextInterface> textCanvas;
    std::vector<std::pair<std::u16string, int32_t>> imageReads;
    std::vector<std::u16string> errors;
};

} // namespace quellar::testing
