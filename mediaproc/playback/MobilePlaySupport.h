#pragma once

// What the playback controller's source files share: small text and list helpers and the
// controller's fixed numbers.

#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/Ticks.h"
#include "kernel/log/KernelLog.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/ReleaseLater.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/source/SeekAction.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "os/Primitives.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace quellar::mobile_play {

constexpr int32_t kWorkerPriority = 3;
constexpr int32_t kPassPauseMs = 100;
// While buffering, a pass comes this often: the buffers fill between passes, and each pause
// counted to a waiting user's wait for the first picture.
constexpr int32_t kBufferingPassPauseMs = 10;
constexpr int32_t kLongestCheckMs = 1000;
constexpr int32_t kShortestCheckMs = 100;
constexpr int32_t kVideoStartPolls = 100;
constexpr int32_t kVideoStartPollMs = 10;
// The source URL manager's answer to SetState(5) when its sources cannot start.
constexpr ResultCode kCannotStart = -31;
// The routing result with which an OSD control asks for the playback to be flushed.
constexpr int32_t kFlushRequest = 0x7FFFFC18;
constexpr int32_t kInputPress = 3;
constexpr int32_t kInputMove = 1;
constexpr int32_t kRouterPressFlag = 0x100;
constexpr int32_t kMoveNotification = 0x100;
constexpr InterfaceId kFilterObjectId = MediaInterfaceIds::MediaFilterObject;

inline void Append(std::u16string& text, const QuellarUString* part)
{
    if (part)
        text.append(part->text(), size_t(part->length()));
}

inline void AppendAscii(std::u16string& text, const char* ascii)
{
    for (; *ascii; ++ascii)
        text.push_back(char16_t(uint8_t(*ascii)));
}

inline QuellarPtr<QuellarUString>& ToUString(QuellarPtr<QuellarUString>& out, const std::u16string& text)
{
    return UString::FromText(out, text.data(), int32_t(text.size()));
}

inline void Log(const char* ascii)
{
    std::u16string text;
    AppendAscii(text, ascii);
    LogLine(text.c_str());
}

inline QuellarPtr<QuellarUString> StatusTextOf(InterfaceView* object)
{
    QuellarPtr<QuellarUString> text;
    if (const auto status = QueryAs<StatusTextInterface>(object))
        status->GetStatusText(text);
    return text;
}

inline int32_t CountOf(QuellarSmartArray* list)
{
    return list ? list->Count() : 0;
}

inline QuellarPtr<> ElementAt(QuellarSmartArray* list, int32_t index)
{
    QuellarPtr<> element;
    if (list)
        list->GetAt(element, index);
    return element;
}

inline void AddAll(QuellarSmartArray& into, QuellarSmartArray* from)
{
    for (int32_t i = 0; i < CountOf(from); ++i)
        into.Add(ElementAt(from, i).get());
}

// A new array of one new instance of each implementation of `id`, in implementation order.
inline QuellarPtr<QuellarSmartArray>& InstancesOf(QuellarPtr<QuellarSmartArray>& out, InterfaceId id)
{
    out = Create<QuellarSmartArray>();
    for (int32_t index = 0; out; ++index) {
        const auto made = Create<InterfaceView>(id, index);
        if (!made)
            break;
        out->Add(made.get());
    }
    return out;
}


} // namespace quellar::mobile_play
