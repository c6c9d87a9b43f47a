/*
 * Lets tests watch the canvas and line utilities from the other side of their interfaces. The
 * object doubles build their interface bases on one shared reference block, and QueryInterface
 * picks the base that matches the id. They keep pixels in plain memory, and count or log calls for
 * the tests to compare. The bitmap and the glyph server publish their newest instance in a static
 * last pointer, so a test can reach one it did not create itself. The fixture at the end puts the
 * glyph server's factory into a module.
 */
#pragma once

// Stand-ins for what the canvas and the line utilities reach by interface id: the platform's
// device bitmap, a surface that must be locked, the glyph server, and the display accelerator
// (1125) that switches the line utilities' destination-alpha mode on.

#include "kernel/geometry/PixelBuffer.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "tests/support/FakeClass.h"
#include "tests/support/TestModule.h"
#include "tests/ui/UiFixture.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/interfaces/GlyphInterfaces.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quellar::testing {

using DisplayAccelerator = FakeClass<"DisplayAccelerator", 1125>;

// A font with fixed attributes.
class FakeFont final
    : public ObjectBase
    , public FontInterface {
public:
    FakeFont(int32_t height, int32_t italic = 0)
        : FontInterface(ownRefBlock())
        , height_(height)
        , italic_(italic)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == FontInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    QuellarPtr<QuellarUString>& GetFaceName(QuellarPtr<QuellarUString>& out) override
    {
        out = nullptr;
        return out;
    }
    int32_t GetHeight() override { return height_; }
    int32_t IsBold() override { return 0; }
    int32_t IsItalic() override { return italic_; }
    int32_t IsUnderline() override { return 0; }
    int32_t GetSize() override { return height_; }
    int32_t GetQuality() override { return 1; }

private:
    int32_t height_;
    int32_t italic_;
};

