/*
 * Answers questions about the host: processor clock, power, colour, kernel name, device id and
 * name, and locale. Readings from the system go through root_, while the device id and the chosen
 * device name are stored values read through the file system interface under registry URLs. The
 * clock, the colour and the device id are kept after the first request; power, device name and
 * locale are looked up on each call. The cached numbers are independent atomics, and the device id
 * is guarded by a once flag.
 */
#include "platform/linux/system/SystemInfo.h"

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/StringFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/random.h>
#include <sys/utsname.h>
#include <vector>

namespace quellar {

namespace {

constexpr const char16_t* kProgramKey = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV";
constexpr const char16_t* kDeviceIdValue = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\DeviceId.bin";
constexpr const char16_t* kDeviceNameValue =
    u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\DeviceName.string";
constexpr size_t kDeviceIdBytes = 8;
constexpr uint8_t kPresetBytes[] = { 0x00, 0x00 };
// In bytes, so a stored name holds at most 512 UTF-16 units.
constexpr size_t kLongestDeviceNameBytes = 1024;
constexpr size_t kLongestLocaleName = 64;
constexpr uint32_t kCodePageUtf8 = 65001;

// Callers pass the temporary's raw pointer straight into a call; it lives until that full
// expression ends.
UStringPtr Literal(const char16_t* text)
{
    UStringPtr out;
    UString::FromLiteral(out, text);
    return out;
}

UStringPtr& Assign(UStringPtr& out, std::u16string_view text)
{
    return UString::Create(out, text.data(), static_cast<int32_t>(text.size()));
}

// Widens the name byte by byte, which suits ASCII. It is empty when uname fails.
std::u16string KernelName()
{
    utsname names {};
    if (uname(&names) != 0)
        return {};
    const std::string_view name(names.sysname);
    return std::u16string(name.begin(), name.end());
}

// Up to `limit` + 1 bytes of a stored value, so a caller can tell one that is too long; nullopt
// when there is none.
std::optional<std::vector<uint8_t>> ReadValue(FileSystemInterface& files, const char16_t* url, size_t limit)
{
    QuellarPtr<ReadStreamInterface> stream;
    if (!files.Open(stream, Literal(url).get(), 0))
        return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[256];
    int32_t count = 0;
    // Whole chunks are appended, so the loop can overshoot the limit, and the cut below trims the
    // result. With a limit of 8 and a 300-byte value, the first chunk may bring 256 bytes and 9
    // are kept, enough for the caller to see that it is too long. A read error ends the loop like
    // the end of the data.
    while (bytes.size() <= limit && stream->Read(chunk, sizeof chunk, &count) == 0 && count > 0
        && static_cast<size_t>(count) <= sizeof chunk) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    if (bytes.size() > limit + 1)
        bytes.resize(limit + 1);
    return bytes;
}

bool StoreValue(FileSystemInterface& files, const char16_t* url, std::span<const uint8_t> bytes)
{
    const auto manage = QueryAs<FileManagementInterface>(&files);
    const auto create = QueryAs<FileCreateInterface>(&files);
    // The program's key is created before the value, which lives beneath it.
    if (!manage || !create || manage->CreateDirectory(Literal(kProgramKey).get()) != 0)
        return false;
    QuellarPtr<WriteStreamInterface> writer;
    create->Create(writer, Literal(url).get(), 3);
    const auto flush = QueryAs<FlushInterface>(writer);
    // Success needs both the write and the flush to answer 0, so data that was only accepted does
    // not count as stored.
    return writer && flush && writer->Write(bytes.data(), static_cast<int32_t>(bytes.size())) == 0
        && flush->Flush() == 0;
}

bool RandomBytes(std::span<uint8_t> bytes)
{
    size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from what is already filled. A result of 0 counts as failure, as it would
        // otherwise loop forever.
        const ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        filled += static_cast<size_t>(count);
    }
    return true;
}

} // namespace

SystemInfo::SystemInfo()
    : SystemInfo(host::HostRoot())
{
}

