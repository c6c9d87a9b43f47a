#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

class QuellarUStringBuilder;

// Interface 122: the short texts that the user interface and the diagnostics show for values.
// Unit words come from the translation table as it was when the service was made. "-" stands for
// values without a meaningful text.
class ToStringConverterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 122;

    // In units of 1,024 with the digit after the point truncated: "1.5 KB", "1536.0 MB".
    virtual QuellarPtr<QuellarUString>& BytesToText(QuellarPtr<QuellarUString>& out, int64_t bytes) = 0;
    // "1024.0 KBPS", "5.0 MBPS".
    virtual QuellarPtr<QuellarUString>& RateText(QuellarPtr<QuellarUString>& out, int64_t rate) = 0;
    // "{1, 2, 3, 4}".
    virtual QuellarPtr<QuellarUString>& RectText(QuellarPtr<QuellarUString>& out, int32_t a, int32_t b,
        int32_t c, int32_t d) = 0;
    // An 8.8 fixed-point value to the nearest tenth: "1.5".
    virtual QuellarPtr<QuellarUString>& Fixed8Text(QuellarPtr<QuellarUString>& out, const int32_t* value) = 0;
    // [H:]MM:SS; "-" for a negative time.
    virtual QuellarPtr<QuellarUString>& ClockText(QuellarPtr<QuellarUString>& out, Ticks time) = 0;
    // "-" for 0, else BytesToText.
    virtual QuellarPtr<QuellarUString>& BytesOrDash(QuellarPtr<QuellarUString>& out, int64_t bytes) = 0;
    // part / whole with one decimal, "0.0" to "100.0"; "-" outside that range or for whole 0.
    virtual QuellarPtr<QuellarUString>& RatioText(QuellarPtr<QuellarUString>& out, int64_t whole,
        int64_t part) = 0;
    // The clock time of base plus offset in 24-hour form, or in 12-hour form followed by " AM" or
    // " PM" when `ampm` is not 0; "-" for null base or a negative offset.
    virtual QuellarPtr<QuellarUString>& TimeOfDayText(QuellarPtr<QuellarUString>& out, const DateTimeParts* base,
        Ticks offset, int32_t ampm) = 0;
    // Appends [H:]MM, then ":SS" with `seconds`, then " " and the unit word with `unit`.
    virtual void AppendTimeText(QuellarUStringBuilder* builder, Ticks time, int32_t unit, int32_t seconds) = 0;
    // [-][days and suffix]HH:MM:SS; "-" for the times -1 and -10000.
    virtual QuellarPtr<QuellarUString>& DurationText(QuellarPtr<QuellarUString>& out, Ticks time,
        QuellarPtr<QuellarUString> daySuffix) = 0;
    // YYYY.MM.DD of the UTC date; today for ms <= 0.
    virtual QuellarPtr<QuellarUString>& DateText(QuellarPtr<QuellarUString>& out, WallClockMs ms) = 0;
    // The first bytes of the buffer read in code page 0, control bytes shown as spaces, followed by
    // "[...]" when the buffer holds more than `maximum`. Null for a null buffer.
    virtual QuellarPtr<QuellarUString>& TextPreview(QuellarPtr<QuellarUString>& out, DataBufferInterface* buffer,
        int32_t maximum) = 0;
    // The text with separators dropped, look-alike letters made equal and letters lowered, so that
    // "Т е с т. 01" and "tect01" compare equal.
    virtual QuellarPtr<QuellarUString>& LookAlikeText(QuellarPtr<QuellarUString>& out,
        const QuellarUString* text) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ToStringConverterInterface() = default;
};

} // namespace quellar
