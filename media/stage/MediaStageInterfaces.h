#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// The interfaces through which pipeline stages are connected and fed. Types are handed as
// type objects (a media type object or a format description, interface 264).

// Flags of Receive.
namespace SampleFlags {
constexpr uint32_t NoTime = 0x1;
constexpr uint32_t Discontinuity = 0x2;
constexpr uint32_t SyncPoint = 0x4;
constexpr uint32_t Skip = 0x8;
constexpr uint32_t EndOfStream = 0x10;
constexpr uint32_t Droppable = 0x40;
constexpr uint32_t ReferencePicture = 0x100;
constexpr uint32_t LentBuffer = 0x200;
constexpr uint32_t Boundary = 0x10000;
} // namespace SampleFlags

// Interface 579: the input side of a stage or converter. Every receiver is one.
class MediaNodeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 579;

    virtual ResultCode SetInputType(MediaFormatInterface* type) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaNodeInterface() = default;
};

// Interface 269: a stage that takes samples. The data stays the caller's.
class MediaReceiverInterface : public MediaNodeInterface {
public:
    static constexpr InterfaceId kId = 269;
    // A destination allocator (321) is a receiver: it answers 321 on its receiver view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 321; }

    virtual ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0;
    virtual ResultCode Flush() = 0;
    virtual ResultCode Disconnect() = 0;

protected:
    using MediaNodeInterface::MediaNodeInterface;
    ~MediaReceiverInterface() = default;
};

// Interface 270: a receiver that can lend the producer a buffer for the next sample (-2 when it
// cannot) and pass two words along. The destination allocator (321) answers on this view.
class MediaReceiverExInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 270;

    // Asks the receiver to lend a buffer of `size` bytes for the next sample; -2 when it cannot.
    virtual ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) = 0;
    // Passes two words along the chain (a queue answers its free slots and the memory level).
    virtual ResultCode Request2(int32_t* first, int32_t* second) = 0;

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~MediaReceiverExInterface() = default;
};

// Interface 457: the main view of every stream stage.
class MediaStageInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 457;

    virtual ResultCode Open() = 0;

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~MediaStageInterface() = default;
};

// Interfaces 300 and 302: where a stage delivers its output.
class MediaOutputConnectInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 300;
    static constexpr InterfaceId kAltId = 302;

    virtual ResultCode ConnectOutput(MediaReceiverInterface* downstream) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaOutputConnectInterface() = default;
};

// Interface 338: the type a receiver would rather take for an offered one; null for none.
class PreferredMediaTypeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 338;

    virtual QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PreferredMediaTypeInterface() = default;
};

// Interface 339: the type a platform decoder graph would produce for an offered one; null for none.
class DirectShowTypeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 339;

    virtual QuellarPtr<MediaFormatInterface>& GetDecodedType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DirectShowTypeInterface() = default;
};

// Interface 648: a render target's flags; negative when it has none.
class RenderFlagsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 648;

    virtual ResultCode GetRenderFlags(uint32_t* flags) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RenderFlagsInterface() = default;
};

// Interface 649: a source's verdict on a target's flags: 0 accepted, -1 refused, -2 no opinion.
class RenderFlagsCheckInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 649;

    virtual ResultCode CheckRenderFlags(uint32_t flags) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RenderFlagsCheckInterface() = default;
};

// Interface 303: a graph node's connection to the next node.
class MediaTransConnectInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 303;
    static constexpr InterfaceId kAltId = 304;

    virtual ResultCode Connect(InterfaceView* nextNode) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaTransConnectInterface() = default;
};

// Interfaces 305 and 317: the main view of a graph node, which makes a stage per stream.
class MediaTransNodeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 305;
    static constexpr InterfaceId kAltId = 317;

    // `stream` is the previous stage's output view.
    virtual ResultCode AddStream(MediaOutputConnectInterface* stream) = 0;
    virtual ResultCode RemoveStream(MediaOutputConnectInterface* stream) = 0;
    virtual ResultCode Flush() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaTransNodeInterface() = default;
};

// Interface 362: where graph stages report data shortage and the end of the source. A counter
// is cleared by 0 and moved by any other value.
class DataLackStateInterface : public MediaStateInterface {
public:
    static constexpr InterfaceId kId = 362;

    // Adds value to the first data-lack counter (0 clears it).
    virtual ResultCode AddLack1(int32_t value) = 0;
    // Adds value to the second data-lack counter (0 clears it).
    virtual ResultCode AddLack2(int32_t value) = 0;
    // Adds value to the third data-lack counter (0 clears it).
    virtual ResultCode AddLack3(int32_t value) = 0;
    virtual ResultCode SetEnded(int32_t value) = 0;

protected:
    using MediaStateInterface::MediaStateInterface;
    ~DataLackStateInterface() = default;
};

// Interface 466: a stream's advice on buffering.
class BufferingAdviceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 466;

    // 0 when the stream goes to its decoder directly, without a buffer stage.
    virtual int32_t GetBufferingAdvice() = 0;
    // Answers 1; no caller in this system.
    virtual int32_t Reserved3() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BufferingAdviceInterface() = default;
};

// Further interface ids of the pipeline, declared by the stages that implement them.
namespace MediaInterfaceIds {
constexpr InterfaceId DestMediaAllocator = 321;
constexpr InterfaceId MediaStreamHandler = 478;
constexpr InterfaceId FrameDropAdvisor = 299;
constexpr InterfaceId StatusDocument = 168;
constexpr InterfaceId ReceptionStats = 230;
constexpr InterfaceId ReceptionStatsAlt = 232;
constexpr InterfaceId XSeekControl = 223;
constexpr InterfaceId XSeekControlAlt = 298;
constexpr InterfaceId StreamBitrate = 628;
constexpr InterfaceId FastStream = 629;
constexpr InterfaceId DropAdvisorTarget = 525;
constexpr InterfaceId TypeChange = 527;
constexpr InterfaceId Capture = 655;
constexpr InterfaceId HWCapability = 345;
constexpr InterfaceId RendererPosition = 328;
constexpr InterfaceId SoftFlush = 499;
constexpr InterfaceId VideoFilter = 464;
constexpr InterfaceId AudioFilter = 468;
constexpr InterfaceId MediaFilter = 329;
constexpr InterfaceId MediaFilterObject = 278;
constexpr InterfaceId FilterReady = 487;
constexpr InterfaceId FilterUsage = 422;
constexpr InterfaceId TransformFilter = 467;
constexpr InterfaceId BufferingAdvice = 466;
} // namespace MediaInterfaceIds

} // namespace quellar
