/*
 * Turns objects into readable UTF-16 text by asking them through QueryAs which interfaces they
 * answer and writing what those report. One path gives a class name with an optional status in
 * brackets; another gives indented progress lines, each ended by CRLF. Both gather their text in a
 * local QuellarUStringBuilder and pass it to one helper, which makes the result string through the
 * caller's factory. An interface the object does not answer simply leaves its part out.
 */
#include "kernel/text/ObjectDescription.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/ToStringConverterInterface.h"

#include <algorithm>
#include <limits>

namespace quellar {

namespace {

// The shared empty string for an empty builder, else a new string of its text.
UStringPtr& Finish(StringConstructorInterface& factory, UStringPtr& out, const QuellarUStringBuilder& text)
{
    if (text.length() == 0)
        return factory.Empty16(out);
    return factory.FromText16(out, text.GetText(), text.length());
}

void AppendIndent(QuellarUStringBuilder& text, int32_t level)
{
    // Two spaces per level, the same step as IndentText; a level of 0 or below adds nothing.
    for (int32_t i = 0; i < level; ++i)
        text.Insert(text.length(), u"  ", 2);
}

void AppendDuration(QuellarUStringBuilder& text, ToStringConverterInterface* converter, Ticks time,
    const UStringPtr& daySuffix)
{
    // Without a converter only the formatted duration is missing: the caller still writes the
    // millisecond figure in parentheses.
    if (!converter)
        return;
    UStringPtr duration;
    converter->DurationText(duration, time, daySuffix);
    text.AppendUString(duration.get());
}

void AppendTimeLine(QuellarUStringBuilder& text, StringConstructorInterface& factory, MediaPositionInterface& time,
    int32_t level)
{
    const Ticks position = time.GetPosition();
    const Ticks duration = time.GetDuration();
    const auto converter = Create<ToStringConverterInterface>();
    UStringPtr daySuffix;
    factory.FromLiteral16(daySuffix, u"d ");

    AppendIndent(text, level);
    text.AppendFormat(u"time");
    // The test also guards the division below; a duration of 0 or less gets no percentage.
    if (duration > 0) {
        // Tenths of a percent, from the low 32 bits. The product wraps rather than overflows for
        // the extreme positions a source reports before it has one.
        const auto scaled = static_cast<int64_t>((static_cast<uint64_t>(position) + 1) * 1'000u);
        // Position 499 of 1000 gives 500 * 1000 / 1000 = 500, written "50.0%"; the added 1 lets
        // the last position, 999, reach "100.0%".
        const auto permille = static_cast<int32_t>(scaled / duration);
        text.AppendFormat(u" (%d.%d%%)", permille / 10, permille % 10);
    }
    text.AppendFormat(u": ");
    AppendDuration(text, converter.get(), position, daySuffix);
    text.AppendFormat(u" (%lld) / ", position / kTicksPerMs);
    // 0 and -1 are still written as durations; only values below -1 become "unknown".
    if (duration >= -1) {
        AppendDuration(text, converter.get(), duration, daySuffix);
        text.AppendFormat(u" (%lld)", duration / kTicksPerMs);
    } else {
        text.AppendFormat(u"unknown");
    }
    text.AppendFormat(u"\r\n");
}

} // namespace

UStringPtr& IndentText(StringConstructorInterface& factory, UStringPtr& out, int32_t level)
{
    if (level <= 0)
        return factory.Empty16(out);
    // The level is capped before doubling, so the largest count is 1073741823 * 2 = 2147483646 and
    // the product cannot overflow.
    return factory.Repeat16(out, u' ', std::min(level, std::numeric_limits<int32_t>::max() / 2) * 2);
}

UStringPtr& DescribeObjectText(StringConstructorInterface& factory, UStringPtr& out, InterfaceView* object,
    int32_t withDetails)
{
    // An object without class information gives the empty string, not null.
    const auto info = QueryAs<ClassInfoInterface>(object);
    if (!info)
        return factory.Empty16(out);

    QuellarUStringBuilder text;
    UStringPtr name;
    UString::FromMultiByteText(name, kCodePageDefault, info->GetClassName());
    text.AppendUString(name.get());
    if (withDetails) {
        UStringPtr status;
        ObjectStatusText(status, info.get());
        // Null means the object has no status to show, and then the brackets are left out too.
        if (status) {
            text.AppendFormat(u" [");
            text.AppendUString(status.get());
            text.AppendChar(u']');
        }
    }
    return Finish(factory, out, text);
}

// The four queries are independent, so one object can give several lines, in this fixed order;
// with none of them the result is the shared empty string.
UStringPtr& ProgressLines(StringConstructorInterface& factory, UStringPtr& out, QuellarPtr<> object,
    int32_t level)
{
    QuellarUStringBuilder text;
    if (const auto time = QueryAs<MediaPositionInterface>(object))
        AppendTimeLine(text, factory, *time, level);

    if (const auto samples = QueryAs<SamplePositionInterface>(object)) {
        const int64_t sample = samples->GetSamplePosition();
        // A negative position drops the whole line.
        if (sample >= 0) {
            AppendIndent(text, level);
            text.AppendFormat(u"sample: %lld/%lld\r\n", sample, samples->GetSampleCount());
        }
    }

    if (const auto stream = QueryAs<SeekableStreamInterface>(object)) {
        AppendIndent(text, level);
        // The shift gives whole units of 1024, rounded down: 1536 shows as 1.
        text.AppendFormat(u"bin: %lld/%lld\r\n", stream->GetPosition() >> 10, stream->GetSize() >> 10);
    }

    if (const auto progress = QueryAs<ProgressCounterInterface>(object)) {
        const int64_t done = progress->GetDone();
        const int64_t total = progress->GetTotal();
        // The total is the divisor, so it must be above 0; 1 of 4 gives 25.
        if (done >= 0 && total > 0) {
            AppendIndent(text, level);
            text.AppendFormat(u"percent: %lld%%\r\n", MulDiv64x64(100, done, total));
        }
    }

    return Finish(factory, out, text);
}

UStringPtr& ObjectStatusText(UStringPtr& out, InterfaceView* object)
{
    // Cleared first, so an object without the status interface leaves null rather than the
    // caller's old string; DescribeObjectText tests for that.
    out = nullptr;
    if (const auto status = QueryAs<StatusTextInterface>(object))
        status->GetStatusText(out);
    return out;
}

} // namespace quellar
