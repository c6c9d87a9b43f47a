#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/text/InternationalizerInterface.h"

namespace quellar {

// The process-wide translation table (750, a shared instance): 8-bit keys to UTF-16 texts, loaded
// from a file read by the first translation loader (751) that accepts it, optionally over a base
// file's table. The application loads it before its worker threads start and only translates
// afterwards.
class Internationalizer final
    : public LockableObjectBase
    , public InternationalizerInterface
    , public ClassInfoView<"Internationalizer", InternationalizerInterface::kId, 1> {
public:
    Internationalizer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // A failed load leaves no table, even when one was loaded before.
    ResultCode Load(int32_t reserved, InterfaceView* source, InterfaceView* baseSource) override;
    ResultCode Clear() override;
    QuellarPtr<QuellarUString>& Translate(QuellarPtr<QuellarUString>& out, int32_t reserved, const char* key) override;

private:
    static QuellarPtr<BankInterface> LoadTable(InterfaceView* stream, BankInterface* base);
    QuellarPtr<BankInterface> Table();

    QuellarPtr<BankInterface> table_;
};

} // namespace quellar
