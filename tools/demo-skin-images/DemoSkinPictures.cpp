#include "tools/demo-skin-images/DemoSkinPictures.h"

#include "services/url/UrlText.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace quellar {

namespace {

constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kEdge = 0xFFC8D8F0;
constexpr uint32_t kAccent = 0xFF3A8AE0;
// The key focus marks' colour.
constexpr uint32_t kFocus = 0xFFFFC94A;
constexpr uint32_t kNight = 0xFF02070F;

// Opaque colours blend, so rounded corners fade into what lies below; translucent ones replace the
// pixels, because blending onto the empty canvas would multiply their alpha by itself.
void Gradient(CanvasInterface& canvas, Rect rect, uint32_t top, uint32_t bottom, int32_t radius = 0)
{
    const int32_t blend = (top >> 24) == 0xFF && (bottom >> 24) == 0xFF ? 1 : 0;
    canvas.FillGradient(rect, &top, &top, &bottom, &bottom, nullptr, radius, blend, 1);
}

void Fill(CanvasInterface& canvas, Rect rect, uint32_t colour, int32_t radius = 0)
{
    Gradient(canvas, rect, colour, colour, radius);
}

// A rounded rectangle with a border: the border colour, then the fill inset by `border`.
void Framed(CanvasInterface& canvas, Rect rect, uint32_t fill, uint32_t edge, int32_t radius, int32_t border)
{
    Fill(canvas, rect, edge, radius);
    const Rect inner {rect.left + border, rect.top + border, rect.right - border, rect.bottom - border};
    Fill(canvas, inner, fill, radius - border);
}

// A filled triangle, drawn as one horizontal line per row between its edges.
void Triangle(CanvasInterface& canvas, std::array<int32_t, 6> p, uint32_t colour)
{
    int32_t top = std::min({p[1], p[3], p[5]});
    int32_t bottom = std::max({p[1], p[3], p[5]});
    for (int32_t y = top; y <= bottom; ++y) {
        int32_t left = 1 << 20;
        int32_t right = -(1 << 20);
        for (int i = 0; i < 3; ++i) {
            const int32_t x0 = p[2 * i], y0 = p[2 * i + 1];
            const int32_t x1 = p[(2 * i + 2) % 6], y1 = p[(2 * i + 3) % 6];
            if ((y < y0 && y < y1) || (y > y0 && y > y1))
                continue;
            if (y0 == y1) {
                left = std::min({left, x0, x1});
                right = std::max({right, x0, x1});
                continue;
            }
            const int32_t x = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
            left = std::min(left, x);
            right = std::max(right, x);
        }
        if (left <= right)
            canvas.BlendRect({left, y, right + 1, y + 1}, &colour);
    }
}

// The label centred in the rectangle, in bold DejaVu Sans of the given pixel height. False when the
// label is wider than the rectangle less `margin` on each side, so that no caption is ever cut.
bool Label(CanvasInterface& canvas, Rect rect, std::u16string_view text, int32_t size, uint32_t colour,
    int32_t margin = 0)
{
    const UStringPtr face = MakeUString(std::u16string_view(u"DejaVu Sans"));
    const UStringPtr label = MakeUString(text);
    auto* glyphs = static_cast<CanvasTextInterface*>(canvas.QueryInterface(CanvasTextInterface::kId));
    if (!face || !label || !glyphs)
        return false;
    QuellarPtr<> font;
    glyphs->CreateFont(font, reinterpret_cast<intptr_t>(face.get()), size, 1, 1, 0, 0, 1);
    const int32_t width = glyphs->MeasureText(font.get(), label.get());
    const int32_t x = rect.left + (rect.right - rect.left - width) / 2;
    const int32_t y = rect.top + (rect.bottom - rect.top - size) / 2;
    glyphs->DrawText(x, y, font.get(), label.get(), &colour, nullptr);
    return width > 0 && width <= rect.right - rect.left - 2 * margin;
}

// Four looks side by side (normal, active, pressed, disabled), each `width` x `height`; the skin
// cuts them apart. The caption, in bold of `captionSize` pixels, keeps 6 pixels from the frame on
// either side.
DemoSkinPicture ButtonSheet(std::string name, std::u16string label, int32_t width, int32_t height, int32_t captionSize)
{
    return {std::move(name), 4 * width, height, [label, width, height, captionSize](CanvasInterface& canvas) {
                constexpr std::array<uint32_t, 4> fills {0xFF1F4F9A, kAccent, 0xFF0D2A58, 0xFF555C66};
                bool fits = true;
                for (int32_t look = 0; look < 4; ++look) {
                    const Rect cell {look * width + 1, 1, look * width + width - 1, height - 1};
                    Framed(canvas, cell, fills[static_cast<size_t>(look)], kEdge, 10, 2);
                    fits = Label(canvas, cell, label, captionSize, kWhite, 8) && fits;
                }
                return fits;
            }};
}

// An arrow of the scroll bar or the slider, pointing by the triangle's corners.
DemoSkinPicture Arrow(std::string name, std::array<int32_t, 6> corners, uint32_t colour)
{
    return {std::move(name), 16, 16, [corners, colour](CanvasInterface& canvas) {
                Triangle(canvas, corners, colour);
                return true;
            }};
}

// A picture of one flat fill, rounded by `radius`.
DemoSkinPicture Flat(std::string name, int32_t width, int32_t height, Rect area, uint32_t colour, int32_t radius = 0)
{
    return {std::move(name), width, height, [area, colour, radius](CanvasInterface& canvas) {
                Fill(canvas, area, colour, radius);
                return true;
            }};
}

// A picture of one vertical gradient over the whole picture.
DemoSkinPicture Shaded(std::string name, int32_t width, int32_t height, uint32_t top, uint32_t bottom)
{
    return {std::move(name), width, height, [width, height, top, bottom](CanvasInterface& canvas) {
                Gradient(canvas, {0, 0, width, height}, top, bottom);
                return true;
            }};
}

} // namespace

