/*
 * Answers device queries from one shared DeviceFacts record. A test writes its values through
 * Facts(), the code under test then asks the fake system information, display or decoder manager,
 * and each answer is read from the record at the moment of the call. Two of the fakes also write
 * to it: backlight requests are counted and decoder probes are stored, so the test can check them
 * afterwards. The record outlives the fake objects, so a test that needs other values or empty
 * lists has to set them itself.
 */
#pragma once

// Stand-ins for the device facts the device class gathers: the system information, the display
// and the decoder manager that answers the AAC probe.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "media/decode/DecoderInterfaces.h"
#include "services/platform/DisplayInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"

#include <string>
#include <vector>

namespace quellar::testing {

// What the fakes report; a test sets them before the first query.
struct DeviceFacts {
    int32_t cpuMHz = 624;
    int32_t processors = 1;
    int32_t systemKind = 1;
    std::u16string model = u"X";
    std::u16string platformType = u"Linux";
    std::u16string deviceId = u"PPC-0102";
    int32_t networkState = -1;
    Rect display { 0, 0, 480, 640 };
    // The display's density; 0 when it cannot tell.
    int32_t dpi = 240;
    // The decoder manager's answer to CanDecode.
    ResultCode decodeAnswer = -1;
    // What the decoder manager was asked: the probe's record and its format block.
    std::vector<MediaTypeRecord> probed;
    // Holds one entry for each entry of probed, at the same index. The bytes are copied out, so a
    // test can compare them without following the record's pbFormat pointer.
    std::vector<std::vector<uint8_t>> probedFormats;
    // The battery: negative charge when the system gives no figures.
    int32_t batteryPercent = -1;
    // Handed out only while batteryPercent is zero or more.
    int32_t batterySecondsLeft = -1;
    // How often the display was asked to stay lit.
    int keepLitRequests = 0;
};

inline DeviceFacts& Facts()
{
    // Built on the first call and kept until the process ends. The function is inline, so all
    // source files that include it share this one record. Access to the fields takes no lock.
    static DeviceFacts facts;
    return facts;
}

class FakeSystemInfo final
    : public ObjectBase
    , public SystemInfoInterface
    , public ClassInfoView<"SystemInfo", SystemInfoInterface::kId> {
public:
    // Both interface bases are given the same ownRefBlock(). ObjectBase is the first base and so
    // is already constructed when that call is made; keep it first.
    FakeSystemInfo()
        : SystemInfoInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast decides which base's view is handed out, here for the interface's own id and
        // for the any id alike. Other ids are left to the class information base.
        if (id == SystemInfoInterface::kId || id == kAnyInterfaceId)
            return static_cast<SystemInfoInterface*>(this);
        return AnswerClassInfo(id);
    }

    int32_t GetCpuSpeed() override { return Facts().cpuMHz; }
    int32_t GetProcessorCount() override { return Facts().processors; }
    int32_t Reserved4() override { return 0; }
    int32_t GetPowerStatus(int32_t* secondsLeft, uint8_t* externalPower, int32_t* percent) override
    {
        // A negative charge means no figures: the call returns -1 and leaves the three outputs as
        // the caller had them. A charge of 0 is still a figure and is reported with result 0.
        if (Facts().batteryPercent < 0)
            return -1;
        *secondsLeft = Facts().batterySecondsLeft;
        *externalPower = 0;
        *percent = Facts().batteryPercent;
        return 0;
    }
    ResultCode KeepBacklightOn(int32_t on, int32_t) override
    {
        // The comparison adds 1 or 0: a call with on = 1 raises the count by one, a call with on =
        // 0 leaves it. The count rises although the caller is told NotImplemented.
        Facts().keepLitRequests += on != 0;
        return Result::NotImplemented;
    }
    ResultCode GetSystemColour(uint32_t*) override { return Result::NotImplemented; }
    ResultCode ResetSystemColour() override { return Result::NotImplemented; }
    int32_t Reserved9() override { return 1; }
    int32_t GetSystemKind() override { return Facts().systemKind; }
    int32_t GetOsPlatform() override { return 0; }
    int32_t GetOsVersionClass() override { return 0; }
    QuellarPtr<QuellarUString>& GetPlatformType(QuellarPtr<QuellarUString>& out) override
    {
        // Fills the caller's pointer and returns that same pointer by reference. The string is
        // made from the fact on each call, so a change to the record shows in the next query.
        return out = MakeUString(Facts().platformType);
    }
    // The result is a null pointer, not an empty string, so this exercises the caller's path for a
    // missing name.
    QuellarPtr<QuellarUString>& GetOsName(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    QuellarPtr<QuellarUString>& GetDeviceId(QuellarPtr<QuellarUString>& out) override
    {
        return out = MakeUString(Facts().deviceId);
    }
    int64_t Reserved16() override { return 0; }
    QuellarPtr<QuellarUString>& GetDeviceName(QuellarPtr<QuellarUString>& out) override
    {
        return out = MakeUString(Facts().model);
    }
    QuellarPtr<QuellarUString>& GetLocaleName(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    int32_t GetNetworkState() override { return Facts().networkState; }
};

// A display whose rectangle and density come from the shared facts on each query, while its
// orientation stays 0. The argument of GetDpi is ignored.
class FakeMonitor final
    : public ObjectBase
    , public SingleMonitorInterface
    , public ClassInfoView<"QuellarSingleMonitor", SingleMonitorInterface::kId, 2> {
public:
    FakeMonitor()
        : SingleMonitorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SingleMonitorInterface::kId || id == kAnyInterfaceId)
            return static_cast<SingleMonitorInterface*>(this);
        return AnswerClassInfo(id);
    }