// RGB565 pixels stored bottom-up, rows padded to 4 bytes; format 1 like the platform's bitmap.
// Its text view has exact metrics: every character advances 8 pixels, "W" 40, and is drawn as a
// white block of its advance by the font's height.
class FakeDeviceBitmap final
    : public ObjectBase
    , public DeviceBitmapInterface
    , public CanvasTextInterface
    , public ClassInfoView<"QuellarDDB", DeviceBitmapInterface::kId> {
public:
    FakeDeviceBitmap()
        : DeviceBitmapInterface(ownRefBlock())
        , CanvasTextInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        last = this;
    }
    ~FakeDeviceBitmap() override
    {
        // Clears last only when it still points here: if a newer bitmap has been built since,
        // destroying the older one must not hide it.
        if (last == this)
            last = nullptr;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // With several interface bases, a cast to each can yield a different address inside the
        // object; the any-id is tied to the device bitmap view so that it gives the same pointer
        // each time.
        if (id == DeviceBitmapInterface::kId || id == kAnyInterfaceId)
            return static_cast<DeviceBitmapInterface*>(this);
        if (id == CanvasTextInterface::kId)
            return static_cast<CanvasTextInterface*>(this);
        return AnswerClassInfo(id);
    }

    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    ResultCode Create(int32_t width, int32_t height) override
    {
        // Negative sizes are refused before anything changes. A zero size is accepted but leaves
        // bytes_ empty, which makes GetPixelAddress fail.
        if (width < 0 || height < 0)
            return -1;
        width_ = width;
        height_ = height;
        bytes_.assign(static_cast<size_t>(stride()) * height, 0);
        return 0;
    }
    ResultCode Clear(int32_t width, int32_t height) override
    {
        for (int32_t y = 0; y < std::min(height, height_); ++y) {
            for (int32_t x = 0; x < std::min(width, width_); ++x)
                Set(x, y, 0);
        }
        return 0;
    }
    int32_t GetFormat() override { return 1; }
    ResultCode GetPixelAddress(const Rect* r, uint8_t** pixels, int32_t* pitch) override
    {
        // Counts attempts, refused ones included, so locks can run ahead of unlocks after a
        // failure.
        ++locks;
        if (failLock || bytes_.empty() || r->left < 0 || r->top < 0 || r->right > width_ || r->bottom > height_)
            return -1;
        // The address is that of the rectangle's top-left pixel, and the pitch is negative because
        // the next row down is stored earlier. With width 3, height 4, stride 8, left 2 and top 1:
        // (4 - 1 - 1) * 8 + 2 * 2 = byte 20, and row 2 lies 8 bytes before it.
        if (pixels)
            *pixels = bytes_.data() + static_cast<ptrdiff_t>(height_ - r->top - 1) * stride() + 2 * r->left;
        if (pitch)
            *pitch = -stride();
        return 0;
    }
    ResultCode UnlockBits() override
    {
        ++unlocks;
        return 0;
    }

    QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t, intptr_t height, intptr_t, intptr_t, intptr_t italic, intptr_t,
        intptr_t) override
    {
        // Of the seven values only the second, the height, and the fifth, italic, reach the font.
        out.Assign(static_cast<FontInterface*>(new FakeFont(static_cast<int32_t>(height), static_cast<int32_t>(italic))));
        return out;
    }
    int32_t MeasureText(InterfaceView*, QuellarUString* text) override
    {
        // A null text is 0 wide; "aWb" gives 8 + 40 + 8 = 56.
        int32_t width = 0;
        for (int32_t i = 0; text && i < text->length(); ++i)
            width += Advance(text->text()[i]);
        return width;
    }
    ResultCode DrawText(int32_t, int32_t, InterfaceView*, QuellarUString*, const uint32_t*, const Rect*) override
    {
        // Answers -2 and draws nothing, so text appears only through DrawTextEx.
        return -2;
    }
    ResultCode DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text, const uint32_t*,
        const uint32_t*, const Rect*) override
    {
        ++renders;
        // The font must be non-null and answer the font id. The block is cut at the right and
        // bottom edges only, so x and y must not be negative; at x 2, "iW" fills columns 2 to 49
        // if the bitmap is wide enough. Colours and clip rectangle are ignored.
        const int32_t height = static_cast<FontInterface*>(font->QueryInterface(FontInterface::kId))->GetHeight();
        for (int32_t row = y; row < std::min(y + height, height_); ++row) {
            for (int32_t column = x; column < std::min(x + MeasureText(font, text), width_); ++column)
                Set(column, row, 0xFFFF);
        }
        return 0;
    }

    static int32_t Advance(char16_t ch) { return ch == u'W' ? 40 : 8; }

    // Row 0 is the top row.
    void Set(int32_t x, int32_t y, uint16_t value)
    {
        // There is no bounds check: callers keep x and y inside the bitmap.
        std::memcpy(bytes_.data() + static_cast<ptrdiff_t>(height_ - y - 1) * stride() + 2 * x, &value, 2);
    }

    bool failLock = false;
    int locks = 0;
    int unlocks = 0;
    int renders = 0;
    static inline FakeDeviceBitmap* last = nullptr;

private:
    // Rounds 2 bytes per pixel up to a multiple of 4: width 3 gives (6 + 3) / 4 * 4 = 8, and width
    // 4 also 8.
    int32_t stride() const { return (2 * width_ + 3) / 4 * 4; }

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> bytes_;
};

