#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 43: facts about the operating system, the device, power and colours. One of the
// singletons made at Initialize; the platform layer supplies the class.
class SystemInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 43;

    // Processor clock in MHz, measured once; 0 when unknown.
    virtual int32_t GetCpuSpeed() = 0;
    virtual int32_t GetProcessorCount() = 0;
    // Unused query: 0.
    virtual int32_t Reserved4() = 0;
    // Any out may be null; without an answer the outs are -1, 1, -1. Returns the percent.
    virtual int32_t GetPowerStatus(int32_t* secondsLeft, uint8_t* externalPower, int32_t* percent) = 0;
    virtual ResultCode KeepBacklightOn(int32_t on, int32_t withPowerRequirement) = 0;
    // ARGB, cached until ResetSystemColour.
    virtual ResultCode GetSystemColour(uint32_t* colour) = 0;
    virtual ResultCode ResetSystemColour() = 0;
    // Unused query: 1.
    virtual int32_t Reserved9() = 0;
    virtual int32_t GetSystemKind() = 0;
    virtual int32_t GetOsPlatform() = 0;
    virtual int32_t GetOsVersionClass() = 0;
    virtual QuellarPtr<QuellarUString>& GetPlatformType(QuellarPtr<QuellarUString>& out) = 0;
    // Null for a version this layer does not name.
    virtual QuellarPtr<QuellarUString>& GetOsName(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetDeviceId(QuellarPtr<QuellarUString>& out) = 0;
    // Stays 0: no hardware identifiers leave the device.
    virtual int64_t Reserved16() = 0;
    virtual QuellarPtr<QuellarUString>& GetDeviceName(QuellarPtr<QuellarUString>& out) = 0;
    // "ru-RU" form; empty when unknown.
    virtual QuellarPtr<QuellarUString>& GetLocaleName(QuellarPtr<QuellarUString>& out) = 0;
    // -1: this layer does not tell the network state.
    virtual int32_t GetNetworkState() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SystemInfoInterface() = default;
};

// Interface 79: one processor-load sample.
class CpuLoadInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 79;

    virtual int32_t GetPercent() = 0;
    // Two decimals: 1205 hundredths give "12.05".
    virtual QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) = 0;
    // MHz x 1024 scaled by the load.
    virtual int32_t GetUsedClock() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CpuLoadInterface() = default;
};

// Interface 66: processor time used by the program's own threads.
class CpuMeterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 66;

    virtual QuellarPtr<CpuLoadInterface>& GetLoad(QuellarPtr<CpuLoadInterface>& out) = 0;
    // No average is kept: always null.
    virtual QuellarPtr<CpuLoadInterface>& GetAverageLoad(QuellarPtr<CpuLoadInterface>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CpuMeterInterface() = default;
};

// Interface 81: one memory-status sample; byte figures are 32-bit values widened.
class MemoryStatusInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 81;

    virtual int32_t GetMemoryLoad() = 0;
    virtual int64_t GetAvailablePhysical() = 0;
    virtual int64_t GetTotalPhysical() = 0;
    virtual int64_t GetAvailablePageFile() = 0;
    virtual int64_t GetTotalPageFile() = 0;
    virtual int64_t GetAvailableVirtual() = 0;
    virtual int64_t GetTotalVirtual() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MemoryStatusInterface() = default;
};

// Interface 74: the system's memory status.
class SysMemMeterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 74;

    virtual QuellarPtr<MemoryStatusInterface>& GetStatus(QuellarPtr<MemoryStatusInterface>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SysMemMeterInterface() = default;
};

// Interface 28: frees memory for the program.
class MemoryCleanerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 28;

    virtual ResultCode Clean(int32_t targetFreeBytes) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MemoryCleanerInterface() = default;
};

} // namespace quellar
