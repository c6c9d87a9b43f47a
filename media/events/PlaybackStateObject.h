#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

// Where the stages of one playback report data shortage and the end of the source. The
// controller creates it with new (it has no class id) and takes its trigger to decide when
// playing turns to buffering. Every operation runs under the object's lock.
class PlaybackStateObject final
    : public LockableObjectBase
    , public DataLackStateInterface {
public:
    PlaybackStateObject()
        : DataLackStateInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    ResultCode AddLack1(int32_t value) override;
    ResultCode AddLack2(int32_t value) override;
    ResultCode AddLack3(int32_t value) override;
    ResultCode SetEnded(int32_t value) override;

    // 1 when a data lack was detected while the trigger is enabled, else 0; clears the trigger
    // in every case.
    int32_t TakeDataLackTrigger();
    void SetEnabled(bool enabled);
    // Whether a source reported its end.
    bool HasEnded();

private:
    ResultCode AddLack(int32_t& counter, int32_t value);

    int32_t counters_[3] = {0, 0, 0};
    bool enabled_ = true;
    bool trigger_ = false;
    bool ended_ = false;
    int32_t state_ = 0;
};

} // namespace quellar
