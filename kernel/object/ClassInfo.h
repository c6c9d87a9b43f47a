#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstddef>

namespace quellar {

// Interface 19: what class an object is. Classes that answer 21 (shared instance) report how
// they are shared through the third operation.
class ClassInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 19;
    // A shared class answers 21 with this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 21; }

    virtual const char* GetClassName() = 0;
    virtual InterfaceId GetPrimaryInterfaceId() = 0;
    virtual int32_t GetSharingKind() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ClassInfoInterface() = default;
};

// Interface 21 has no operations: it is answered on the class-information view itself.
constexpr InterfaceId kSharedInstanceId = 21;
// Interface 1 is answered by every object with its main view.
constexpr InterfaceId kAnyInterfaceId = 1;

// A class name usable as a template argument.
template<size_t N>
struct ClassName {
    constexpr ClassName(const char (&text)[N])
    {
        for (size_t i = 0; i < N; ++i)
            value[i] = text[i];
    }
    char value[N];
};

// The class-information view of a class: its name, the id it is created under and its sharing
// kind (0: not a shared instance and does not answer 21; 1 or 2: answers 21).
template<ClassName Name, InterfaceId PrimaryId, int32_t SharingKind = 0>
class ClassInfoView : public ClassInfoInterface {
public:
    static constexpr InterfaceId kPrimaryId = PrimaryId;
    static constexpr const char* kClassName = Name.value;

    const char* GetClassName() override { return Name.value; }
    InterfaceId GetPrimaryInterfaceId() override { return PrimaryId; }
    int32_t GetSharingKind() override { return SharingKind; }

protected:
    explicit ClassInfoView(RefBlock* block)
        : ClassInfoInterface(block)
    {
    }
    ~ClassInfoView() = default;

    // This view for 19, and for 21 when the class is a shared instance; else null.
    InterfaceView* AnswerClassInfo(InterfaceId id)
    {
        if (id == ClassInfoInterface::kId || (SharingKind != 0 && id == kSharedInstanceId))
            return static_cast<ClassInfoInterface*>(this);
        return nullptr;
    }
};

} // namespace quellar