// An image that must be locked, recording every Lock and Unlock in one shared journal.
class LockedSurface final
    : public ObjectBase
    , public ImageSurfaceInterface
    , public SurfaceLockInterface {
public:
    // The journal is kept by reference and must be alive whenever Lock or Unlock is called. The
    // name tells surfaces apart that share one journal.
    LockedSurface(std::string name, std::vector<std::string>& journal)
        : ImageSurfaceInterface(ownRefBlock())
        , SurfaceLockInterface(ownRefBlock())
        , name_(std::move(name))
        , journal_(journal)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ImageSurfaceInterface::kId || id == kAnyInterfaceId)
            return static_cast<ImageSurfaceInterface*>(this);
        if (id == SurfaceLockInterface::kId)
            return static_cast<SurfaceLockInterface*>(this);
        return nullptr;
    }

    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    uint32_t* GetScanline(int32_t y) override
    {
        return y >= 0 && y < height_ ? pixels_.data() + static_cast<ptrdiff_t>(y) * width_ : nullptr;
    }
    void* GetBits() override { return pixels_.data(); }
    int32_t GetStride() override { return width_ * 4; }
    int32_t IsTopDown() override { return 1; }
    // Exactly the pixels asked for, so the address sanitizer sees any write past them.
    ResultCode Create(int32_t width, int32_t height, int32_t, void*, int32_t) override
    {
        // Fails before touching a member, so the old image stays intact. The last three parameters
        // are ignored.
        if (width < 0 || height < 0)
            return -5;
        width_ = width;
        height_ = height;
        pixels_.assign(static_cast<size_t>(width) * height, 0);
        // Assigning a smaller size may keep the old buffer: going from 100 x 50 to 10 x 10 could
        // leave room for 4900 more pixels, where a stray write would hit memory that is still
        // allocated.
        pixels_.shrink_to_fit();
        return 0;
    }

    ResultCode Lock(intptr_t, intptr_t) override
    {
        // Keeps no lock state: GetScanline works unlocked too, so a forgotten lock shows only in
        // the journal.
        journal_.push_back(name_ + " lock");
        return 0;
    }
    ResultCode Unlock(intptr_t, intptr_t) override
    {
        journal_.push_back(name_ + " unlock");
        return 0;
    }

private:
    std::string name_;
    std::vector<std::string>& journal_;
    std::vector<uint32_t> pixels_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// The glyph server's stand-in under 241: records what the canvas's text view hands on.
class RecordingGlyphServer final
    : public ObjectBase
    , public GlyphServerInterface
    , public ClassInfoView<"RecordingGlyphServer", GlyphServerInterface::kId, 1> {
public:
    // The colours and the clip are copies, but surface, font and text are bare pointers that do
    // not keep their objects alive.
    struct DrawCall {
        ImageSurfaceInterface* surface;
        int32_t x;
        int32_t y;
        InterfaceView* font;
        QuellarUString* text;
        uint32_t foreground;
        uint32_t background;
        // Needed because a null clip is stored as a default Rect, which alone could not be told
        // from one really passed.
        bool hasClip;
        Rect clip;
    };

    RecordingGlyphServer()
        : GlyphServerInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        last = this;
    }
    ~RecordingGlyphServer() override
    {
        if (last == this)
            last = nullptr;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == GlyphServerInterface::kId || id == kAnyInterfaceId)
            return static_cast<GlyphServerInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode DrawText(ImageSurfaceInterface* surface, int32_t x, int32_t y, InterfaceView* font,
        QuellarUString* text, const uint32_t* foreground, const uint32_t* background, const Rect* clip) override
    {
        // Both colours are dereferenced, so callers must pass them; the clip may be null.
        draws.push_back({surface, x, y, font, text, *foreground, *background, clip != nullptr, clip ? *clip : Rect {}});
        return 0;
    }
    QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
        intptr_t p6, intptr_t p7) override
    {
        // The address of out comes first, so a test can check that the caller's own pointer was
        // handed through; out itself is left as it was.
        fontWords = {reinterpret_cast<intptr_t>(&out), p1, p2, p3, p4, p5, p6, p7};
        return out;
    }
    int32_t MeasureText(InterfaceView*, QuellarUString* text) override
    {
        ++measures;
        // With unitWidth 6, "hello" measures 5 * 6 = 30 and a null text 0. With unitWidth 0 the
        // answer is 42 even for a null text.
        return unitWidth > 0 ? (text ? text->length() : 0) * unitWidth : 42;
    }
    QuellarPtr<QuellarUString>& GetStatistics(QuellarPtr<QuellarUString>& out) override { return out; }

    std::vector<DrawCall> draws;
    std::vector<intptr_t> fontWords;
    int measures = 0;
    // Above 0: every unit measures this wide; otherwise every text 42.
    int32_t unitWidth = 0;
    static inline RecordingGlyphServer* last = nullptr;
};

// The user-interface classes with the recording glyph server standing in for the real one.
class RecordingGlyphsFixture : public UiFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        // Adds a factory rather than an object, so this step creates no server and leaves last as
        // it is.
        module->Add(GlyphServerInterface::kId, &MakeObject<RecordingGlyphServer>);
        // The local pointer ends with this method; the entry in extraModules_ holds the module
        // beyond it.
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

} // namespace quellar::testing
