/*
 * Works out which device class the program runs as, and what follows from it. GetInfo gathers the
 * facts once and caches them under the object's lock; GetDeviceClass turns them, or facts the
 * caller hands in, into a class number, and the stream profile, codec name and speed grade are
 * looked up from that number. SetManualSpeed drops the cache, so the next query gathers everything
 * again. GetStreamProfile calls GetDeviceClass and that calls GetInfo, each taking the lock, so
 * the lock has to be one its owner can take again.
 */
#include "tvclient/service/QuellarTVClass.h"

#include "kernel/log/KernelLog.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/services/Create.h"
#include "media/decode/DecoderInterfaces.h"
#include "media/types/MediaGuid.h"
#include "services/fs/FileOpsInterface.h"
#include "services/platform/DisplayInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/service/DecimalText.h"

#include <algorithm>
#include <array>
#include <string>

namespace quellar {

namespace {

constexpr int32_t kPlatformClass = 7;
constexpr int32_t kCodePageUtf8 = 65001;
constexpr const char16_t* kForcedClassFile = u"\\QuellarTV_DeviceClass";

// The feature bits that raise the effective speed, the first one present applying alone.
struct SpeedFactor {
    uint32_t feature;
    int32_t multiplier;
    int32_t divisor;
};
// Order matters, because the search stops at the first bit found: with 0x20000 and 0x800 both set
// the factor is 1.8, not 1.1.
constexpr std::array<SpeedFactor, 4> kSpeedFactors { {
    { 0x20000, 18, 10 },
    { 0x8000, 15, 10 },
    { 0x4000, 12, 10 },
    { 0x800, 11, 10 },
} };
constexpr uint32_t kH264Feature = 0x8000;

struct ModelClass {
    std::u16string_view model;
    int32_t deviceClass;
};
constexpr std::array<ModelClass, 3> kModelClasses { {
    { u"HTC Touch2 T3333", 5 },
    { u"HTC HD2 T8585", 15 },
    { u"HTC MAX 4G", 14 },
} };
constexpr std::array<std::u16string_view, 4> kPhoneModels { u"iPhone", u"iPod", u"iPhone3G", u"iPhone3Gs" };
constexpr int32_t kPhoneSystemKind = 6;

void AppendNumber(std::u16string& text, int64_t value)
{
    for (const char digit : std::to_string(value))
        text += static_cast<char16_t>(digit);
}

// The clock in MHz, raised by half for more than one processor and then by one feature factor.
// 1000 MHz with two processors and bit 0x8000 gives 1000 * 3 / 2 = 1500, then 1500 * 15 / 10 =
// 2250. The 64-bit steps keep the products from overflowing before the clamp.
int32_t EffectiveSpeed(int32_t cpuMHz, int32_t cpuCount, uint32_t features)
{
    int64_t speed = cpuMHz;
    if (cpuCount > 1)
        speed = speed * 3 / 2;
    for (const SpeedFactor& factor : kSpeedFactors) {
        if (features & factor.feature) {
            speed = speed * factor.multiplier / factor.divisor;
            break;
        }
    }
    return static_cast<int32_t>(std::clamp<int64_t>(speed, INT32_MIN, INT32_MAX));
}

// The record of the AAC probe: a WAVEFORMATEX of 18 bytes and 4 extra bytes, written field by
// field in little-endian order.
std::array<uint8_t, 22> AacProbeFormat()
{
    std::array<uint8_t, 22> block {};
    size_t at = 0;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            block[at++] = static_cast<uint8_t>(value >> (8 * i));
    };
    // The field widths add up to 18 bytes and the extra bytes fill the block to exactly 22; put
    // checks no bound, so a field added here needs a larger array.
    put(0xAAC0, 2);  // format tag
    put(1, 2);       // channels
    put(32000, 4);   // samples per second
    put(2499, 4);    // bytes per second
    put(4, 2);       // block align
    put(16, 2);      // bits per sample
    put(4, 2);       // extra bytes
    for (const uint8_t extra : { 0x2C, 0x0A, 0x88, 0x00 })
        block[at++] = extra;
    return block;
}

// Describes an MP4A audio stream and asks the decoder stage whether it could take it; nothing is
// decoded. A service that cannot be created counts as no decoder.
bool AnAacDecoderExists()
{
    const auto types = Create<DSTypeConstructorInterface>();
    const auto decoders = Create<DecoderStageInterface>();
    if (!types || !decoders)
        return false;
    // The record only points at this block, so the block must live for as long as the record is
    // read.
    std::array<uint8_t, 22> format = AacProbeFormat();
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorAudio;
    record.subtype = FourCCGuid(FourCC("MP4A"));
    record.bFixedSizeSamples = 0;
    record.bTemporalCompression = 0;
    record.lSampleSize = 0;
    record.formattype = MediaGuids::FormatWaveFormatEx;
    record.cbFormat = static_cast<uint32_t>(format.size());
    record.pbFormat = format.data();
    DSTypeConstructorInterface::TypePtr type;
    types->CopyMediaType(type, &record);
    return type && decoders->CanDecode(type.get()) >= 0;
}

// The forced class from the device's override file: -1 when there is none or its text is not a
// number a class can be.
int32_t ReadForcedClass()
{
    const auto files = Create<FileOpsInterface>();
    if (!files)
        return -1;
    UStringPtr text;
    files->LoadText(text, MakeUString(kForcedClassFile).get(), kCodePageUtf8);
    if (!text)
        return -1;
    // The range is checked before the cast, which would otherwise turn 4294967301 into class 5. A
    // file that holds -1 acts like no file, since -1 stands for "not forced".
    const std::optional<int64_t> value = ParseDecimal(TextOf(text.get()));
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        LogLine(u"TVClass::GetInfo: the device class file does not hold a number; the class stays automatic");
        return -1;
    }
    return static_cast<int32_t>(*value);
}

} // namespace