SystemInfo::SystemInfo(host::HostRoot root)
    : SystemInfoInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , root_(std::move(root))
    , platformType_(KernelName())
{
}

InterfaceView* SystemInfo::QueryInterface(InterfaceId id)
{
    if (id == SystemInfoInterface::kId || id == kAnyInterfaceId)
        return static_cast<SystemInfoInterface*>(this);
    return AnswerClassInfo(id);
}

int32_t SystemInfo::GetCpuSpeed()
{
    int32_t mhz = cpuMhz_.load(std::memory_order_relaxed);
    if (mhz == kClockUnread) {
        // The snapped figure is what gets cached, so later calls return it without reading or
        // snapping again.
        mhz = SnapClockMhz(host::ReadClockMhz(root_));
        cpuMhz_.store(mhz, std::memory_order_relaxed);
    }
    return mhz;
}

int32_t SystemInfo::SnapClockMhz(int32_t mhz)
{
    // The rules move a clock by at most 1 MHz, and the first match wins. 206 is a value of its own
    // beside the multiples of 104: 207 leaves 103 and would become 208 under the next rule, so it
    // has to be caught here and becomes 206.
    if (mhz % 104 == 1 || mhz == 207)
        return mhz - 1;
    if (mhz % 104 == 103 || mhz == 205)
        return mhz + 1;
    // Next come the multiples of ten: 401 becomes 400 and 799 becomes 800.
    if (mhz % 10 == 1)
        return mhz - 1;
    if (mhz % 10 == 9)
        return mhz + 1;
    // Last come the thirds of a hundred, 33 and 66: 532 leaves 32 and becomes 533, 667 leaves 67 %
    // 33 = 1 and becomes 666.
    const int32_t hundreds = mhz % 100;
    if (hundreds % 33 == 1)
        return mhz - 1;
    if (hundreds % 33 == 32)
        return mhz + 1;
    return mhz;
}

std::u16string SystemInfo::DeviceIdText(std::span<const uint8_t> platform, std::span<const uint8_t> preset)
{
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"PPC-";
    const auto append = [&](std::span<const uint8_t> bytes) {
        for (const uint8_t byte : bytes) {
            // High half first, so the byte 0x4F is written "4F".
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
    };
    append(platform);
    text += u'-';
    append(preset);
    return text;
}

std::u16string SystemInfo::LocaleNameOf(const char* lcAll, const char* lang)
{
    // An empty LC_ALL counts as unset and lets LANG decide.
    const char* chosen = lcAll && *lcAll ? lcAll : lang;
    if (!chosen)
        return {};
    std::string_view name(chosen);
    // Cuts off the encoding and the modifier before the checks, so "C.UTF-8" is also recognised as
    // "C" and gives no locale.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX" || name.size() > kLongestLocaleName)
        return {};
    std::u16string out;
    for (const char c : name) {
        // Plain ASCII ranges keep the test independent of the C library's current locale.
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '_' || c == '-')
            out += u'-';
        else if (letterOrDigit)
            out += static_cast<char16_t>(c);
        else
            return {};
    }
    return out;
}

int32_t SystemInfo::GetPowerStatus(int32_t* secondsLeft, uint8_t* externalPower, int32_t* percent)
{
    // One reading fills all the results, so they belong together. Each pointer may be null, and
    // the percentage is also the return value.
    const host::PowerReading reading = host::ReadPowerStatus(root_);
    if (secondsLeft)
        *secondsLeft = reading.secondsLeft;
    if (externalPower)
        *externalPower = reading.externalPower;
    if (percent)
        *percent = reading.percent;
    return reading.percent;
}

ResultCode SystemInfo::KeepBacklightOn(int32_t on, int32_t)
{
    backlightOn_.store(on != 0, std::memory_order_relaxed);
    return Result::Ok;
}

