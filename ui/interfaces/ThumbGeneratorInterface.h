#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "services/PictureCodecInterfaces.h"

namespace quellar {

// Interface 561: a still picture from the middle of a stream, kept with the stream's facts in its
// information record. Its Cancel (slot 2) is that of CancelInterface.
class ThumbGeneratorInterface : public CancelInterface {
public:
    static constexpr InterfaceId kId = 561;
    static constexpr bool IsAliasId(InterfaceId id) { return id == CancelInterface::kId; }

    // The information record of `key` filled from the stream at `url`; null when the URL does not
    // open. Blocks for the open and at most about five seconds more.
    virtual QuellarPtr<FileInfoInterface>& Generate(QuellarPtr<FileInfoInterface>& out, QuellarUString* url,
        QuellarUString* key) = 0;                                                             // 3
    // -1 when a side is below 1, and nothing changes.
    virtual ResultCode SetSize(const Size* size) = 0;                                         // 4
    virtual QuellarPtr<ThumbEncoderInterface>& GetEncoder(QuellarPtr<ThumbEncoderInterface>& out) = 0; // 5

protected:
    using CancelInterface::CancelInterface;
    ~ThumbGeneratorInterface() = default;
};

} // namespace quellar
