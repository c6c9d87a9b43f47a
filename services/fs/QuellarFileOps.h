#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/fs/FileOpsInterface.h"

namespace quellar {

// Whole-file conveniences over the FileSystem (91), a stateless shared instance.
class QuellarFileOps final
    : public LockableObjectBase
    , public FileOpsInterface
    , public ClassInfoView<"QuellarFileOps", FileOpsInterface::kId, 1> {
public:
    static constexpr int32_t kCopyBlockBytes = 8192;
    static constexpr int32_t kNotReadyWaitMs = 10;

    QuellarFileOps();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    UStringPtr& LoadText(UStringPtr& out, const QuellarUString* url, int32_t codePage) override;
    // The write's own failure is the answer; -1 when the file cannot be created.
    ResultCode SaveText(const QuellarUString* url, const QuellarUString* text) override;
    QuellarPtr<>& Reserved4(QuellarPtr<>& out) override { return NullObject(out); }
    ResultCode Reserved5() override { return Result::Ok; }
    ResultCode Reserved6() override { return Result::Ok; }
    QuellarPtr<>& Reserved7(QuellarPtr<>& out) override { return NullObject(out); }
    ResultCode Reserved8() override { return Result::Ok; }
    ResultCode Reserved9() override { return Result::Ok; }
    QuellarPtr<>& Reserved10(QuellarPtr<>& out) override { return NullObject(out); }
    ResultCode Reserved11() override { return Result::Ok; }
    // A read that only had to wait (-16) is retried after a short pause; the copy ends at the
    // end of the data (-4 or a read of nothing). A failed read or write is the answer.
    ResultCode CopyStream(ReadStreamInterface* source, WriteStreamInterface* target) override;
    ResultCode CopyFile(const QuellarUString* source, const QuellarUString* destination) override;
    UStringPtr& GetFolderPart(UStringPtr& out, const QuellarUString* path) override;
    UStringPtr& GetFileNamePart(UStringPtr& out, const QuellarUString* path) override;
    UStringPtr& JoinPath(UStringPtr& out, const QuellarUString* folder, const QuellarUString* name) override;

private:
    static QuellarPtr<>& NullObject(QuellarPtr<>& out)
    {
        out = nullptr;
        return out;
    }
};

} // namespace quellar
