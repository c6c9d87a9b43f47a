#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/small/SmallServiceInterfaces.h"

#include <array>

namespace quellar {

// Objects under text keys in a bank compared by text, and a base-62 key counter.
class QuellarObjectStorage final
    : public LockableObjectBase
    , public ObjectStorageInterface
    , public ClassInfoView<"QuellarObjectStorage", ObjectStorageInterface::kId, 2> {
public:
    static constexpr size_t kDigits = 8;

    QuellarObjectStorage();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Get(QuellarPtr<>& out, const QuellarUString* key) override;
    ResultCode Put(InterfaceView* value, const QuellarUString* key) override;
    ResultCode Remove(const QuellarUString* key) override;
    QuellarPtr<QuellarUString>& NewKey(QuellarPtr<QuellarUString>& out) override;

    // Tests start the counter elsewhere than at 0.
    void SetCounter(const std::array<uint8_t, kDigits>& digits);

private:
    const QuellarPtr<BankInterface> bank_;
    // One base-62 digit per byte, most significant first.
    std::array<uint8_t, kDigits> counter_ {};
};

} // namespace quellar
