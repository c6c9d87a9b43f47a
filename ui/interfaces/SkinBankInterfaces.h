#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/geometry/CanvasInterfaces.h"

namespace quellar {

class BankInterface;
class FileSystemInterface;
class ImageSurfaceInterface;
class XMLTagInterface;

// Interface 390: the named colours of a skin and its colour syntax. A message slot, where given,
// receives the bank's current message (null when it has none) after ParseColor, ParsePercent and
// a failed LoadElement.
class SkinColorBankInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 390;

    // Defines the colour a "color" element computes; 0 or -1.
    virtual ResultCode LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message) = 0; // 2
    // -1 when the name is visible already.
    virtual ResultCode Define(QuellarUString* name, const SkinColor* colour) = 0;                      // 3
    virtual ResultCode Remove(QuellarUString* name) = 0;                                               // 4
    // A literal, a built-in name or a defined name; zeros when none of them.
    virtual SkinColor* ParseColor(SkinColor* out, QuellarUString* text, QuellarPtr<QuellarUString>* message) = 0; // 5
    // "%p" in 1/256; 0 for any other text.
    virtual int32_t ParsePercent(QuellarUString* text, QuellarPtr<QuellarUString>* message) = 0;       // 6
    virtual ResultCode Clear() = 0;                                                                    // 7
    virtual int32_t PushScope() = 0;                                                                   // 8
    // Removes the colours defined since the PushScope that answered `scope`.
    virtual ResultCode PopScope(int32_t scope) = 0;                                                    // 9
    virtual QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) = 0;       // 10

protected:
    using InterfaceView::InterfaceView;
    ~SkinColorBankInterface() = default;
};

// Interface 391: the named images of a skin, the pictures it decodes beside its document and the
// images its elements derive from them. A message slot, where given, receives the bank's current
// message (null when it has none) after GetImage and a failed LoadElement.
class SkinBitmapBankInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 391;

    virtual ResultCode SetColorBank(SkinColorBankInterface* colours) = 0;                                // 2
    // Reads an "image", "alphamask", "alphabrightness", "replacecolor" or "changehue" element; 0 or
    // -1. With `store` set the results go to `stored` as well.
    virtual ResultCode LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message,
        SkinBitmapBankInterface* stored, uint8_t store)
        = 0;                                                                                             // 3
    // A null file system keeps the current one. With a fallback bank no file is read.
    virtual ResultCode SetBase(QuellarUString* baseURL, FileSystemInterface* fileSystem, BankInterface* fallback) = 0; // 4
    virtual ResultCode SetScale(const int32_t* scale) = 0;                                               // 5
    // -1 when the name is visible already.
    virtual ResultCode Define(QuellarUString* name, ImageSurfaceInterface* image) = 0;                   // 6
    virtual ResultCode Remove(QuellarUString* name) = 0;                                                 // 7
    // A defined image, else the picture file of that name beside the base URL, scaled by scale2
    // mode 1 not at all, 2 by the power-of-two scale, any other by the skin scale.
    virtual QuellarPtr<ImageSurfaceInterface>& GetImage(QuellarPtr<ImageSurfaceInterface>& out,
        QuellarUString* reference, QuellarPtr<QuellarUString>* message, int32_t scale2)
        = 0;                                                                                             // 8
    virtual ResultCode Replace(QuellarUString* name, ImageSurfaceInterface* image) = 0;                  // 9
    virtual ResultCode Clear() = 0;                                                                      // 10
    virtual int32_t PushScope() = 0;                                                                     // 11
    // Removes the images defined since the PushScope that answered `scope`.
    virtual ResultCode PopScope(int32_t scope) = 0;                                                      // 12
    virtual QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) = 0;         // 13

protected:
    using InterfaceView::InterfaceView;
    ~SkinBitmapBankInterface() = default;
};

} // namespace quellar
