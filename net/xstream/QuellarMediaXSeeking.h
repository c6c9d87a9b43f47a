#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/XStreamInterfaces.h"

#include <optional>
#include <vector>

namespace quellar {

// The seek index of an X-stream file: the main table of the index record and the chunks
// loaded so far. Counts read from the records are clamped to what the record can hold.
class QuellarMediaXSeeking final
    : public LockableObjectBase
    , public XSeekingInterface
    , public ClassInfoView<"QuellarMediaXSeeking", XSeekingInterface::kId> {
public:
    QuellarMediaXSeeking();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    Ticks GetDuration() override;
    ResultCode SetEndTime(Ticks time) override;
    Ticks GetEndTime() override;
    ResultCode SetIndexTable(const uint8_t* record, int32_t size) override;
    ResultCode AddIndexChunk(const uint8_t* record, int32_t size) override;
    ResultCode Lookup(Ticks time, int32_t direction, int64_t* position, int32_t* size, Ticks* found) override;

private:
    struct Entry {
        int64_t position;
        int32_t ms;
        int32_t word;
    };
    using Chunk = std::optional<std::vector<Entry>>;

    static std::vector<Entry> ReadEntries(const uint8_t* at, int32_t count);
    // 1 with the main entry of a chunk that must be loaded first.
    ResultCode NeedChunk(size_t index, int64_t* position, int32_t* size) const;

    Ticks duration_ = -1;
    Ticks endTime_ = -1;
    std::vector<Entry> main_;
    std::vector<Chunk> chunks_;
};

} // namespace quellar
