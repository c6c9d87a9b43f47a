#pragma once

#include "kernel/control/ControlInterfaces.h"
#include "kernel/geometry/CanvasInterfaces.h"

namespace quellar {

class XMLTagInterface;

// Interface 619: the skin loader's reading services, handed to every control while the skin
// loads. `error` points at the control's error value (or is null): a negative value on entry
// makes an operation yield its empty result; a failure stores the first message and sets -1.
class SkinParserInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 619;

    virtual QuellarPtr<QuellarUString>& ReadParameter(QuellarPtr<QuellarUString>& out, XMLTagInterface* element,
        const char16_t* attribute, int32_t* error)
        = 0;                                                                                       // 2
    virtual SkinColor* ReadColor(SkinColor* out, QuellarUString* text, int32_t* error) = 0;        // 3
    // Parses even when the error is already negative.
    virtual Size* ParseSize(Size* out, QuellarUString* text, int32_t* error) = 0;                  // 4
    virtual QuellarPtr<>& ReadImage(QuellarPtr<>& out, QuellarUString* reference, int32_t* error,
        int32_t scale2)
        = 0;                                                                                       // 5
    virtual QuellarPtr<ControlInterface>& FindStyle(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t* error, uint8_t cloneWhenShared)
        = 0;                                                                                       // 6
    virtual ControlAnchor* ParsePosition(ControlAnchor* out, QuellarUString* text, int32_t* error,
        int32_t scale2)
        = 0;                                                                                       // 7
    virtual QuellarPtr<>& FindFont(QuellarPtr<>& out, QuellarUString* name, int32_t* error) = 0;    // 8
    virtual QuellarPtr<CanvasTextInterface>& GetTextCanvas(QuellarPtr<CanvasTextInterface>& out) = 0; // 9
    // Replaces any earlier message unless the error is already negative; sets it to -1.
    virtual void SetError(QuellarUString* message, int32_t* error) = 0;                            // 10
    virtual int32_t ReadScaledInt(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
        int32_t* error, uint8_t scaled)
        = 0;                                                                                       // 11
    virtual int32_t ReadCondition(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
        int32_t* error)
        = 0;                                                                                       // 12
    virtual int32_t ReadPercent(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
        int32_t* error)
        = 0;                                                                                       // 13
    virtual int32_t GetScale() = 0;                                                                // 14
    virtual QuellarPtr<QuellarUString>& ExpandParameters(QuellarPtr<QuellarUString>& out, QuellarUString* text,
        intptr_t dollarForm)
        = 0;                                                                                       // 15
    virtual QuellarPtr<QuellarSmartArray>& GetChildList(QuellarPtr<QuellarSmartArray>& out) = 0;   // 16

protected:
    using InterfaceView::InterfaceView;
    ~SkinParserInterface() = default;
};

} // namespace quellar