    // Copies the rectangle into the caller's storage and returns the same pointer, so out must not
    // be null.
    Rect* GetDisplayRect(Rect* out) override
    {
        *out = Facts().display;
        return out;
    }
    int32_t Reserved3() override { return 0; }
    int32_t GetOrientation() override { return 0; }
    int32_t GetDpi(int32_t) override { return Facts().dpi; }
};

// A decoder manager that records the types it is asked about and gives the set answer.
class FakeDecoderManager final
    : public ObjectBase
    , public DecoderStageInterface
    , public ClassInfoView<"MediaDecoderManager", DecoderStageInterface::kId> {
public:
    FakeDecoderManager()
        : DecoderStageInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DecoderStageInterface::kId || id == kAnyInterfaceId)
            return static_cast<DecoderStageInterface*>(this);
        return AnswerClassInfo(id);
    }

    // The stage methods other than CanDecode do no work and record nothing. Those with a result
    // code refuse, and the two getters below clear the caller's pointer.
    ResultCode SetInputType(MediaFormatInterface*) override { return Result::NotImplemented; }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return Result::NotImplemented; }
    ResultCode Flush() override { return Result::NotImplemented; }
    ResultCode Disconnect() override { return Result::NotImplemented; }
    ResultCode BuildDecoder(MediaOutputConnectInterface*) override { return Result::NotImplemented; }
    ResultCode SetSync(DecoderSyncInterface*) override { return Result::NotImplemented; }
    ResultCode GetThroughput(int32_t*, int32_t*) override { return Result::NotImplemented; }
    QuellarPtr<MediaDecoderInterface>& GetDecoder(QuellarPtr<MediaDecoderInterface>& out) override { return out = nullptr; }
    QuellarPtr<MediaFormatInterface>& GetInputType(QuellarPtr<MediaFormatInterface>& out) override { return out = nullptr; }
    ResultCode SetFallbackHandler(DecoderFallbackHandler*) override { return Result::NotImplemented; }
    ResultCode AttachTap(XMuxerInterface*, int32_t) override { return Result::NotImplemented; }
    ResultCode DetachTap() override { return Result::NotImplemented; }
    // Turns the offered format into a media type, stores what it finds, and then gives the set
    // answer whatever the format was. A null format, or one that yields no media type, gets the
    // same answer but leaves no entry, so the size of probed can be smaller than the number of
    // calls.
    ResultCode CanDecode(MediaFormatInterface* type) override
    {
        QuellarPtr<MediaTypeInterface> media;
        if (type)
            type->ToMediaType(media);
        if (media) {
            // The reference reads the record through media, which stays in scope until both copies
            // below are made.
            const MediaTypeRecord& record = *media->GetRecord();
            Facts().probed.push_back(record);
            // Copies cbFormat bytes starting at pbFormat: a block of 2 bytes gives a vector of 2,
            // and a cbFormat of 0 gives an empty vector. That entry is still added, which keeps
            // the two lists in step.
            Facts().probedFormats.emplace_back(record.pbFormat, record.pbFormat + record.cbFormat);
        }
        return Facts().decodeAnswer;
    }
};

} // namespace quellar::testing
