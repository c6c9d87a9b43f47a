#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// Interface 656: re-bases the times of every stream of a decoder node onto one continuous
// timeline, for a recording that spans several sources.
class DecoderSyncInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 656;

    // The first time after a reset maps to the base; later times keep their distances.
    virtual Ticks MapTime(Ticks time) = 0;
    // The timeline after a reset continues from the last mapped time.
    virtual ResultCode Reset() = 0;
    virtual ResultCode SetBase(Ticks base) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DecoderSyncInterface() = default;
};

// Every stage of a decoder node maps its times through one of these, so each operation locks.
class MediaDecoderManagerSync final
    : public LockableObjectBase
    , public DecoderSyncInterface
    , public ClassInfoView<"MediaDecoderManagerSync", DecoderSyncInterface::kId> {
public:
    MediaDecoderManagerSync()
        : DecoderSyncInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    Ticks MapTime(Ticks time) override;
    ResultCode Reset() override;
    ResultCode SetBase(Ticks base) override;

private:
    Ticks lastOutput_ = NoMediaTime;
    Ticks offset_ = NoMediaTime;
    Ticks base_ = 0;
};

} // namespace quellar
