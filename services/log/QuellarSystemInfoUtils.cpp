/*
 * Builds reports about the process and its machine as labelled text or XML, and reads such text
 * back into keys and values. A request for a path runs through HandleRequest, which picks a
 * report, has it turned into UTF-8 bytes in a data buffer and sets the content type. The reports
 * that need load or memory figures first call EnsureMeters, which creates the shared meters on
 * demand, and they leave out what a missing service would have supplied. Flow rates and the
 * battery estimate compare the current reading with one stored by the call before, so their
 * results depend on how often they are called. The parsing side also maps system names and device
 * ids to numeric platform codes.
 */
#include "services/log/QuellarSystemInfoUtils.h"

#include "kernel/container/Comparators.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/memory/MemoryStatusRecord.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "services/VersionConstants.h"
#include "services/platform/DisplayInterfaces.h"
#include "services/text/TextStreamInterfaces.h"
#include "services/xml/XMLInterfaces.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quellar {

namespace {

constexpr int64_t kMegabyte = 1'048'576;
constexpr Ticks kBatteryResetTicks = 20 * kTicksPerSecond;
constexpr uint32_t kCodePageUtf8Id = 65001;

// GetRequestPaths lists these paths and HandleRequest compares against the same constants, so both
// follow a change made here. The "/Print" paths answer with plain text, the last two with XML.
constexpr const char16_t* kAppInfo = u"/PrintAppInfo";
constexpr const char16_t* kAppInfoDynamic = u"/PrintAppInfoDynamic";
constexpr const char16_t* kSystemInfo = u"/PrintSystemInfo";
constexpr const char16_t* kSystemInfoDynamic = u"/PrintSystemInfoDynamic";
constexpr const char16_t* kAppDocument = u"/appinfo";
constexpr const char16_t* kSystemDocument = u"/system";

// Each name carries its own leading space, so GetSystemText can append the matching ones without a
// separator: flags 0x1 and 0x4 together print as "( MMX SSE )". The table's order is the printed
// order, not the order of the bits.
constexpr struct {
    uint32_t flag;
    const char16_t* name;
} kCpuFeatures[] = {
    { 0x1, u" MMX" }, { 0x2, u" MMX2" }, { 0x4, u" SSE" }, { 0x8, u" SSE2" }, { 0x40, u" SSE3" },
    { 0x80, u" SSE4.1" }, { 0x100, u" SSE4.2" }, { 0x200, u" SSE4A" }, { 0x400, u" SSE5" },
    { 0x10, u" 3DNOW" }, { 0x20, u" 3DNOW2" }, { 0x2000, u" WMMX" }, { 0x1000, u" XSCALE" },
    { 0x800, u" DSP" }, { 0x4000, u" V6" }, { 0x8000, u" V7" }, { 0x10000, u" VFPv3" }, { 0x20000, u" NEON" },
};

// Used only to turn a code into a name. It is no exact inverse of PlatformFromName, which works on
// prefixes: "iPhoneFree" is listed as 16 but reads back as 12, and "MacOSAppStore" as 5.
constexpr struct {
    int32_t code;
    const char16_t* name;
} kPlatformNames[] = {
    { 4, u"Windows" }, { 5, u"MacOSFree" }, { 6, u"Linux" }, { 7, u"PocketPC" }, { 11, u"Symbian" },
    { 12, u"iPhoneAppStore" }, { 13, u"Android" }, { 15, u"WAP" }, { 16, u"iPhoneFree" },
    { 17, u"MacOSAppStore" },
};

UStringPtr Literal(const char16_t* text)
{
    UStringPtr out;
    UString::FromLiteral(out, text);
    return out;
}

// A string's units for the "%ls" of the report formats: "%ls" takes a text or a view of one,
// while a string object is "%lS"'s argument (given to "%ls" it writes nothing). Null is empty.
std::u16string_view Z(const QuellarUString* text)
{
    // The view borrows the string's units, so the string must outlive it. Passing a temporary's
    // pointer inside a single call is fine, since the temporary lasts until the full expression
    // ends.
    return text ? std::u16string_view(text->text(), static_cast<size_t>(text->length())) : std::u16string_view();
}

bool IsEmpty(const UStringPtr& text)
{
    return !text || text->length() == 0;
}

// Folds the letters A to Z only and leaves other units as they are, which is enough for the ASCII
// prefixes it is matched with. The text must not be null; both callers test that first.
std::u16string Lowered(const QuellarUString* text)
{
    std::u16string out(text->text(), text->length());
    for (char16_t& unit : out) {
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return out;
}

bool StartsWith(const std::u16string& text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

bool IsWhite(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

// Spaces, hyphens and underscores are not key units, so for ParseReport they end a key.
bool IsKeyUnit(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
}

UStringPtr Built(const QuellarUStringBuilder& builder)
{
    UStringPtr out;
    builder.ToUString(out);
    return out;
}

// Gives null both when the element cannot be created and when it refuses its name, so callers need
// a single test and do not add a nameless element.
QuellarPtr<XMLTagInterface> NewElement(const char16_t* name)
{
    auto element = Create<XMLTagInterface>();
    if (element && element->SetName(Literal(name).get()) != 0)
        return nullptr;
    return element;
}

// A null value leaves the attribute out altogether, while an empty string is still passed on.
void SetText(XMLTagInterface* element, const char16_t* name, const UStringPtr& value)
{
    if (value)
        element->SetAttribute(name, value.get());
}

// Narrows a 64-bit figure to the 32 bits that "%i" prints. Larger values lose their upper half,
// which is why sizes are divided down to kilobytes or megabytes before they come here.
int32_t Figure(int64_t value)
{
    return static_cast<int32_t>(value);
}

// Zero width or height stands for "no screen found", and zero dpi for a screen whose density is
// not known.
struct ScreenFacts {
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 0;
};

bool IsShown(const ScreenFacts& screen)
{
    return screen.width > 0 && screen.height > 0;
}

// The monitor may be null: the size then still counts and only the dots per inch stay 0.
ScreenFacts FactsOf(const Rect& rect, SingleMonitorInterface* monitor)
{
    return { rect.right - rect.left, rect.bottom - rect.top, monitor ? monitor->GetDpi(0) : 0 };
}

// The single display's size and dots per inch; when it is missing or empty, the size of the
// multiple-display service and the dots per inch of its display.
ScreenFacts ReadScreen()
{
    if (const auto monitor = Create<SingleMonitorInterface>()) {
        Rect rect {};
        monitor->GetDisplayRect(&rect);
        // The size is tested before it is accepted, because a display service can exist and still
        // report an empty rectangle.
        const ScreenFacts screen = FactsOf(rect, monitor.get());
        if (IsShown(screen))
            return screen;
    }
    const auto monitors = Create<MultipleMonitorsInterface>();
    if (!monitors)
        return {};
    Rect rect {};
    monitors->GetArea(&rect);
    QuellarPtr<SingleMonitorInterface> display;
    monitors->GetMonitor(&rect, display, 0);
    // This last attempt goes back untested, so the caller has to ask IsShown before printing it.
    return FactsOf(rect, display.get());
}

} // namespace

QuellarSystemInfoUtils::QuellarSystemInfoUtils()
    : SystemReportsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , dateTime_(Create<SystemDateTimeInterface>())
    , systemInfo_(Create<SystemInfoInterface>())
{
    // The watch starts with the object, so the first memory manager report already has an elapsed
    // time to read.
    rateWatch_.Start();
    if (dateTime_) {
        // The start is kept twice: as wall-clock milliseconds for the run time and the XML
        // attribute, and as finished text for the application report.
        startTime_ = dateTime_->ToWallClock(nullptr);
        DateTimeParts now;
        if (dateTime_->Now(&now, 0) == 0)
            dateTime_->HttpDateText(startText_, &now, 0);
    }
}

InterfaceView* QuellarSystemInfoUtils::QueryInterface(InterfaceId id)
{
    // The three ids share one pointer, cast to the same base, and everything else is left to the
    // class information view.
    if (id == SystemInfoUtilsInterface::kId || id == StatusRequestInterface::kId || id == kAnyInterfaceId)
        return static_cast<SystemReportsInterface*>(this);
    return AnswerClassInfo(id);
}

// Creates the meters on first use, under the lock so that two threads do not both create one. A
// meter that could not be created is tried again on the next call, and callers must still test for
// null afterwards.
void QuellarSystemInfoUtils::EnsureMeters()
{
    ObjectLock guard(lock());
    CreateIfEmpty(memoryMeter_);
    CreateIfEmpty(applicationCpuMeter_);
}

// Divides by 1024 and adds one truncated decimal only below 10: 2560 gives whole 2 and (512 * 10)
// / 1024 = 5, so "2.5MHz", while 20480 gives "20MHz".
UStringPtr QuellarSystemInfoUtils::FrequencyText(int64_t kiloHertz)
{
    QuellarUStringBuilder builder;
    const int64_t whole = kiloHertz / 1024;
    builder.AppendInt64(whole);
    if (whole < 10) {
        builder.AppendChar(u'.');
        builder.AppendInt64((kiloHertz % 1024) * 10 / 1024);
    }
    builder.AppendFormat(u"MHz");
    return Built(builder);
}

// The limits are exclusive: exactly 1024 prints as "1024byte/sec" and exactly 1,048,576 as
// "1024.0Kb/sec". For 1,572,864 the whole part is 1 and the rest is 1536 % 1024 = 512 kilobytes,
// which makes the decimal 5 and the text "1.5Mb/sec".
UStringPtr QuellarSystemInfoUtils::ByteRateText(int64_t bytesPerSecond)
{
    QuellarUStringBuilder builder;
    if (bytesPerSecond > kMegabyte)
        builder.AppendFormat(u"%lli.%lliMb/sec", bytesPerSecond / kMegabyte,
            (bytesPerSecond / 1024 % 1024) * 10 / 1024);
    else if (bytesPerSecond > 1024)
        builder.AppendFormat(u"%lli.%lliKb/sec", bytesPerSecond / 1024, (bytesPerSecond % 1024) * 10 / 1024);
    else
        builder.AppendFormat(u"%llibyte/sec", bytesPerSecond);
    return Built(builder);
}

// Writes either one tabbed line per fact or a single run of "Key: value. " pieces. ParseReport
// recognises a key by its colon and the white space after it, so new entries must keep that shape
// to be readable again.
UStringPtr& QuellarSystemInfoUtils::GetSystemText(UStringPtr& out, int32_t multiLine)
{
    QuellarUStringBuilder builder;
    const bool lines = multiLine != 0;
    if (systemInfo_) {
        UStringPtr platform;
        UStringPtr osName;
        systemInfo_->GetPlatformType(platform);
        systemInfo_->GetOsName(osName);
        // Without an OS name (always so on Linux) the platform type stands alone.
        if (!IsEmpty(platform) && !IsEmpty(osName))
            builder.AppendFormat(lines ? u"System:\t\t%ls %ls\r\n" : u"System: %ls %ls. ", Z(platform.get()),
                Z(osName.get()));
        else if (!IsEmpty(platform))
            builder.AppendFormat(lines ? u"System:\t\t%ls\r\n" : u"System: %ls. ", Z(platform.get()));
        UStringPtr text;
        if (!IsEmpty(systemInfo_->GetLocaleName(text)))
            builder.AppendFormat(lines ? u"Lang:\t\t%ls\r\n" : u"Lang: %ls. ", Z(text.get()));
        if (!IsEmpty(systemInfo_->GetDeviceName(text)))
            builder.AppendFormat(lines ? u"Model:\t\t%ls\r\n" : u"Model: %ls. ", Z(text.get()));
    }
    QuellarServices* services = ProcessServices();
    if (services) {
        const int32_t megabytes = static_cast<int32_t>(services->GetAvailableMemory() / kMegabyte);
        builder.AppendFormat(lines ? u"Start-RAM:\t %i MB\r\n" : u"Start-RAM: %i MB. ", megabytes);
    }
    if (systemInfo_) {
        builder.AppendFormat(lines ? u"CPUInfo:\t%ix %i MHz (" : u"CPUInfo: %ix %i MHz (",
            systemInfo_->GetProcessorCount(), systemInfo_->GetCpuSpeed());
        // Without the process services the brackets are still written, only with no features
        // between them.
        const uint32_t features = services ? services->GetCpuFeatures() : 0;
        for (const auto& feature : kCpuFeatures) {
            if (features & feature.flag)
                builder.AppendFormat(u"%ls", feature.name);
        }
        builder.AppendFormat(lines ? u" )\r\n" : u" ). ");
    }
    if (const ScreenFacts screen = ReadScreen(); IsShown(screen))
        builder.AppendFormat(lines ? u"Screen: \t%ix%i DPI:%i\r\n" : u"Screen: %ix%i DPI:%i. ", screen.width,
            screen.height, screen.dpi);
    if (systemInfo_) {
        uint32_t colour = 0;
        systemInfo_->GetSystemColour(&colour);
        // A zero top byte means that no colour was reported, and the line is dropped. Otherwise
        // the three lower bytes are printed from high to low: 0xFF336699 gives 0x33, 0x66, 0x99.
        if (colour >> 24)
            builder.AppendFormat(lines ? u"BaseColor: \t0x%x, 0x%x, 0x%x\r\n" : u"BaseColor: 0x%x, 0x%x, 0x%x. ",
                (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
    }
    return out = Built(builder);
}

UStringPtr& QuellarSystemInfoUtils::GetSystemDynamicText(UStringPtr& out)
{
    EnsureMeters();
    QuellarUStringBuilder builder;
    if (systemInfo_) {
        uint8_t external = 0;
        // Stays negative when the charge is unknown, and the battery line is then left out instead
        // of showing a false 0%.
        int32_t percent = -1;
        systemInfo_->GetPowerStatus(nullptr, &external, &percent);
        if (percent >= 0)
            builder.AppendFormat(u"Battery: \t%i%%%ls\r\n", percent, external ? u" charging" : u"");
    }
    QuellarPtr<MemoryStatusInterface> status;
    if (memoryMeter_ && memoryMeter_->GetStatus(status)) {
        builder.AppendFormat(u"Memory:\r\n");
        const struct {
            const char16_t* format;
            int64_t available;
            int64_t total;
        } kinds[] = {
            { u" - physical: \t%i%% (%iMb / %iMb)\r\n", status->GetAvailablePhysical(), status->GetTotalPhysical() },
            { u" - virtual: \t%i%% (%iMb / %iMb)\r\n", status->GetAvailableVirtual(), status->GetTotalVirtual() },
            { u" - page file: \t%i%% (%iMb / %iMb)\r\n", status->GetAvailablePageFile(),
                status->GetTotalPageFile() },
        };
        for (const auto& kind : kinds) {
            // A kind with no total, such as a system without a page file, is skipped; it would
            // also divide by 0 below.
            if (kind.total <= 0)
                continue;
            // The report shows what is used, not what is free: 2048 MB available of 8192 MB prints
            // as 75% (6144Mb / 8192Mb).
            const int64_t used = kind.total - kind.available;
            builder.AppendFormat(kind.format, Figure(used * 100 / kind.total), Figure(used / kMegabyte),
                Figure(kind.total / kMegabyte));
        }
    }
    return out = Built(builder);
}

UStringPtr& QuellarSystemInfoUtils::GetApplicationText(UStringPtr& out, int32_t multiLine)
{
    QuellarUStringBuilder builder;
    if (multiLine) {
        // The version constants are narrow strings and go to "%s", while the start time is a
        // UTF-16 view and needs "%ls".
        builder.AppendFormat(u"Application: \t%s\r\nVersion: \t%s\r\nStarted: \t%ls\r\n", version::kProductText,
            version::kVersionText, Z(startText_.get()));
    } else {
        builder.AppendFormat(u"Application: %s. Version: %s. Started: %ls. ", version::kProductText,
            version::kVersionText, Z(startText_.get()));
    }
    return out = Built(builder);
}

// Turns the running totals of the memory manager into rates by comparing them with those of the
// previous call, then prints the totals of two memory records. The stored totals and the watch are
// shared by all callers, so each report covers the time since whichever report came before it.
void QuellarSystemInfoUtils::AppendMemoryManagerLines(QuellarUStringBuilder& builder)
{
    QuellarServices* services = ProcessServices();
    if (!services)
        return;
    MemoryStatusRecord banks;
    services->GetMemoryStatus(banks, 0);
    const auto flow = static_cast<int64_t>(banks.Get64(MemoryStatusRecord::kFlowBytes));
    const auto requests = static_cast<int64_t>(banks.Get64(MemoryStatusRecord::kRequests));
    // INT64_MIN marks "no earlier reading". The first call then compares the total with itself and
    // reports a rate of 0 rather than everything since the start.
    if (previousFlow_ == INT64_MIN)
        previousFlow_ = flow;
    if (previousRequests_ == INT64_MIN)
        previousRequests_ = requests;
    int64_t flowRate = flow - previousFlow_;
    int64_t requestRate = requests - previousRequests_;
    previousFlow_ = flow;
    previousRequests_ = requests;
    const Ticks elapsed = rateWatch_.Elapsed(true);
    // The divisor is milliseconds times 1024, so the result is kilobytes per second: 2,048,000
    // bytes in 10,000,000 ticks give 2,048,000 * 1000 / 1,024,000 = 2000. If the interval is too
    // short for a divisor above 0, the plain difference is printed.
    if (flowRate > 0 && elapsed * 1024 / 10'000 > 0)
        flowRate = flowRate * 1000 / (elapsed * 1024 / 10'000);
    if (requestRate > 0 && elapsed / 10'000 > 0)
        requestRate = requestRate * 1000 / (elapsed / 10'000);
    builder.AppendFormat(u"Memory Manager: flow: %iK/S, %i O/S\r\n", Figure(flowRate), Figure(requestRate));

    // Prints one record with the given format; both formats must take the same nine integers in
    // this order. The share compares the leak with the rest of the total: 1000 bytes with a leak
    // of 200 give 200 * 100 / 800 = 25.
    const auto statistics = [&](const MemoryStatusRecord& record, const char16_t* format) {
        const auto total = static_cast<int64_t>(record.Get64(MemoryStatusRecord::kTotalBytes));
        const auto spare = static_cast<int64_t>(record.Get64(MemoryStatusRecord::kSpareBytes));
        const auto leak = static_cast<int64_t>(record.Get64(MemoryStatusRecord::kLeakBytes));
        // total equal to leak would divide by 0: the share is printed as 0 then.
        const int64_t share = total > 0 && total != leak ? leak * 100 / (total - leak) : 0;
        builder.AppendFormat(format, static_cast<int32_t>(record.words[MemoryStatusRecord::kObjects]),
            Figure((total - spare - leak) / 1024), Figure(total / 1024),
            static_cast<int32_t>(record.words[MemoryStatusRecord::kFragmentation]), Figure(leak / 1024),
            Figure(share), Figure(static_cast<int64_t>(record.Get64(MemoryStatusRecord::kRequests)) / 1000),
            Figure(static_cast<int64_t>(record.Get64(MemoryStatusRecord::kFlowBytes)) / 1024),
            static_cast<int32_t>(record.words[MemoryStatusRecord::kBanks]));
    };
    statistics(banks, u"MM: n: %i, data: %iK(%iK), fragments: %i(%iK)(%i%%), flow:%iT(%iK), banks: %i\r\n");
    MemoryStatusRecord pool;
    services->GetMemoryStatus(pool, 1);
    statistics(pool, u"MP: n: %i, data: %iK(%iK), leak: %i(%iK)(%i%%), flow:%iT(%iK), banks: %i\r\n");
}

UStringPtr& QuellarSystemInfoUtils::GetApplicationDynamicText(UStringPtr& out)
{
    EnsureMeters();
    QuellarUStringBuilder builder;
    if (applicationCpuMeter_) {
        builder.AppendFormat(u"CPU App: \t");
        QuellarPtr<CpuLoadInterface> load;
        UStringPtr text;
        // The views passed here point into strings held by "text" and by a temporary, both alive
        // until the call returns. The average below reuses "load" and "text", so the current
        // figures must be written first.
        if (applicationCpuMeter_->GetLoad(load))
            builder.AppendFormat(u"%ls%% (%ls)", Z(load->GetText(text).get()),
                Z(FrequencyText(load->GetUsedClock()).get()));
        if (applicationCpuMeter_->GetAverageLoad(load))
            builder.AppendFormat(u", avg: %ls%% (%ls)", Z(load->GetText(text).get()),
                Z(FrequencyText(load->GetUsedClock()).get()));
        builder.AppendFormat(u"\r\n");
    }
    if (dateTime_) {
        const WallClockMs running = dateTime_->ToWallClock(nullptr) - startTime_;
        const auto converter = Create<ToStringConverterInterface>();
        // If the wall clock was set back past the start, the difference is not positive and the
        // line is omitted.
        if (running > 0 && converter) {
            UStringPtr duration;
            // The factor turns milliseconds into units of 100 nanoseconds: 90,000 ms become
            // 900,000,000.
            converter->DurationText(duration, running * 10'000, Literal(u" days, "));
            builder.AppendFormat(u"Run time: \t%ls\r\n", Z(duration.get()));
        }
    }
    AppendMemoryManagerLines(builder);
    return out = Built(builder);
}

// Collects the keys first and cuts the values afterwards, since a value ends only where the next
// key begins. "System: Windows 10. Lang: en_US. " yields System = "Windows 10" and Lang = "en_US".
// Null or very short text gives an empty bank; the result is null only if no bank can be created.
QuellarPtr<BankInterface>& QuellarSystemInfoUtils::ParseReport(QuellarPtr<BankInterface>& out, QuellarUString* text)
{
    out = Create<BankInterface>();
    if (!out)
        return out;
    // Set before the first key goes in, so that insertion and lookup both ignore case.
    if (const auto comparator = Create<ComparatorInterface>(QuellarUStringNoCaseComparator::kPrimaryId))
        out->SetKeyComparator(comparator.get());
    // The minimum length also keeps the indexes n - 3 and n - 6 below inside the text.
    if (!text || text->length() < 7)
        return out;
    std::u16string whole(text->text(), text->length());
    const size_t n = whole.size();
    // Recognises a bare text that has no keys and ends like a locale, with a space sixth and an
    // underscore third from the end. "Phone en_US" becomes "System: Android. Other: Phone en_US"
    // and then passes through the normal scan.
    if (whole[n - 3] == u'_' && whole[n - 6] == u' ' && whole.find_first_of(u":.") == std::u16string::npos)
        whole = u"System: Android. Other: " + whole;

    struct Key {
        size_t begin;
        size_t end; // the colon
    };
    std::vector<Key> keys;
    const size_t length = whole.size();
    size_t at = 0;
    while (at < length) {
        while (at < length && IsWhite(whole[at]))
            ++at;
        const size_t begin = at;
        size_t end = begin;
        // A key is one run of letters and digits, except that a space may follow "CPU", which
        // keeps "CPU App" together; this does not apply when "CPU" is the very start of the text.
        // In "Start-RAM: 512 MB" the hyphen ends the first run, so the key is "RAM".
        while (end < length && (IsKeyUnit(whole[end])
                   || (whole[end] == u' ' && end >= 4 && end - begin >= 3 && whole.compare(end - 3, 3, u"CPU") == 0
                       && end != 3))) {
            ++end;
        }
        // The white space after the colon separates keys from times: in "08:49:37" a digit
        // follows, so "08" stays part of the value. A colon that ends the text makes no key
        // either.
        if (end > begin && end + 1 < length && whole[end] == u':' && IsWhite(whole[end + 1]))
            keys.push_back({ begin, end });
        // Steps over the unit that stopped the run, so the scan moves on even when no key unit was
        // found.
        at = end + 1;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        size_t valueBegin = keys[i].end + 1;
        size_t valueEnd = i + 1 < keys.size() ? keys[i + 1].begin : length;
        while (valueBegin < valueEnd && (whole[valueBegin] == u' ' || whole[valueBegin] == u'\t'))
            ++valueBegin;
        // The full stop is trimmed as well because it ends each piece of the single-line form.
        // Stops inside a value, as in "1.2.3", stay.
        while (valueEnd > valueBegin && (IsWhite(whole[valueEnd - 1]) || whole[valueEnd - 1] == u'.'))
            --valueEnd;
        UStringPtr key;
        UStringPtr value;
        UString::FromText(key, whole.data() + keys[i].begin, static_cast<int32_t>(keys[i].end - keys[i].begin));
        UString::FromText(value, whole.data() + valueBegin, static_cast<int32_t>(valueEnd - valueBegin));
        if (key && value)
            out->Set(key.get(), value.get());
    }
    return out;
}

// Takes the value stored under "System" and matches its beginning. A null text, a report without
// that key or an unknown name all end in -1.
int32_t QuellarSystemInfoUtils::PlatformFromReport(QuellarUString* text)
{
    QuellarPtr<BankInterface> bank;
    if (!ParseReport(bank, text))
        return -1;
    QuellarPtr<> system;
    bank->Get(system, Literal(u"System").get());
    const auto name = QueryAs<QuellarUString>(system);
    return name ? PlatformFromName(name.get()) : -1;
}

int32_t QuellarSystemInfoUtils::PlatformFromName(QuellarUString* text)
{
    if (!text)
        return -1;
    const std::u16string lowered = Lowered(text);
    // The prefixes must be lower case, since the text is lowered before the comparison. None of
    // them begins another, so their order does not affect the result.
    constexpr struct {
        const char16_t* prefix;
        int32_t code;
    } kPrefixes[] = { { u"windows", 4 }, { u"pocket", 7 }, { u"iphone", 12 }, { u"mac", 5 }, { u"symbian", 11 },
        { u"android", 13 }, { u"linux", 6 } };
    for (const auto& rule : kPrefixes) {
        if (StartsWith(lowered, rule.prefix))
            return rule.code;
    }
    return -1;
}

// Guesses the platform from the shape of an id, and the first matching test wins: a 15-unit id
// starting with "ppc-" gives 7, not the 11 that its length alone would give.
int32_t QuellarSystemInfoUtils::PlatformFromDeviceId(QuellarUString* text)
{
    if (!text)
        return -1;
    const std::u16string id = Lowered(text);
    if (StartsWith(id, u"winpc-"))
        return 4;
    if (StartsWith(id, u"ppc-"))
        return 7;
    if (id.size() == 40)
        return 12;
    // Length alone is not enough here: the hyphens must also sit where the usual 8-4-4-4-12 form
    // of a UUID has them. Testing the size first keeps the indexes in range.
    if (id.size() == 36 && id[8] == u'-' && id[13] == u'-' && id[18] == u'-' && id[23] == u'-')
        return 5;
    if (id.size() == 15)
        return 11;
    if (id.size() == 16 || StartsWith(id, u"and-"))
        return 13;
    return -1;
}

// An unknown code, including the -1 of the guessing methods, leaves the output null.
UStringPtr& QuellarSystemInfoUtils::GetPlatformName(UStringPtr& out, int32_t code)
{
    out = nullptr;
    for (const auto& platform : kPlatformNames) {
        if (platform.code == code)
            return UString::FromLiteral(out, platform.name);
    }
    return out;
}

// Meant to be called repeatedly, with the same speed variable passed back in: it holds the
// smoothed rate from call to call. Every output pointer may be null.
void QuellarSystemInfoUtils::EstimateBattery(int32_t* speed, int32_t* percent, uint8_t* low, uint8_t* tooShort,
    int32_t* secondsLeft, int64_t requiredSeconds)
{
    // These values stand when there is no system information: an unknown charge counts as 100%,
    // and external power suppresses the measurement of a drop.
    int32_t charge = -1;
    uint8_t external = 1;
    int32_t remaining = -1;
    if (systemInfo_)
        systemInfo_->GetPowerStatus(&remaining, &external, &charge);
    const int32_t current = charge < 0 ? 100 : charge;
    QuellarServices* services = ProcessServices();
    const Ticks now = services ? services->GetTime() : 0;

    // A measurement is dropped on external power, when the level rises, or after a gap of more
    // than 20 whole seconds between calls. An unchanged level matches neither branch, so the
    // measured time keeps running until the next drop.
    if (external || current > lastPercent_ || (now - lastCheck_) / kTicksPerSecond > kBatteryResetTicks / kTicksPerSecond) {
        dropStart_ = -1;
    } else if (current < lastPercent_) {
        // The first drop only starts the clock, because it is not known how long the earlier level
        // had already lasted. The rate is taken from the next drop onwards.
        if (dropStart_ <= 0) {
            dropStart_ = now;
        } else {
            // Under one whole second there is no rate to take: the speed and the start stay.
            const int64_t seconds = (now - dropStart_) / kTicksPerSecond;
            if (seconds > 0 && speed) {
                // Two points lost in 40 seconds give 2 * 10,000 / 40 = 500. A previous speed of
                // 200 weighs double, so the new one is (500 + 400) / 3 = 300. With no previous
                // speed the estimate seeds it and comes out unchanged.
                const int64_t estimate = static_cast<int64_t>(lastPercent_ - current) * 10'000 / seconds;
                if (*speed <= 0)
                    *speed = static_cast<int32_t>(estimate);
                *speed = static_cast<int32_t>((estimate + 2 * static_cast<int64_t>(*speed)) / 3);
                dropStart_ = now;
            } else if (seconds > 0) {
                dropStart_ = now;
            }
        }
    }
    lastCheck_ = now;
    lastPercent_ = current;
    if (secondsLeft)
        *secondsLeft = remaining;
    if (percent)
        *percent = current;
    // An unknown or zero remaining time does not count as too short, nor does one that equals the
    // requirement.
    if (tooShort)
        *tooShort = requiredSeconds > 0 && remaining > 0 && requiredSeconds > remaining ? 1 : 0;
    if (low)
        *low = current <= 10 ? 1 : 0;
}

// Offers the dynamic reports only if their meters could be created, which is why EnsureMeters has
// to run first. The static text reports and "/appinfo" are listed in any case.
QuellarPtr<QuellarSmartArray>& QuellarSystemInfoUtils::GetRequestPaths(QuellarPtr<QuellarSmartArray>& out)
{
    EnsureMeters();
    out = Create<QuellarSmartArray>();
    if (!out)
        return out;
    const bool systemMeters = memoryMeter_ != nullptr;
    const char16_t* paths[] = { kAppInfo, applicationCpuMeter_ ? kAppInfoDynamic : nullptr, kSystemInfo,
        systemMeters ? kSystemInfoDynamic : nullptr, kAppDocument, systemMeters ? kSystemDocument : nullptr };
    for (const char16_t* path : paths) {
        if (path)
            out->Add(Literal(path).get());
    }
    return out;
}

// Converts through a stream writer if one can be created, otherwise directly. A writer that exists
// but fails gives null and does not fall back to the second way.
QuellarPtr<DataBufferInterface> QuellarSystemInfoUtils::TextToBuffer(const QuellarUString* text)
{
    if (!text)
        return nullptr;
    auto buffer = Create<DataBufferInterface>();
    if (!buffer)
        return nullptr;
    if (const auto writer = Create<StringToStreamInterface>()) {
        const auto target = QueryAs<StreamTargetInterface>(writer);
        if (!target || target->SetTarget(buffer.get()) != 0 || writer->SetCodePage(kCodePageUtf8Id) != 0
            || writer->WriteString(text) != 0)
            return nullptr;
        // Has the writer pass on what it may still hold before the buffer is handed out.
        if (const auto flush = QueryAs<FlushInterface>(writer))
            flush->Flush();
        return buffer;
    }
    StringPtr bytes;
    UString::ToMultiByte(bytes, text->text(), kCodePageUtf8Id, text->length());
    // The buffer must have its size before the bytes are copied into it; the length is that of the
    // UTF-8 text, which can exceed the number of UTF-16 units.
    if (!bytes || buffer->SetSize(bytes->length()) != 0)
        return nullptr;
    std::copy_n(bytes->text(), bytes->length(), buffer->GetData());
    return buffer;
}

// Accepts a null root, so a document that could not be built passes straight through as a null
// buffer.
QuellarPtr<DataBufferInterface> QuellarSystemInfoUtils::SaveDocument(XMLTagInterface* root)
{
    auto buffer = Create<DataBufferInterface>();
    if (!root || !buffer || root->Save(buffer.get(), kCodePageUtf8Id, 0) < 0)
        return nullptr;
    return buffer;
}

// Without a memory reading the document still holds its "os" element. The sizes are written
// unscaled, unlike the megabytes of the text report.
QuellarPtr<XMLTagInterface> QuellarSystemInfoUtils::SystemDocument()
{
    EnsureMeters();
    auto root = NewElement(u"system");
    auto os = NewElement(u"os");
    if (!root || !os)
        return nullptr;
    if (systemInfo_) {
        UStringPtr text;
        SetText(os.get(), u"platform", systemInfo_->GetPlatformType(text));
        SetText(os.get(), u"version", systemInfo_->GetOsName(text));
    }
    root->Add(os.get());
    QuellarPtr<MemoryStatusInterface> status;
    if (memoryMeter_ && memoryMeter_->GetStatus(status)) {
        if (auto memory = NewElement(u"memory")) {
            memory->SetAttributeInt(u"percent", status->GetMemoryLoad());
            memory->SetAttributeInt64(u"availPhys", status->GetAvailablePhysical());
            memory->SetAttributeInt64(u"totalPhys", status->GetTotalPhysical());
            memory->SetAttributeInt64(u"availPageFile", status->GetAvailablePageFile());
            memory->SetAttributeInt64(u"totalPageFile", status->GetTotalPageFile());
            memory->SetAttributeInt64(u"availVirtual", status->GetAvailableVirtual());
            memory->SetAttributeInt64(u"totalVirtual", status->GetTotalVirtual());
            root->Add(memory.get());
        }
    }
    return root;
}

QuellarPtr<XMLTagInterface> QuellarSystemInfoUtils::ApplicationDocument()
{
    EnsureMeters();
    auto root = NewElement(u"appinfo");
    if (!root)
        return nullptr;
    UStringPtr text;
    root->SetAttribute(u"name", UString::FromMultiByteText(text, 0, version::kProductText).get());
    root->SetAttribute(u"version", UString::FromMultiByteText(text, 0, version::kVersionText).get());
    // The two times come from different clocks: the start from the wall clock, the global time
    // from the process services.
    root->SetAttributeInt64(u"started64", startTime_);
    QuellarServices* services = ProcessServices();
    root->SetAttributeInt64(u"QuellarGlobalTime", services ? services->GetTime() : 0);
    QuellarPtr<CpuLoadInterface> load;
    if (applicationCpuMeter_ && applicationCpuMeter_->GetLoad(load)) {
        if (auto cpu = NewElement(u"cpu")) {
            SetText(cpu.get(), u"percent", load->GetText(text));
            cpu->SetAttributeInt(u"khz", load->GetUsedClock());
            // Asking for the average replaces the contents of "load", so the current percentage
            // and clock have to be stored in the element before this call.
            if (applicationCpuMeter_->GetAverageLoad(load)) {
                SetText(cpu.get(), u"percentAvg", load->GetText(text));
                cpu->SetAttributeInt(u"khzAvg", load->GetUsedClock());
            }
            root->Add(cpu.get());
        }
    }
    return root;
}

// Matches the path exactly, including case. A null result means that the path is unknown or that
// the report could not be built.
QuellarPtr<DataBufferInterface>& QuellarSystemInfoUtils::HandleRequest(QuellarPtr<DataBufferInterface>& out,
    StatusRequest* request)
{
    out = nullptr;
    UStringPtr path;
    if (!request || !request->GetPath(path))
        return out;
    // As a view, the path is compared by its text and not by its address; "path" must stay alive
    // while the view is used.
    const std::u16string_view asked(path->text(), path->length());
    UStringPtr text;
    if (asked == kSystemInfo)
        out = TextToBuffer(GetSystemText(text, 1).get());
    else if (asked == kSystemInfoDynamic)
        out = TextToBuffer(GetSystemDynamicText(text).get());
    else if (asked == kAppInfo)
        out = TextToBuffer(GetApplicationText(text, 1).get());
    else if (asked == kAppInfoDynamic)
        out = TextToBuffer(GetApplicationDynamicText(text).get());
    else if (asked == kSystemDocument || asked == kAppDocument) {
        out = SaveDocument((asked == kSystemDocument ? SystemDocument() : ApplicationDocument()).get());
        // The XML type is set only once there is a document to send.
        if (out)
            request->SetContentType(Literal(u"text/xml").get());
        return out;
    } else {
        return out;
    }
    request->SetContentType(Literal(u"text/plain").get());
    return out;
}

} // namespace quellar
