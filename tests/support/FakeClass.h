#pragma once

#include "tests/support/FakeObject.h"

#include <atomic>

namespace quellar::testing {

// A class-table class for tests: answers its id with a plain view and counts constructions and
// destructions per instantiation.
template<ClassName Name, InterfaceId Id, int32_t Sharing = 0>
class FakeClass final
    : public ObjectBase
    , public FakeView
    , public ClassInfoView<Name, Id, Sharing> {
public:
    FakeClass()
        : FakeView(ownRefBlock())
        , ClassInfoView<Name, Id, Sharing>(ownRefBlock())
    {
        made.fetch_add(1);
    }
    ~FakeClass() override { destroyed.fetch_add(1); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == Id || id == kAnyInterfaceId)
            return static_cast<FakeView*>(this);
        return this->AnswerClassInfo(id);
    }

    static void Reset()
    {
        made = 0;
        destroyed = 0;
    }
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
};

} // namespace quellar::testing
