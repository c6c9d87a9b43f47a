#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/interfaces/GlyphInterfaces.h"

#include <memory>

namespace quellar {

class QuellarGDIFont;

// The device bitmap in which the glyph cache renders text: RGB565 pixels with the rows stored
// bottom-up, each padded to 4 bytes, and text drawn with FreeType. Every operation takes the
// bitmap's lock.
class QuellarDDB final
    : public LockableObjectBase
    , public DeviceBitmapInterface
    , public CanvasTextInterface
    , public ClassInfoView<"QuellarDDB", DeviceBitmapInterface::kId> {
public:
    QuellarDDB();
    ~QuellarDDB() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetWidth() override;
    int32_t GetHeight() override;
    ResultCode Create(int32_t width, int32_t height) override;
    ResultCode Clear(int32_t width, int32_t height) override;
    int32_t GetFormat() override { return 1; }
    ResultCode GetPixelAddress(const Rect* rect, uint8_t** pixels, int32_t* pitch) override;
    ResultCode UnlockBits() override { return 0; }

    // Text view: CreateFont (out, face name, size in pixels, pixel flag, bold, italic, underline,
    // quality); MeasureText is the text extent; DrawTextEx draws with y the top of the cell.
    QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t faceName, intptr_t size, intptr_t pixelFlag, intptr_t bold,
        intptr_t italic, intptr_t underline, intptr_t quality) override;
    int32_t MeasureText(InterfaceView* font, QuellarUString* text) override;
    ResultCode DrawText(int32_t, int32_t, InterfaceView*, QuellarUString*, const uint32_t*, const Rect*) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text, const uint32_t* foreground,
        const uint32_t* background, const Rect* clip) override;

private:
    int32_t Stride() const { return (2 * width_ + 3) / 4 * 4; }
    uint16_t* RowLocked(int32_t y);
    // The font's own object when it is one of ours, else one made from its description.
    QuellarPtr<QuellarGDIFont> NativeFont(InterfaceView* font);

    std::unique_ptr<uint8_t[]> bits_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

} // namespace quellar