std::vector<DemoSkinPicture> DemoSkinPictures()
{
    std::vector<DemoSkinPicture> pictures;
    // The screen's background and the picture shown while the skin loads.
    pictures.push_back(Shaded("background.png", 480, 640, 0xFF0A2A55, kNight));
    pictures.push_back({"blank.png", 480, 640, [](CanvasInterface& canvas) {
                            Fill(canvas, {0, 0, 480, 640}, kNight);
                            return Label(canvas, {0, 0, 480, 640}, u"Quellar TV", 28, kAccent);
                        }});
    // Each caption names what its button does. The screen's buttons are 64 x 32 with 13-pixel
    // captions unless a caption needs more room; the OSD's are drawn a third larger, because the
    // OSD is laid out for 640 x 480 and shown at three quarters of that over a 320 x 240 picture.
    struct Caption {
        const char* name;
        const char16_t* label;
        int32_t width = 64;
    };
    for (const Caption& caption : std::initializer_list<Caption> {{"button-tv.png", u"TV"},
             {"button-list.png", u"List"}, {"button-grid.png", u"Grid"}, {"button-play.png", u"Play"},
             {"button-help.png", u"Help"}, {"button-info.png", u"Info"}, {"button-up.png", u"Up"},
             {"button-down.png", u"Down"}, {"button-back.png", u"Back"}, {"button-next.png", u"Next"},
             {"button-home.png", u"Home"}, {"button-channels.png", u"Channels", 96}})
        pictures.push_back(ButtonSheet(caption.name, caption.label, caption.width, 32, 13));
    for (const Caption& caption : std::initializer_list<Caption> {{"osd-back.png", u"Back", 80},
             {"osd-battery.png", u"Battery", 96}, {"osd-clock.png", u"12/24", 80}, {"osd-actual.png", u"100%", 80},
             {"osd-zoom.png", u"Zoom", 80}, {"osd-stats.png", u"Stats", 80}, {"osd-play.png", u"Play", 80},
             {"osd-pause.png", u"Pause", 80}, {"osd-rewind.png", u"\u221220 s", 80}, {"osd-forward.png", u"+20 s", 80},
             {"osd-prev.png", u"Prev", 80}, {"osd-next.png", u"Next", 80}, {"osd-channel-up.png", u"Ch \u25B2", 80},
             {"osd-channel-down.png", u"Ch \u25BC", 80}, {"osd-ontop.png", u"On top", 88}})
        pictures.push_back(ButtonSheet(caption.name, caption.label, caption.width, 44, 18));

    // A frame for nine-patch stretching: 8-pixel rounded corners around a flat middle.
    pictures.push_back({"frame.png", 24, 24, [](CanvasInterface& canvas) {
                            Framed(canvas, {0, 0, 24, 24}, 0xC0101C2E, 0xFF41577A, 8, 2);
                            return true;
                        }});

    // The key focus marks: a bright ring at the size of what has the focus (a row, a logo, the
    // page bar), so that no stretch thickens its edge.
    for (const auto& [name, width, height] : std::initializer_list<std::tuple<const char*, int32_t, int32_t>> {
             {"focus-row.png", 480, 56}, {"focus-logo.png", 48, 40}, {"focus-bar.png", 480, 44}}) {
        pictures.push_back({name, width, height, [w = width, h = height](CanvasInterface& canvas) {
                                Fill(canvas, {0, 0, w, h}, kFocus, 6);
                                Fill(canvas, {3, 3, w - 3, h - 3}, kClear, 3);
                                return true;
                            }});
    }

    // Slider pieces: a track, a round thumb and two arrows.
    pictures.push_back(Flat("track.png", 200, 16, {0, 4, 200, 12}, 0xFF28374D, 4));
    pictures.push_back(Flat("thumb.png", 16, 16, {1, 1, 15, 15}, 0xFFE0E8F8, 7));
    // The thumb of a slider that has the key focus, ringed in the focus marks' colour.
    pictures.push_back({"thumb-focus.png", 16, 16, [](CanvasInterface& canvas) {
                            Fill(canvas, {0, 0, 16, 16}, kFocus, 8);
                            Fill(canvas, {3, 3, 13, 13}, 0xFFE0E8F8, 5);
                            return true;
                        }});
    pictures.push_back(Arrow("arrow-left.png", {12, 2, 12, 13, 3, 7}, 0xFF9FB4D8));
    pictures.push_back(Arrow("arrow-right.png", {3, 2, 3, 13, 12, 7}, 0xFF9FB4D8));
    // The scroll bar: a vertical track, its thumb and the up and down arrows.
    pictures.push_back(Flat("scroll-track.png", 16, 64, {5, 0, 11, 64}, 0x8028374D, 3));
    pictures.push_back(Flat("scroll-thumb.png", 16, 32, {4, 0, 12, 32}, 0xFF9FB4D8, 4));
    pictures.push_back(Arrow("scroll-up.png", {2, 11, 13, 11, 7, 3}, 0xFF9FB4D8));
    pictures.push_back(Arrow("scroll-down.png", {2, 4, 13, 4, 7, 12}, 0xFF9FB4D8));

    // The default channel logo and the thumbnail placeholder.
    pictures.push_back({"logo.png", 40, 30, [](CanvasInterface& canvas) {
                            Fill(canvas, {0, 0, 40, 30}, 0xFF203048);
                            return Label(canvas, {0, 0, 40, 30}, u"TV", 11, 0xFF7F9CC8);
                        }});
    pictures.push_back({"thumbnail.png", 64, 48, [](CanvasInterface& canvas) {
                            Gradient(canvas, {0, 0, 64, 48}, 0xFF33465F, 0xFF151D29);
                            Triangle(canvas, {26, 14, 26, 34, 42, 24}, 0xFF7F9CC8);
                            return true;
                        }});

    // Browser rows: the row background, its highlight, the separator and the group header's band.
    pictures.push_back(Shaded("row.png", 480, 56, 0xFF16263D, 0xFF0E1828));
    pictures.push_back(Flat("row-highlight.png", 480, 56, {0, 0, 480, 56}, 0x603A8AE0));
    pictures.push_back(Flat("separator.png", 480, 2, {0, 0, 480, 2}, 0xFF41577A));
    pictures.push_back(Shaded("group-header.png", 480, 24, 0xFF2D4F85, 0xFF1B3058));

    // The OSD: a semi-transparent ground as large as its largest panel (each panel shows the part
    // its size takes), play, pause and muted icons and a progress bar.
    pictures.push_back(Flat("osd-panel.png", 640, 240, {0, 0, 640, 240}, 0xA0000000));
    pictures.push_back({"icon-play.png", 24, 24, [](CanvasInterface& canvas) {
                            Triangle(canvas, {6, 3, 6, 20, 20, 11}, kWhite);
                            return true;
                        }});
    pictures.push_back({"icon-pause.png", 24, 24, [](CanvasInterface& canvas) {
                            Fill(canvas, {5, 4, 10, 20}, kWhite);
                            Fill(canvas, {14, 4, 19, 20}, kWhite);
                            return true;
                        }});
    // A loudspeaker crossed out.
    pictures.push_back({"icon-mute.png", 24, 24, [](CanvasInterface& canvas) {
                            Fill(canvas, {3, 9, 8, 15}, kWhite);
                            Triangle(canvas, {7, 9, 13, 3, 13, 20}, kWhite);
                            Triangle(canvas, {7, 9, 7, 15, 13, 20}, kWhite);
                            constexpr uint32_t kCross = 0xFFFF6060;
                            Triangle(canvas, {15, 8, 17, 8, 22, 16}, kCross);
                            Triangle(canvas, {15, 8, 22, 16, 20, 16}, kCross);
                            Triangle(canvas, {20, 8, 22, 8, 15, 16}, kCross);
                            Triangle(canvas, {22, 8, 17, 16, 15, 16}, kCross);
                            return true;
                        }});
    pictures.push_back(Shaded("progress.png", 200, 8, 0xFF5AA4F0, 0xFF2A70C0));
    return pictures;
}

} // namespace quellar