QuellarTVClass::QuellarTVClass()
    : TVClassInterface(ownRefBlock())
    , HostHealthHolderInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

// The object has more than one InterfaceView base, so the casts choose which one is handed out; a
// query for any interface gets the TVClassInterface one.
InterfaceView* QuellarTVClass::QueryInterface(InterfaceId id)
{
    if (id == TVClassInterface::kId || id == kAnyInterfaceId)
        return static_cast<TVClassInterface*>(this);
    if (id == HostHealthHolderInterface::kId)
        return static_cast<HostHealthHolderInterface*>(this);
    return AnswerClassInfo(id);
}

// Runs under the lock GetInfo holds, which also guards manualSpeed_. A service that cannot be
// created leaves its facts at their defaults instead of failing the whole query.
TVClassInfo QuellarTVClass::Gather()
{
    TVClassInfo info;
    info.forcedClass = ReadForcedClass();
    if (const auto system = Create<SystemInfoInterface>()) {
        UStringPtr model;
        system->GetDeviceName(model);
        // An empty name counts as no name: info.model stays null, and the model comparisons in
        // GetDeviceClass are passed over.
        if (model && model->length() > 0)
            info.model = model;
        info.systemKind = system->GetSystemKind();
        info.cpuMHz = system->GetCpuSpeed();
        info.cpuCount = system->GetProcessorCount();
    }
    info.manualSpeed = manualSpeed_;
    info.multiCore = info.cpuCount > 1;
    info.aac = AnAacDecoderExists();
    if (QuellarServices* services = ProcessServices())
        info.cpuFeatures = services->GetCpuFeatures();
    if (const auto monitor = Create<SingleMonitorInterface>()) {
        Rect display {};
        monitor->GetDisplayRect(&display);
        info.displayWidth = display.right - display.left;
        info.displayHeight = display.bottom - display.top;
    }
    info.platformClass = GetPlatformClass();
    info.handheld = true;
    // The device vendor's hardware H.264 playback library exists only on the phones it came
    // with; no such library can load here, so hardware H.264 playback is always absent.
    info.hwH264 = false;
    // Has to follow the system and feature queries above, as it combines the clock, the processor
    // count and the feature bits.
    info.speed = EffectiveSpeed(info.cpuMHz, info.cpuCount, info.cpuFeatures);

    std::u16string line = u"TVClass::GetInfo: speed: ";
    AppendNumber(line, info.speed);
    line += info.hwH264 ? u", h264: present" : u", h264: absent";
    line += info.aac ? u", aac: present" : u", aac: absent";
    line += u", platformClass: ";
    AppendNumber(line, info.platformClass);
    line += u", model: ";
    line += info.model ? TextOf(info.model.get()) : std::u16string_view(u"unknown");
    line += u", display: ";
    AppendNumber(line, info.displayWidth);
    line += u"x";
    AppendNumber(line, info.displayHeight);
    LogLine(line.c_str());
    return info;
}

