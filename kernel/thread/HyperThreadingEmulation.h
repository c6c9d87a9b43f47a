#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// A divisible job: a plain callback object, not a framework object.
class SliceJob {
public:
    virtual ResultCode RunSlice(int32_t index, void* argument) = 0;

protected:
    ~SliceJob() = default;
};

// Interface 42: runs the slices of a job one after another on the calling thread, where a
// multi-core device would run them in parallel.
class HyperThreadingEmulation : public InterfaceView {
public:
    static constexpr InterfaceId kId = 42;

    // Slices 0 .. count - 1 in order, under the object's lock (so callers are serialised). The first
    // negative slice result (later slices still run), else the last slice's; -1 for a count below 1.
    virtual ResultCode Run(int32_t count, SliceJob* job, void* argument) = 0;
    // How many slices run at the same time: always 1 here.
    virtual int32_t GetConcurrency() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HyperThreadingEmulation() = default;
};

class HyperThreadingEmulationObject final
    : public LockableObjectBase
    , public HyperThreadingEmulation
    , public ClassInfoView<"HyperThreadingEmulation", HyperThreadingEmulation::kId> {
public:
    HyperThreadingEmulationObject()
        : HyperThreadingEmulation(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Run(int32_t count, SliceJob* job, void* argument) override;
    int32_t GetConcurrency() override { return 1; }

private:
    // The job of the last Run.
    int32_t count_ = 0;
    SliceJob* job_ = nullptr;
    void* argument_ = nullptr;
};

} // namespace quellar
