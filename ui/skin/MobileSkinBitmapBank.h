#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "services/url/URLManagerInterface.h"
#include "ui/interfaces/SkinBankInterfaces.h"
#include "ui/skin/SkinBankMessage.h"

namespace quellar {

// The named images of one skin load. A picture file is decoded once and kept under its reference,
// so it is read again only after the scope it was first used in has closed. File names come from
// skin text, which may come from outside: one that could leave the skin's folder or archive is
// refused like a missing picture.
class MobileSkinBitmapBank final
    : public ObjectBase
    , public SkinBitmapBankInterface
    , public ClassInfoView<"MobileSkinBitmapBank", SkinBitmapBankInterface::kId> {
public:
    MobileSkinBitmapBank();
    ~MobileSkinBitmapBank() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetColorBank(SkinColorBankInterface* colours) override;
    ResultCode LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message,
        SkinBitmapBankInterface* stored, uint8_t store) override;
    ResultCode SetBase(QuellarUString* baseURL, FileSystemInterface* fileSystem, BankInterface* fallback) override;
    ResultCode SetScale(const int32_t* scale) override;
    ResultCode Define(QuellarUString* name, ImageSurfaceInterface* image) override;
    ResultCode Remove(QuellarUString* name) override;
    QuellarPtr<ImageSurfaceInterface>& GetImage(QuellarPtr<ImageSurfaceInterface>& out, QuellarUString* reference,
        QuellarPtr<QuellarUString>* message, int32_t scale2) override;
    ResultCode Replace(QuellarUString* name, ImageSurfaceInterface* image) override;
    ResultCode Clear() override;
    int32_t PushScope() override;
    ResultCode PopScope(int32_t scope) override;
    QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) override;

private:
    // The operations without the lock, for use while it is held.
    ResultCode DefineLocked(QuellarUString* name, ImageSurfaceInterface* image);
    QuellarPtr<ImageSurfaceInterface>& Resolve(QuellarPtr<ImageSurfaceInterface>& out, QuellarUString* reference,
        QuellarPtr<QuellarUString>* message, int32_t scale2);
    // The decoded and scaled picture file, or null.
    QuellarPtr<ImageSurfaceInterface> ReadPicture(QuellarUString* reference, int32_t scale2);
    QuellarPtr<ImageSurfaceInterface> NewImage(int32_t width, int32_t height);
    // A new image of the source's size with the source copied onto it.
    QuellarPtr<ImageSurfaceInterface> Copy(ImageSurfaceInterface& source);
    ResultCode LoadImageElement(XMLTagInterface& element, QuellarPtr<QuellarUString>* message,
        SkinBitmapBankInterface* stored, bool store);
    ResultCode LoadDerivedElements(XMLTagInterface& element, const QuellarUString& kind,
        SkinBitmapBankInterface* stored, bool store);

    QuellarLock lock_;
    int32_t scale_ = 256;
    QuellarPtr<QuellarSmartSimpleBank> images_;
    QuellarPtr<BankInterface> fallbackImages_;
    QuellarPtr<FileSystemInterface> fileSystem_;
    QuellarPtr<PictureDecoderManagerInterface> pictureDecoders_;
    QuellarPtr<CanvasInterface> workCanvas_;
    SkinBankMessage message_;
    QuellarPtr<QuellarUString> baseURL_;
    QuellarPtr<SkinColorBankInterface> colorBank_;
    QuellarPtr<URLManagerInterface> urlParser_;
};

} // namespace quellar
