#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "platform/linux/host/Dither.h"
#include "platform/linux/host/SoftKeyBar.h"

#include <string_view>

namespace quellar::host {

class WindowPicture;

// Draws the soft-key menu bar and its open popups on a canvas of the host window's size and
// publishes them, dithered to the display's 16 bits, to the window's picture. Text is DejaVu
// Sans, the font the platform falls back on.
class SoftKeyBarPainter {
public:
    // Without a canvas (no class for it) nothing is drawn and every text measures 0.
    SoftKeyBarPainter(int32_t width, int32_t height, const DitherTables& tables);

    int32_t Measure(std::u16string_view text);
    void Paint(const SoftKeyBar& bar, WindowPicture& picture);

private:
    void Text(int32_t x, const Rect& row, std::u16string_view text, uint32_t colour);
    void PaintBar(const SoftKeyBar& bar);
    void PaintPopup(const SoftKeyBar::Popup& popup);
    // A popup's arrow strip; dimmed where it cannot scroll further.
    void PaintScroller(const Rect& strip, bool up, bool enabled);

    const int32_t width_;
    const int32_t height_;
    const DitherTables& tables_;
    QuellarPtr<CanvasInterface> canvas_;
    QuellarPtr<CanvasTextInterface> text_;
    QuellarPtr<> font_;
    int32_t fontHeight_ = 0;
};

} // namespace quellar::host
