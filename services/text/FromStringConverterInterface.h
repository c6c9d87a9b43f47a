#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "services/xml/XMLInterfaces.h"

#include <cstdint>

namespace quellar {

// Interface 135: reads back the display texts that the to-string converter writes and the user
// may type. Malformed texts never fail hard; see each operation for what they count as.
class FromStringConverterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 135;

    // "1.5 GB" and the like; an unknown or missing unit word counts 1.
    virtual int64_t ParseBytes(QuellarUString* text) = 0;
    virtual int64_t ParseRate(QuellarUString* text) = 0;
    // "{a, b, c, d}"; fields that do not read as numbers are 0.
    virtual int32_t* ParseRectText(int32_t* result, QuellarUString* text) = 0;
    // The number times 256.
    virtual int32_t* ParseFixed8(int32_t* result, QuellarUString* text) = 0;
    // "h:mm:ss", "mm:ss", with an optional "hours" or "min" word; the interface offers the same
    // reading twice.
    virtual Ticks ParseDuration(QuellarUString* text) = 0;
    virtual Ticks ParseDurationTicks(QuellarUString* text) = 0;
    // "75%": the value and 0; anything not ending in '%' gives -1 and leaves the result alone.
    virtual ResultCode ParsePercent(QuellarUString* text, int32_t* result) = 0;
    // "YYYY.MM.DD" or "DD.MM.YYYY" to midnight UTC, or -1.
    virtual WallClockMs ParseDate(QuellarUString* text) = 0;
    // The brace-and-bracket notation as elements under a "root" element; null for a null text.
    virtual QuellarPtr<XMLTagInterface>& ParseTree(QuellarPtr<XMLTagInterface>& out, QuellarUString* text) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FromStringConverterInterface() = default;
};

} // namespace quellar