// With a null `out` this only makes sure the cache is filled, which is how GetDeviceClass uses it.
ResultCode QuellarTVClass::GetInfo(TVClassInfo* out)
{
    // The model text replaced is released after the lock.
    TVClassInfo previous;
    ObjectLock guard(lock());
    if (!infoValid_) {
        previous = std::move(info_);
        info_ = Gather();
        infoValid_ = true;
    }
    if (out)
        *out = info_;
    return Result::Ok;
}

// The first rule that applies decides: the forced class, the model table, the system kind, then
// the measured facts. A null `given` means this device.
int32_t QuellarTVClass::GetDeviceClass(const TVClassInfo* given)
{
    ObjectLock guard(lock());
    if (!given)
        GetInfo(nullptr);
    // The reference may point into info_, so the lock must be held to the end to keep
    // SetManualSpeed and GetInfo from changing the facts meanwhile.
    const TVClassInfo& info = given ? *given : info_;

    // Returned without a range check: a forced number the lookups below do not know gets profile
    // 0, an empty codec name and grade -1.
    if (info.forcedClass != -1)
        return info.forcedClass;
    const std::u16string_view model = info.model ? TextOf(info.model.get()) : std::u16string_view();
    // The whole model name must match exactly. Gather always reports this platform class, so the
    // test can only fail for facts the caller supplied.
    if (info.model && info.platformClass == kPlatformClass) {
        for (const ModelClass& row : kModelClasses) {
            if (row.model == model)
                return row.deviceClass;
        }
    }
    if (info.systemKind == kPhoneSystemKind) {
        const bool phone = info.model && std::find(kPhoneModels.begin(), kPhoneModels.end(), model) != kPhoneModels.end();
        return phone ? 23 : 13;
    }

    bool wide = false;
    bool fast = false;
    bool veryFast = false;
    // Gather always sets handheld, so the other branch serves only facts handed in by a caller.
    if (info.handheld) {
        // An unknown width is replaced by a 4:3 shape, which is not wide, so that speed alone
        // decides. Comparing 3 * long side with 4 * short side tests for more than 4:3 in either
        // orientation: 800x480 gives 2400 > 1920 and is wide, 640x480 gives 1920 on both sides and
        // is not.
        const int64_t w = info.displayWidth > 0 ? info.displayWidth : 4;
        const int64_t h = info.displayWidth > 0 ? info.displayHeight : 3;
        wide = 3 * std::max(w, h) > 4 * std::min(w, h) || info.speed >= 720;
    } else {
        wide = info.speed >= 1200;
        fast = info.multiCore && info.speed >= 1700 && info.cpuCount > 1;
        veryFast = info.multiCore && info.speed >= 3175 && info.cpuCount > 1;
    }

    bool h264 = info.hwH264;
    if (info.handheld) {
        const int64_t pixels = static_cast<int64_t>(info.displayWidth) * info.displayHeight;
        // On these two platforms the clock must exceed a limit that depends on the picture size.
        // On platform 7, 320x240 (76,800 pixels) needs more than 450 MHz and 800x480 more than
        // 500. Without a known width this rule grants nothing. Other handheld platforms pass at
        // any clock.
        if (info.platformClass == 7 || info.platformClass == 11) {
            const int32_t smallLimit = info.platformClass == 7 ? 450 : 300;
            const int32_t largeLimit = info.platformClass == 7 ? 500 : 400;
            if (info.displayWidth > 0 && info.cpuMHz > (pixels <= 76800 ? smallLimit : largeLimit))
                h264 = true;
        } else {
            h264 = true;
        }
    } else if (info.cpuMHz >= 700) {
        h264 = true;
    }
    // The feature bit is enough by itself, whatever the clock and display rules found.
    if (info.cpuFeatures & kH264Feature)
        h264 = true;

    // Missing H.264 is decided first, then missing AAC. A handheld with both gets 22 from speed
    // 3000 on, whatever its display; below that, 14 when wide and 3 when not.
    int32_t deviceClass = 0;
    if (!h264)
        deviceClass = info.aac ? 5 : 6;
    else if (info.handheld)
        deviceClass = !info.aac ? 4 : info.speed >= 3000 ? 22 : wide ? 14 : 3;
    else if (!info.aac)
        deviceClass = 2;
    else if (!veryFast && !fast && !wide)
        deviceClass = 1;
    else {
        // veryFast is tested first because its limit of 3175 lies above that of fast, so both are
        // then set.
        deviceClass = veryFast ? 21 : fast ? 19 : 22;
        // The manual grade counts only in this branch, so handheld facts are not affected by it.
        // Its three values mirror GetSpeedGrade; others, such as the initial -1, keep the
        // automatic class.
        if (info.manualSpeed == 0)
            deviceClass = 22;
        else if (info.manualSpeed == 1)
            deviceClass = 19;
        else if (info.manualSpeed == 2)
            deviceClass = 21;
    }

    // Classes returned early, by force, model or system kind, leave no such line in the log.
    std::u16string line = u"TVClass::GetDeviceClass: ";
    for (const auto& [set, name] : { std::pair { info.aac, u"aac " }, std::pair { h264, u"h264 " },
             std::pair { veryFast, u"veryFast " }, std::pair { fast, u"fast " }, std::pair { wide, u"wide " } }) {
        if (set)
            line += name;
    }
    line += u"deviceClass: ";
    AppendNumber(line, deviceClass);
    LogLine(line.c_str());
    return deviceClass;
}

