/*
 * Gathers device and application facts into report texts and XML documents, reads such reports
 * back to classify a platform, and estimates battery use. TextToBuffer and SaveDocument both end
 * in a data buffer, the form in which HandleRequest answers. The rate and battery fields carry
 * readings from one call to the next, so two callers whose calls overlap would disturb each
 * other's figures.
 */
#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "services/log/SystemReportsInterface.h"
#include "services/platform/SystemInfoInterfaces.h"

namespace quellar {

// Forward declarations are enough because the private helpers only name these types in their
// signatures; users of this header are spared both definitions.
class QuellarUStringBuilder;
class XMLTagInterface;

// The device and application report texts, their diagnostic documents, report parsing and the
// battery estimate. A shared instance; only the meters are created under the lock, the rate and
// battery fields belong to callers that serialise those operations.
class QuellarSystemInfoUtils final
    : public LockableObjectBase
    , public SystemReportsInterface
    , public ClassInfoView<"QuellarSystemInfoUtils", SystemInfoUtilsInterface::kId, 1> {
public:
    QuellarSystemInfoUtils();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<DataBufferInterface>& HandleRequest(QuellarPtr<DataBufferInterface>& out,
        StatusRequest* request) override;
    QuellarPtr<QuellarSmartArray>& GetRequestPaths(QuellarPtr<QuellarSmartArray>& out) override;
    UStringPtr& GetSystemText(UStringPtr& out, int32_t multiLine) override;
    UStringPtr& GetSystemDynamicText(UStringPtr& out) override;
    UStringPtr& GetApplicationText(UStringPtr& out, int32_t multiLine) override;
    UStringPtr& GetApplicationDynamicText(UStringPtr& out) override;
    QuellarPtr<BankInterface>& ParseReport(QuellarPtr<BankInterface>& out, QuellarUString* text) override;
    int32_t PlatformFromReport(QuellarUString* text) override;
    int32_t PlatformFromName(QuellarUString* text) override;
    int32_t PlatformFromDeviceId(QuellarUString* text) override;
    UStringPtr& GetPlatformName(UStringPtr& out, int32_t code) override;
    void EstimateBattery(int32_t* speed, int32_t* percent, uint8_t* low, uint8_t* tooShort, int32_t* secondsLeft,
        int64_t requiredSeconds) override;

    // kHz as "390MHz", below 10 MHz with a tenth: "4.8MHz".
    static UStringPtr FrequencyText(int64_t kiloHertz);
    // "2.8Mb/sec", "1.9Kb/sec", "1024byte/sec".
    static UStringPtr ByteRateText(int64_t bytesPerSecond);

private:
    // Belongs before any use of memoryMeter_ or applicationCpuMeter_, which unlike dateTime_ and
    // systemInfo_ are not const and can be filled after construction.
    void EnsureMeters();
    void AppendMemoryManagerLines(QuellarUStringBuilder& builder);
    QuellarPtr<DataBufferInterface> TextToBuffer(const QuellarUString* text);
    QuellarPtr<DataBufferInterface> SaveDocument(XMLTagInterface* root);
    QuellarPtr<XMLTagInterface> SystemDocument();
    QuellarPtr<XMLTagInterface> ApplicationDocument();

    // Both pointers are const, so they are set once in the constructor and can be read afterwards
    // without the lock.
    const QuellarPtr<SystemDateTimeInterface> dateTime_;
    const QuellarPtr<SystemInfoInterface> systemInfo_;
    // No real count is INT64_MIN, so this start value stays distinct from a genuine reading of 0.
    int64_t previousFlow_ = INT64_MIN;
    int64_t previousRequests_ = INT64_MIN;
    Stopwatch rateWatch_;
    QuellarPtr<SysMemMeterInterface> memoryMeter_;
    QuellarPtr<CpuMeterInterface> applicationCpuMeter_;
    WallClockMs startTime_ = 0;
    UStringPtr startText_;
    // Lies far before clock zero, so a span measured from it is long from the start: at tick 5 it
    // is 5 + 36'000'000'000 ticks, not 5.
    Ticks dropStart_ = -36'000'000'000;
    int32_t lastPercent_ = 0;
    Ticks lastCheck_ = -36'000'000'000;
};

} // namespace quellar
