/*
 * Splits extensions off texts and joins them on, with results built by a string constructor that
 * the object holds for its whole life.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/text/ExtensionParserInterface.h"

namespace quellar {

// Stateless, so one shared instance serves every thread.
class ExtensionParser final
    : public LockableObjectBase
    , public ExtensionParserInterface
    , public ClassInfoView<"ExtensionParser", ExtensionParserInterface::kId, 1> {
public:
    ExtensionParser();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    UStringPtr& GetExtension(UStringPtr& out, const QuellarUString* text) override;
    UStringPtr& RemoveExtension(UStringPtr& out, const QuellarUString* text) override;
    UStringPtr& AddExtension(UStringPtr& out, const QuellarUString* name, const QuellarUString* extension) override;

private:
    // Const after construction, so the methods share it without a lock. It may be null, and the
    // three methods then answer null.
    const QuellarPtr<StringConstructorInterface> strings_;
};

} // namespace quellar
