#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/QuellarString.h"
#include "media/types/MediaOpsInterface.h"
#include "services/platform/DecoderCorrectorInterface.h"

#include <vector>

namespace quellar {

// The vendor subtypes and format layouts of the device decoders.
namespace DecoderCorrection {
constexpr Guid AacSubtype = Guid::Make(0xF7C3456F, 0x1C81, 0x43C1, 0x85, 0xB3, 0x34, 0xD4, 0x30, 0x88, 0x69, 0x01);
constexpr Guid Mpeg4Subtype = Guid::Make(0x19D5C074, 0xFE05, 0x4C8C, 0xB6, 0x99, 0x4E, 0x15, 0x66, 0x5D, 0x30, 0x46);
constexpr Guid AvcSubtype = Guid::Make(0x9D4E3333, 0x807A, 0x4D85, 0x96, 0xC3, 0xC8, 0x58, 0x5E, 0x03, 0x78, 0x73);
constexpr Guid AacKind = Guid::Make(0x800B313A, 0x22FB, 0x4635, 0x89, 0xEA, 0xB0, 0xC8, 0x2C, 0x72, 0xD1, 0x86);
constexpr Guid Mpeg4Kind = Guid::Make(0xFD371BB6, 0x31E1, 0x4412, 0x82, 0xDF, 0xDB, 0xEF, 0xC0, 0x61, 0xFE, 0x27);
constexpr Guid AvcKind = Guid::Make(0x40263270, 0xF265, 0x4D2A, 0x82, 0xF7, 0x73, 0x8F, 0x1E, 0x3D, 0x6C, 0x6D);
// The seven 32-bit words the AAC and AVC layouts insert.
constexpr uint32_t kSetupRecordSize = 28;
constexpr uint32_t kMpeg4HeaderSize = 45;
} // namespace DecoderCorrection

// Turns a pipeline media type into the alternatives that device decoders accept; a shared
// instance, so the window name the application sets at start-up is seen by every user.
class DShowDecoderTypeCorrector final
    : public LockableObjectBase
    , public DShowDecoderTypeCorrectorInterface
    , public ClassInfoView<"DShowDecoderTypeCorrector", DShowDecoderTypeCorrectorInterface::kId, 1> {
public:
    DShowDecoderTypeCorrector();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode GetCorrections(QuellarPtr<QuellarSmartArray>& out, MediaFormatInterface* type) override;
    ResultCode SetWindowName(QuellarUString* name) override;

private:
    ~DShowDecoderTypeCorrector() override = default;

    // Tells the device's concurrence manager about the window; nothing without a name.
    void RegisterWindow();
    // The corrected format block of `record` for `kind` in `block`; false when the input's block
    // does not hold what the kind needs.
    bool BuildBlock(const MediaTypeRecord& record, const Guid& kind, MediaTypeRecord& corrected,
        std::vector<uint8_t>& block);

    QuellarPtr<QuellarUString> windowName_;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<DSTypeConstructorInterface> types_;
};

} // namespace quellar
