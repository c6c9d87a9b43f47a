#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 756: the framework's pseudo-random generator, a linear congruential sequence. It is
// a shared instance, so all users draw from one sequence.
class QuellarRandom : public InterfaceView {
public:
    static constexpr InterfaceId kId = 756;

    // Seeds from the kernel clock, the wall clock and the bank memory figures.
    virtual ResultCode Seed() = 0;
    // 0 to 32,767.
    virtual int32_t Next() = 0;
    // 0 to n - 1; 0 for n <= 1.
    virtual int32_t NextBelow(int32_t n) = 0;
    // A new string of `length` consecutive draws from the NUL-terminated alphabet (null: digits and
    // Latin letters). Null out for a negative length.
    virtual QuellarPtr<QuellarUString>& RandomString(QuellarPtr<QuellarUString>& out, int32_t length,
        const char16_t* alphabet) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarRandom() = default;
};

class QuellarRandomObject final
    : public LockableObjectBase
    , public QuellarRandom
    , public ClassInfoView<"QuellarRandom", QuellarRandom::kId, 1> {
public:
    QuellarRandomObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Seed() override;
    int32_t Next() override;
    int32_t NextBelow(int32_t n) override;
    QuellarPtr<QuellarUString>& RandomString(QuellarPtr<QuellarUString>& out, int32_t length,
        const char16_t* alphabet) override;

    // The state word, for tests.
    uint32_t state();

private:
    uint32_t state_ = 0;
};

} // namespace quellar
