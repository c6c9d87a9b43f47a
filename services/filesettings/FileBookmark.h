/*
 * Declares a bookmark that offers its positions, comments and picture through one interface and a
 * state number through another, both views of the same object. A new bookmark has zero positions,
 * null objects and the state kStatePlaying, and Clone carries the current values, state included,
 * into a new object.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "services/filesettings/FileSettingsInterfaces.h"

namespace quellar {

// A remembered place in a file. Every operation holds the bookmark's lock; object fields are
// shared by reference, also with clones.
class FileBookmark final
    : public LockableObjectBase
    , public FileBookmarkInterface
    , public MediaStateInterface
    , public ClassInfoView<"FileBookmark", FileBookmarkInterface::kId> {
public:
    static constexpr int32_t kStatePlaying = 2;

    FileBookmark();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // `deep` has no effect: the clone gets its own numbers but the same icon, comments and extra
    // tag objects.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    QuellarPtr<PictureJob>& GetIcon(QuellarPtr<PictureJob>& out) override;
    UStringPtr& GetComments(UStringPtr& out) override;
    int64_t GetStart() override;
    int64_t GetTotal() override;
    QuellarPtr<XMLTagInterface>& GetExtraTag(QuellarPtr<XMLTagInterface>& out) override;
    ResultCode SetIcon(PictureJob* picture) override;
    ResultCode SetComments(QuellarUString* text) override;
    ResultCode SetStart(int64_t value) override;
    ResultCode SetTotal(int64_t value) override;
    ResultCode SetExtraTag(XMLTagInterface* element) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

private:
    // SetState stores what it is given without a range check, so other values than kStatePlaying
    // can appear here.
    int32_t state_ = kStatePlaying;
    QuellarPtr<PictureJob> icon_;
    UStringPtr comments_;
    int64_t start_ = 0;
    int64_t total_ = 0;
    QuellarPtr<XMLTagInterface> extraTag_;
};

} // namespace quellar
