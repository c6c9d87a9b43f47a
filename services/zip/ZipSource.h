#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/zip/ZipEntryReader.h"

#include <memory>

namespace quellar {

// One archive member as a seekable read stream (186, 206). Every operation takes the object's
// lock. A member that cannot be read answers -1 to its reads and logs "ZIP member unreadable: "
// with its URL once.
class ZipSource final
    : public LockableObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface
    , public ClassInfoView<"ZipSource", ReadStreamInterface::kId> {
public:
    ZipSource();
    ~ZipSource() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // 0 with data; -4 at the end; -1 without a member or when the member cannot be read. A null
    // buffer skips.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int64_t GetSize() override;
    // Positions outside 0 to the size are ignored (still 0); -1 without a member.
    ResultCode Seek(int64_t position) override;
    int64_t GetPosition() override;

    // 1 when the directory has the member (matched without regard to ASCII case), else 0.
    int32_t Open(const QuellarPtr<ZipDirectory>& directory, const char* name);

private:
    void LogUnreadable();

    QuellarPtr<ZipDirectory> directory_;
    std::unique_ptr<ZipEntryReader> reader_;
    bool logged_ = false;
};

} // namespace quellar