ResultCode SystemInfo::GetSystemColour(uint32_t* colour)
{
    if (!colour)
        return Result::InvalidArgument;
    uint32_t cached = colour_.load(std::memory_order_relaxed);
    if (cached == 0) {
        // No desktop colour scheme to ask on this host.
        cached = kDefaultColour;
        colour_.store(cached, std::memory_order_relaxed);
    }
    *colour = cached;
    return Result::Ok;
}

ResultCode SystemInfo::ResetSystemColour()
{
    // 0 marks the cache as empty, so the next GetSystemColour fills it again.
    colour_.store(0, std::memory_order_relaxed);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& SystemInfo::GetPlatformType(QuellarPtr<QuellarUString>& out)
{
    return Assign(out, platformType_);
}

QuellarPtr<QuellarUString>& SystemInfo::GetOsName(QuellarPtr<QuellarUString>& out)
{
    // The answer is a null string and not an empty one, so callers have to allow for null.
    out = nullptr;
    return out;
}

UStringPtr SystemInfo::LoadOrMakeDeviceId()
{
    const auto files = Create<FileSystemInterface>();
    if (!files)
        return nullptr;
    uint8_t bytes[kDeviceIdBytes] = {};
    const std::optional<std::vector<uint8_t>> stored = ReadValue(*files, kDeviceIdValue, kDeviceIdBytes);
    // Only a value of exactly 8 bytes is accepted. ReadValue returns up to 9, which lets a longer
    // one be told apart from a fitting one.
    if (stored && stored->size() == kDeviceIdBytes) {
        std::copy(stored->begin(), stored->end(), bytes);
    } else {
        // A missing value is normal on a first run and is not logged; only one of the wrong length
        // is.
        if (stored)
            LogLine(u"SystemInfo: the stored device id is not 8 bytes long; a new one replaces it");
        // Without random bytes there is no id at all, as the zeroed buffer would give the same id
        // on every machine.
        if (!RandomBytes(bytes))
            return nullptr;
        // Unstored, the id still holds for this run; the next one makes another.
        if (!StoreValue(*files, kDeviceIdValue, bytes))
            LogLine(u"SystemInfo: the device id could not be stored in the registry");
    }
    UStringPtr out;
    Assign(out, DeviceIdText(bytes, kPresetBytes));
    return out;
}

QuellarPtr<QuellarUString>& SystemInfo::GetDeviceId(QuellarPtr<QuellarUString>& out)
{
    // One id per run: a failure is not retried, and two first callers cannot make two ids.
    std::call_once(deviceIdOnce_, [this] { deviceId_ = LoadOrMakeDeviceId(); });
    // Nothing writes deviceId_ after call_once returns, so it is read here without a lock.
    out = deviceId_;
    return out;
}

QuellarPtr<QuellarUString>& SystemInfo::GetDeviceName(QuellarPtr<QuellarUString>& out)
{
    if (const auto files = Create<FileSystemInterface>()) {
        const std::optional<std::vector<uint8_t>> stored = ReadValue(*files, kDeviceNameValue, kLongestDeviceNameBytes);
        std::u16string name;
        // Two bytes make one UTF-16 unit, low byte first: 41 00 is "A". A zero unit ends the name
        // and a lone last byte is ignored.
        for (size_t i = 0; stored && i + 1 < std::min(stored->size(), kLongestDeviceNameBytes); i += 2) {
            const auto unit = static_cast<char16_t>((*stored)[i] | (*stored)[i + 1] << 8);
            if (unit == 0)
                break;
            name += unit;
        }
        // A missing or empty stored name falls through to the product name.
        if (!name.empty())
            return Assign(out, name);
    }
    const std::string product = host::ReadProductName(root_);
    if (product.empty())
        return UString::Empty(out);
    return UString::FromMultiByte(out, product.data(), kCodePageUtf8, static_cast<int32_t>(product.size()));
}

QuellarPtr<QuellarUString>& SystemInfo::GetLocaleName(QuellarPtr<QuellarUString>& out)
{
    // The environment is read on each call, so it must not be changed by another thread meanwhile.
    return Assign(out, LocaleNameOf(std::getenv("LC_ALL"), std::getenv("LANG")));
}

} // namespace quellar
