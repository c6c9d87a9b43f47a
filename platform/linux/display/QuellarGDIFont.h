#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/display/FreeTypeFonts.h"
#include "ui/interfaces/GlyphInterfaces.h"

#include <string>

namespace quellar {

// Interface 250: a font with the platform's own handle behind it.
class NativeFontInterface : public FontInterface {
public:
    static constexpr InterfaceId kId = 250;

    // The FreeType face, sized to the font.
    virtual void* GetHandle() = 0; // 9

protected:
    using FontInterface::FontInterface;
    ~NativeFontInterface() = default;
};

// A font of the device bitmap: a size, in pixels, on the FreeType face of the font folders' file
// for the face name and style. Styles the file lacks are made up when glyphs are rendered. It never
// changes after construction; its FreeType calls are made under the library's mutex.
class QuellarGDIFont final
    : public ObjectBase
    , public NativeFontInterface {
public:
    struct Description {
        QuellarPtr<QuellarUString> faceName;
        int32_t size = 0;
        int32_t bold = 0;
        int32_t italic = 0;
        int32_t underline = 0;
        int32_t quality = 1;
    };

    explicit QuellarGDIFont(Description description);
    ~QuellarGDIFont() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<QuellarUString>& GetFaceName(QuellarPtr<QuellarUString>& out) override;
    int32_t GetHeight() override { return height_; }
    int32_t IsBold() override { return description_.bold; }
    int32_t IsItalic() override { return description_.italic; }
    int32_t IsUnderline() override { return description_.underline; }
    int32_t GetSize() override { return size_; }
    int32_t GetQuality() override { return description_.quality; }
    void* GetHandle() override { return face_; }

    // Pixels from the cell top to the baseline.
    int32_t ascender() const { return ascender_; }
    // Loads ch into the face's glyph slot with the made-up styles applied, rendered when `render`
    // (8-bit grey, or 1-bit for quality 0). False when the face cannot. Under the library mutex.
    bool LoadLocked(char32_t ch, bool render);
    // The hinted advance of ch in pixels, 0 when it cannot be loaded. Under the library mutex.
    int32_t AdvanceLocked(char32_t ch);

private:
    Description description_;
    // The file's face, shared through FreeTypeFonts, and this font's size on it.
    FT_Face face_ = nullptr;
    FT_Size faceSize_ = nullptr;
    bool emboldened_ = false;
    bool slanted_ = false;
    int32_t height_ = 0;
    int32_t size_ = 0;
    int32_t ascender_ = 0;
};

} // namespace quellar
