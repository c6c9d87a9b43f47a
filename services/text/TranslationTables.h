#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/text/TranslationTableLoaderInterface.h"

namespace quellar {

// Orders translation keys (8-bit strings) byte by byte, case-sensitive; a null side compares
// equal.
class TranslationKeyComparator final
    : public ObjectBase
    , public ComparatorInterface {
public:
    TranslationKeyComparator()
        : ComparatorInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ComparatorInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    int32_t Compare(InterfaceView* a, InterfaceView* b) override;
};

// A new empty bank keyed by translation keys; null when none can be made.
QuellarPtr<BankInterface> MakeTranslationBank();

// The TTB format (751/0): entries of a key and a double-quoted text, separated by blanks.
class TTBInternationalizationTableLoader final
    : public LockableObjectBase
    , public TranslationTableLoaderInterface
    , public ClassInfoView<"TTBInternationalizationTableLoader", TranslationTableLoaderInterface::kId> {
public:
    TTBInternationalizationTableLoader();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The base table is not used.
    ResultCode Load(DataBufferInterface* data, BankInterface* base, QuellarPtr<EnumeratorInterface>& keys,
        QuellarPtr<EnumeratorInterface>& values) override;
};

// The STB format (751/1): lines "base text | translation", translating a base table by text.
class STBInternationalizationTableLoader final
    : public LockableObjectBase
    , public TranslationTableLoaderInterface
    , public ClassInfoView<"STBInternationalizationTableLoader", TranslationTableLoaderInterface::kId> {
public:
    STBInternationalizationTableLoader();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // -1 without a base table. The entries are the base keys whose base text the file
    // translates.
    ResultCode Load(DataBufferInterface* data, BankInterface* base, QuellarPtr<EnumeratorInterface>& keys,
        QuellarPtr<EnumeratorInterface>& values) override;
};

} // namespace quellar
