#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "services/PictureCodecInterfaces.h"
#include "ui/interfaces/ThumbGeneratorInterface.h"

#include <cstdint>

namespace quellar {

class QuellarSmartArray;
class XMLTagInterface;

// The facts the device class is derived from. Copied whole; the model text is shared.
struct TVClassInfo {
    int32_t cpuMHz = 0;
    int32_t cpuCount = 0;
    uint32_t cpuFeatures = 0;
    bool aac = false;
    bool hwH264 = false;
    // Selects the handheld rules; gathering always sets it.
    bool handheld = false;
    bool multiCore = false;
    // 0 when the display cannot be asked.
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
    // cpuMHz scaled by the processor count and features.
    int32_t speed = 0;
    // -1 automatic, 0 slow, 1 medium, 2 fast.
    int32_t manualSpeed = -1;
    int32_t systemKind = 0;
    // Null when the system names no model.
    UStringPtr model;
    int32_t platformClass = 0;
    // -1 when no class is forced.
    int32_t forcedClass = -1;
};

// Interface 560: the device class the TV service chooses stream formats by. A shared instance
// that gathers the device facts once and keeps them.
class TVClassInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 560;

    // Gathers the facts when they are stale and copies them to `out` when given. 0.
    virtual ResultCode GetInfo(TVClassInfo* out) = 0;                                         // 2
    // The class of `info`, or of this device for null.
    virtual int32_t GetDeviceClass(const TVClassInfo* info) = 0;                              // 3
    // The profile bits of a class; -1 stands for this device's class.
    virtual uint32_t GetStreamProfile(int32_t deviceClass) = 0;                              // 4
    // "H.264", "MPEG-4" or the empty text.
    virtual UStringPtr& GetCodecName(UStringPtr& out, int32_t deviceClass) = 0;               // 5
    virtual int32_t GetPlatformClass() = 0;                                                   // 6
    // 0 slow, 1 medium, 2 fast, -1 for a class without a grade.
    virtual int32_t GetSpeedGrade(int32_t deviceClass) = 0;                                   // 7
    // Makes the facts stale, so that the next query gathers them again.
    virtual ResultCode SetManualSpeed(int32_t grade) = 0;                                     // 8
    // The object attached to the service requests; replaces the previous one.
    virtual ResultCode SetToken(InterfaceView* token) = 0;                                    // 9
    virtual QuellarPtr<>& GetToken(QuellarPtr<>& out) = 0;                                    // 10

protected:
    using InterfaceView::InterfaceView;
    ~TVClassInterface() = default;
};

// Interface 558: one guide day, from 05:00 local time to 05:00 of the next day. Entries are
// collected until Pack and read by index afterwards.
class TVProgramDayInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 558;

    // Milliseconds since 1970 of the programme that opened the day; 0 for a day made by hand.
    virtual int64_t GetFirstStart() = 0;                                                      // 2
    // The first start less five hours: its local date is the day's date.
    virtual int64_t GetDayBase() = 0;                                                         // 3
    // Packed entries; 0 before Pack.
    virtual int32_t GetCount() = 0;                                                           // 4
    // Copies the fields of entry `index` (below GetCount) to the outs that are given.
    virtual ResultCode GetEntry(int32_t index, int64_t* start, int64_t* finish, UStringPtr* title) = 0; // 5
    // Ignored once packed; a null title is stored empty.
    virtual ResultCode AddEntry(int64_t start, int64_t finish, QuellarUString* title) = 0;   // 6
    virtual ResultCode Pack() = 0;                                                            // 7

protected:
    using InterfaceView::InterfaceView;
    ~TVProgramDayInterface() = default;
};

// Interface 557: one channel's guide, its days in order.
class TVProgramInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 557;

    virtual ResultCode AddDay(TVProgramDayInterface* day) = 0;                                // 2
    // Rebuilds the days from the "tvprogram" children of `guide`. 0, or -1 for a null element.
    virtual ResultCode ParseXML(XMLTagInterface* guide) = 0;                                  // 3
    // The day list itself, not a copy.
    virtual QuellarPtr<QuellarSmartArray>& GetDays(QuellarPtr<QuellarSmartArray>& out) = 0;   // 4

protected:
    using InterfaceView::InterfaceView;
    ~TVProgramInterface() = default;
};

} // namespace quellar
