#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "platform/linux/system/HostReadings.h"
#include "services/platform/SystemInfoInterfaces.h"

#include <atomic>
#include <mutex>
#include <span>
#include <string>

namespace quellar {

// Facts about this host for the reports and the device query. A singleton made at Initialize.
//
// Privacy: the device id is random and kept in the registry store, never derived from the
// machine-id; the device name is never the host name; no hardware identifier is handed out.
class SystemInfo final
    : public ObjectBase
    , public SystemInfoInterface
    , public ClassInfoView<"SystemInfo", SystemInfoInterface::kId> {
public:
    static constexpr uint32_t kDefaultColour = 0xFF2993CC;

    SystemInfo();
    // Reads /proc and /sys under `root` instead of the host's.
    explicit SystemInfo(host::HostRoot root);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Read on the first call: /proc/cpuinfo is slow to produce and most runs never ask.
    int32_t GetCpuSpeed() override;
    // 1 on every host, as on the device, so figures compare.
    int32_t GetProcessorCount() override { return 1; }
    int32_t Reserved4() override { return 0; }
    int32_t GetPowerStatus(int32_t* secondsLeft, uint8_t* externalPower, int32_t* percent) override;
    // No power requirement to hold on this host: the state is only remembered.
    ResultCode KeepBacklightOn(int32_t on, int32_t withPowerRequirement) override;
    ResultCode GetSystemColour(uint32_t* colour) override;
    ResultCode ResetSystemColour() override;
    int32_t Reserved9() override { return 1; }
    int32_t GetSystemKind() override { return 1; }
    int32_t GetOsPlatform() override { return 0; }
    int32_t GetOsVersionClass() override { return 0; }
    // The kernel's name ("Linux").
    QuellarPtr<QuellarUString>& GetPlatformType(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetOsName(QuellarPtr<QuellarUString>& out) override;
    // "PPC-" and 16 hexadecimal digits of random bytes made once and kept in the registry store,
    // then "-0000"; null when no random bytes could be had.
    QuellarPtr<QuellarUString>& GetDeviceId(QuellarPtr<QuellarUString>& out) override;
    int64_t Reserved16() override { return 0; }
    // The registry's DeviceName.string, else the firmware's product name, else empty.
    QuellarPtr<QuellarUString>& GetDeviceName(QuellarPtr<QuellarUString>& out) override;
    // From LC_ALL, else LANG.
    QuellarPtr<QuellarUString>& GetLocaleName(QuellarPtr<QuellarUString>& out) override;
    int32_t GetNetworkState() override { return -1; }

    // A measured clock moved to the nearest clock value devices use (399 -> 400, 532 -> 533).
    static int32_t SnapClockMhz(int32_t mhz);
    // "PPC-", the platform bytes and "-", the preset bytes, each byte as two upper-case digits.
    static std::u16string DeviceIdText(std::span<const uint8_t> platform, std::span<const uint8_t> preset);
    // "ru_RU.UTF-8" -> "ru-RU"; empty for no locale, "C", "POSIX" or a name of other characters.
    static std::u16string LocaleNameOf(const char* lcAll, const char* lang);

private:
    UStringPtr LoadOrMakeDeviceId();

    static constexpr int32_t kClockUnread = -1;

    const host::HostRoot root_;
    // kClockUnread until the first GetCpuSpeed; two first callers read the same figure.
    std::atomic<int32_t> cpuMhz_{kClockUnread};
    const std::u16string platformType_;
    // 0 while not cached.
    std::atomic<uint32_t> colour_{0};
    std::atomic<bool> backlightOn_{false};
    std::once_flag deviceIdOnce_;
    UStringPtr deviceId_;
};

} // namespace quellar
