#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "media/filter/GeometryInterfaces.h"
#include "mediaproc/output/OutputInterfaces.h"

namespace quellar {

// A media stage around one converter object (normally an SVC_Manager): converts each sample it
// receives into a buffer of its downstream, reached through a destination allocator, and passes
// it on. Samples shorter than their type's picture are refused before conversion.
class SVC_Adapter final
    : public LockableObjectBase
    , public SVCAdapterInterface
    , public RenderFlagsInterface
    , public StatusTextInterface
    , public RenderFlagsCheckInterface
    , public SimpleGeometryInterface
    , public PointMappingInterface
    , public BypassReceiverInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public FilterReadyInterface
    , public ConverterRectInterface
    , public ClassInfoView<"SVC_Adapter", SVCAdapterInterface::kId> {
public:
    // Sample flags of the kept-frame protocol.
    static constexpr uint32_t kKeptFrameWanted = 0x400;
    static constexpr uint32_t kKeptFrameAllowed = 0x800;
    static constexpr uint32_t kFromKeptFrame = 0x1000;

    SVC_Adapter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode SetConverter(VideoConverterInterface* converter) override;
    ResultCode SetBypass(int32_t on) override;
    int32_t IsBypassed() override;

    ResultCode ConnectOutput(MediaReceiverInterface* next) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    ResultCode GetRenderFlags(uint32_t* flags) override;
    ResultCode CheckRenderFlags(uint32_t flags) override;
    ResultCode MapToVideo(Point* out, const Point* in) override;
    ResultCode GetGeometry(GeometryRecord* out) override;
    ResultCode SetSourceFrom(InterfaceView* object) override;
    ResultCode SetDestinationFrom(InterfaceView* object) override;
    ResultCode SetGeometry(const GeometryRecord* record) override;
    ResultCode SetSourceRect(const Rect* rect) override;
    ResultCode SetTargetRect(const Rect* rect) override;
    int32_t IsReady() override { return 1; }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    QuellarPtr<VideoConverterInterface> converter();
    // Flush or Disconnect through the allocator; either forgets the kept frame.
    ResultCode EndOfSamples(ResultCode (MediaReceiverInterface::*operation)());

    QuellarPtr<SimpleGeometryInterface> geometry_;
    QuellarPtr<VideoConverterInterface> converter_;
    QuellarPtr<ConverterIdentityInterface> identity_;
    QuellarPtr<KeptFrameConverterInterface> keptFrameConverter_;
    QuellarMemBlock keptFrame_;
    QuellarPtr<MediaReceiverInterface> next_;
    QuellarPtr<MediaReceiverExInterface> allocator_;
    bool bypass_ = false;
    // Bytes a sample of the input type must hold; -1 while unknown.
    int64_t inputBytes_ = -1;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
    QuellarPtr<MediaOpsInterface> ops_;
};

} // namespace quellar
