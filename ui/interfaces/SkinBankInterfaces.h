#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/geometry/CanvasInterfaces.h"

namespace quellar {

class XMLTagInterface;

// Interface 390: the named colours of a skin and its colour syntax. A message slot, where given,
// receives the bank's current message (null when it has none) after ParseColor, ParsePercent and
// a failed LoadElement.
class SkinColorBankInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 390;

    // Defines the colour a "color" element computes; 0 or -1.
    virtual ResultCode LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message) = 0; // 2
    // -1 when the name is visible already.
    virtual ResultCode Define(QuellarUString* name, const SkinColor* colour) = 0;                      // 3
    virtual ResultCode Remove(QuellarUString* name) = 0;                                               // 4
    // A literal, a built-in name or a defined name; zeros when none of them.
    virtual SkinColor* ParseColor(SkinColor* out, QuellarUString* text, QuellarPtr<QuellarUString>* message) = 0; // 5
    // "%p" in 1/256; 0 for any other text.
    virtual int32_t ParsePercent(QuellarUString* text, QuellarPtr<QuellarUString>* message) = 0;       // 6
    virtual ResultCode Clear() = 0;                                                                    // 7
    virtual int32_t PushScope() = 0;                                                                   // 8
    // Removes the colours defined since the PushScope that answered `scope`.
    virtual ResultCode PopScope(int32_t scope) = 0;                                                    // 9
    virtual QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) = 0;       // 10

protected:
    using InterfaceView::InterfaceView;
    ~SkinColorBankInterface() = default;
};

} // namespace quellar
