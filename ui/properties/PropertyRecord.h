#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// One property of a manager. `declared` tells whether a value operation made it (1) or a
// subscription did (0); it never changes afterwards.
class PropertyRecord final
    : public LockableObjectBase
    , public InternalObjectInterface {
public:
    // The record a manager's bank holds as this view; null for null.
    static PropertyRecord* From(InterfaceView* stored)
    {
        return stored ? static_cast<PropertyRecord*>(static_cast<InternalObjectInterface*>(stored)) : nullptr;
    }

    PropertyRecord(QuellarUString* recordName, uint8_t isDeclared, QuellarPtr<QuellarSmartArray> listenerList)
        : InternalObjectInterface(ownRefBlock())
        , name(recordName)
        , declared(isDeclared)
        , listeners(std::move(listenerList))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == InternalObjectInterface::kId || id == kAnyInterfaceId
            ? static_cast<InternalObjectInterface*>(this)
            : nullptr;
    }

    QuellarPtr<> pendingSender;
    const QuellarPtr<QuellarUString> name;
    QuellarPtr<> value;
    const uint8_t declared;
    uint8_t pending = 0;
    const QuellarPtr<QuellarSmartArray> listeners;
};

} // namespace quellar
