#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/controls/MobileGlyphPosition.h"

#include <vector>

namespace quellar {

class FontInterface;

// Interface 1129: what a text control tells the controls that lay out rows like it.
class TextControlInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1129;

    virtual QuellarPtr<>& GetFont(QuellarPtr<>& out) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~TextControlInterface() = default;
};

// The skin's "text": a text in one font, laid out in lines inside the rectangle (no wrapping, at
// line feeds, or at break characters with lines cut to fit), aligned horizontally and vertically,
// on an optional background, with an optional one-pixel shadow or a glow. The text and colour
// follow the watched properties <name>".text" and <name>".color". The laid-out block is the
// preferred size and the visible rectangle.
class ControlText
    : public MobileGlyphPosition
    , public TextControlInterface {
public:
    static constexpr const char* kClassName = "ControlText";
    static constexpr int32_t kMaxText = 4096;
    enum HAlign : int32_t { Left = 0, Center = 1, Justify = 2, Right = 3 };
    enum VAlign : int32_t { Top = 0, Middle = 1, Bottom = 2 };
    enum Wrap : int32_t { None = 0, Lines = 1, Force = 2, ForceHeight = 3 };

    struct TextLine {
        QuellarPtr<QuellarUString> text;
        int32_t width;
    };

    ControlText();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    Size* GetPrefSize(Size* out) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"text"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;

    QuellarPtr<>& GetFont(QuellarPtr<>& out) override;

    // Lays the text out for the rectangle; only when its size changed, unless forced.
    void Relayout(bool force);

    const std::vector<TextLine>& lines() const { return lines_; }
    const QuellarPtr<QuellarUString>& text() const { return text_; }
    uint32_t color() const { return color_; }
    uint32_t background() const { return background_; }
    uint32_t shadow() const { return shadow_; }
    int32_t halign() const { return halign_; }
    int32_t valign() const { return valign_; }
    int32_t wrap() const { return wrap_; }
    int32_t forceAlpha() const { return forceAlpha_; }

private:
    ControlText(const ControlText& source);
    ~ControlText() override = default;

    int32_t LineHeight() const;
    int32_t Measure(QuellarUString* text) const;
    void BreakParagraph(const char16_t* units, int32_t length, int32_t width);
    void AddLine(const char16_t* units, int32_t length, int32_t width);
    void CutToHeight(int32_t height);
    void DropTrailingBlankLines();
    void InvalidateVisible();
    void DrawLine(CanvasTextInterface* text, const TextLine& line, int32_t x, int32_t y, uint32_t colour,
        const Rect& clip);

    QuellarPtr<> font_;
    QuellarPtr<QuellarUString> text_;
    std::vector<TextLine> lines_;
    Rect layoutRect_{0, 0, 0, 0};
    int32_t forceAlpha_ = -1;
    int32_t halign_ = Left;
    int32_t valign_ = Top;
    int32_t wrap_ = Lines;
    uint32_t color_ = 0;
    uint32_t background_ = 0;
    uint32_t shadow_ = 0;
    QuellarPtr<CanvasTextInterface> textView_;
};

} // namespace quellar