// A class of -1 stands for this device's own class. Classes without a case, such as 19, 21 and 22,
// answer 0.
uint32_t QuellarTVClass::GetStreamProfile(int32_t deviceClass)
{
    ObjectLock guard(lock());
    if (deviceClass == -1)
        deviceClass = GetDeviceClass(nullptr);
    switch (deviceClass) {
    case 1:
    case 13:
        return 0x401;
    case 2:
        return 0x1001;
    case 3:
    case 14:
    case 23:
        return 0x402;
    case 4:
        return 0x1002;
    case 5:
        return 0x404;
    case 6:
        return 0x1004;
    case 7:
        return 0x108;
    case 8:
        return 0x208;
    case 9:
        return 0x808;
    case 10:
        return 0x804;
    default:
        return 0;
    }
}

// Classes outside both ranges get an empty text instead of null. Unlike in GetStreamProfile, -1 is
// not replaced by the device's class.
UStringPtr& QuellarTVClass::GetCodecName(UStringPtr& out, int32_t deviceClass)
{
    if (deviceClass >= 1 && deviceClass <= 4)
        out = MakeUString(u"H.264");
    else if (deviceClass >= 5 && deviceClass <= 8)
        out = MakeUString(u"MPEG-4");
    else
        out = MakeUString(u"");
    return out;
}

int32_t QuellarTVClass::GetPlatformClass()
{
    return kPlatformClass;
}

int32_t QuellarTVClass::GetSpeedGrade(int32_t deviceClass)
{
    switch (deviceClass) {
    case 22:
        return 0;
    case 19:
        return 1;
    case 21:
        return 2;
    default:
        return -1;
    }
}

// The grade is copied into the cached facts, so the cache must be dropped for it to show. It is
// stored unchecked.
ResultCode QuellarTVClass::SetManualSpeed(int32_t grade)
{
    ObjectLock guard(lock());
    manualSpeed_ = grade;
    infoValid_ = false;
    return Result::Ok;
}

ResultCode QuellarTVClass::SetToken(InterfaceView* token)
{
    // Declared outside the inner block so that the old token is released after the lock: its
    // release may run other code.
    QuellarPtr<> previous;
    {
        ObjectLock guard(lock());
        previous = std::move(token_);
        token_ = QuellarPtr<>(token);
    }
    return Result::Ok;
}

QuellarPtr<>& QuellarTVClass::GetToken(QuellarPtr<>& out)
{
    // Cleared first, so that the caller's old object is not released under the lock.
    out = nullptr;
    ObjectLock guard(lock());
    out = token_;
    return out;
}

} // namespace quellar
