#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "ui/interfaces/LineUtilsInterface.h"

#include <array>
#include <memory>

namespace quellar {

// The glyph cache: each character of each font is rendered once by the platform into a small
// scratch device bitmap, read back as 8-bit coverage and kept for good; strings are then drawn
// by blending the kept masks into 32-bit images. One shared instance serves every canvas.
class QuellarDDBServer final
    : public LockableObjectBase
    , public GlyphServerInterface
    , public ClassInfoView<"QuellarDDBServer", GlyphServerInterface::kId, 1> {
public:
    static constexpr int32_t kBucketCount = 4096;
    static constexpr int32_t kMinimumScratchSide = 32;

    QuellarDDBServer();
    ~QuellarDDBServer() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode DrawText(ImageSurfaceInterface* surface, int32_t x, int32_t y, InterfaceView* font,
        QuellarUString* text, const uint32_t* foreground, const uint32_t* background, const Rect* clip) override;
    QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
        intptr_t p6, intptr_t p7) override;
    int32_t MeasureText(InterfaceView* font, QuellarUString* text) override;
    QuellarPtr<QuellarUString>& GetStatistics(QuellarPtr<QuellarUString>& out) override;

private:
    // A font's identity: its name and its six integers.
    struct FontKey {
        QuellarPtr<QuellarUString> name;
        int32_t values[6];

        bool operator==(const FontKey& other) const;
        int32_t Bucket(char16_t ch) const;
    };

    // One character of one font. Sizes are kept in 16 bits, so characters of large scaled skins
    // (taller or wider than 255 pixels) stay whole.
    struct Glyph {
        QuellarPtr<FontInterface> font;
        FontKey key;
        char16_t ch = 0;
        uint16_t advance = 0;
        uint16_t xOffset = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        std::unique_ptr<uint8_t[]> mask;
        std::unique_ptr<Glyph> next;
    };

    static FontKey KeyOf(FontInterface& font);
    // The glyph of ch in font, rendered now when new; null when it cannot be rendered.
    Glyph* FindLocked(FontInterface& font, const FontKey& key, char16_t ch);
    // Renders ch into a new glyph; null without a scratch bitmap.
    std::unique_ptr<Glyph> RenderLocked(FontInterface& font, const FontKey& key, char16_t ch);

    const QuellarPtr<DeviceBitmapInterface> scratch_;
    // The scratch bitmap's text view, kept alive by scratch_.
    CanvasTextInterface* scratchText_ = nullptr;
    const QuellarPtr<LineUtilsInterface> lineUtils_;
    // The chains' first glyphs.
    std::array<std::unique_ptr<Glyph>, kBucketCount> buckets_;
    uint64_t misses_ = 0;
    uint64_t hits_ = 0;
    uint64_t pixels_ = 0;
};

} // namespace quellar
