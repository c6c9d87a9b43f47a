/*
 * Stores what a browser row shows and refers to: texts, pictures, colours, times, progress and the
 * content location behind it. Setters and getters work in pairs over the private fields. Getters
 * for objects take a pointer from the caller to fill and hand back a reference, so the result can
 * be used in the same expression. Several fields start with a marker instead of zero, which keeps
 * an untouched value apart from a real one.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

namespace quellar {

// The record behind one browser row. The application fills it before handing it to a browser and
// changes it afterwards only on the user-interface thread, followed by a row refresh; so the
// accessors take no lock.
class QuellarMobileBrowserItem final
    : public ObjectBase
    , public BrowserItemInterface
    , public ClassInfoView<"QuellarMobileBrowserItem", BrowserItemInterface::kId> {
public:
    QuellarMobileBrowserItem();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetKind(int32_t kind) override;
    ResultCode SetAttachment(InterfaceView* object) override;
    ResultCode SetThumbnail(ImageSurfaceInterface* image) override;
    ResultCode SetThumbnail2(ImageSurfaceInterface* image) override;
    ResultCode SetThumbnail3(ImageSurfaceInterface* image) override;
    ResultCode SetMainText(QuellarUString* text) override;
    ResultCode SetText1(QuellarUString* text) override;
    ResultCode SetText2(QuellarUString* text) override;
    ResultCode SetThumbnailMode(QuellarUString* mode) override;
    ResultCode SetFlags(int32_t flags) override;
    ResultCode SetGroup(int32_t group) override;
    ResultCode SetOwnView(ControlInterface* view) override;
    // Progress goes in and out through a pointer, and the getter returns a ResultCode, so a caller
    // should look at the code before it uses the number.
    ResultCode SetProgress(const int32_t* progress) override;
    ResultCode SetTime1(int64_t value) override;
    ResultCode SetTime2(int64_t value) override;
    ResultCode SetTime3(int64_t value) override;
    ResultCode SetData(InterfaceView* object) override;
    ResultCode SetLocation(ContentLocationInterface* location) override;
    QuellarPtr<ContentLocationInterface>& GetLocation(QuellarPtr<ContentLocationInterface>& out) override;
    ResultCode SetColors(const uint32_t* main, const uint32_t* text1, const uint32_t* text2) override;
    ResultCode GetColors(uint32_t* main, uint32_t* text1, uint32_t* text2) override;
    // Plain numbers are returned straight from the field. A read from another thread is therefore
    // not ordered against a change made on the user-interface thread.
    int32_t GetKind() override { return kind_; }
    QuellarPtr<>& GetAttachment(QuellarPtr<>& out) override;
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out) override;
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail2(QuellarPtr<ImageSurfaceInterface>& out) override;
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail3(QuellarPtr<ImageSurfaceInterface>& out) override;
    QuellarPtr<QuellarUString>& GetMainText(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetText1(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetText2(QuellarPtr<QuellarUString>& out) override;
    int32_t GetFlags() override { return flags_; }
    ResultCode GetProgress(int32_t* out) override;
    QuellarPtr<QuellarUString>& GetThumbnailMode(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<>& GetData(QuellarPtr<>& out) override;
    QuellarPtr<ControlInterface>& GetOwnView(QuellarPtr<ControlInterface>& out) override;
    int64_t GetTime1() override { return time1_; }
    int64_t GetTime2() override { return time2_; }
    int64_t GetTime3() override { return time3_; }
    int32_t GetGroup() override { return group_; }
    QuellarPtr<BrowserItemInterface>& Clone(QuellarPtr<BrowserItemInterface>& out) override;

private:
    // A record counts as kItem until SetKind says otherwise.
    int32_t kind_ = kItem;
    QuellarPtr<ImageSurfaceInterface> thumbnail_;
    QuellarPtr<ImageSurfaceInterface> thumbnail2_;
    QuellarPtr<ImageSurfaceInterface> thumbnail3_;
    QuellarPtr<QuellarUString> mainText_;
    int32_t flags_ = 0;
    // kNoProgress stands for a row without progress, which differs from a row whose progress was
    // set to some number.
    int32_t progress_ = kNoProgress;
    QuellarPtr<QuellarUString> text1_;
    QuellarPtr<QuellarUString> text2_;
    QuellarPtr<QuellarUString> thumbnailMode_;
    // Starts at -1, so that group 0 can be told from a group that was never set.
    int32_t group_ = -1;
    QuellarPtr<> attachment_;
    QuellarPtr<> data_;
    int64_t time1_ = 0;
    int64_t time2_ = 0;
    int64_t time3_ = 0;
    QuellarPtr<ContentLocationInterface> location_;
    // This is an owning pointer like the ones above: the control stays referenced until it is
    // replaced or the record goes.
    QuellarPtr<ControlInterface> ownView_;
    // The three colours start at kUnsetColor independently, so one can be set while the others
    // stay unset.
    uint32_t mainColor_ = kUnsetColor;
    uint32_t text1Color_ = kUnsetColor;
    uint32_t text2Color_ = kUnsetColor;
};

} // namespace quellar
