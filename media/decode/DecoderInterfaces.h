#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "media/codec/CodecInterfaces.h"
#include "media/decode/MediaDecoderManagerSync.h"
#include "media/stage/XStreamInterfaces.h"

namespace quellar {

// How a decoder node and its stages treat a stream. Passed only by pointer: it holds a reference.
struct DecoderOptions {
    // 0 delivers every sample, 1 skips droppable ones, 2 delivers only sync points; other values
    // deliver every sample.
    int32_t mode = 0;
    // UTF-16 class names of decoders not to use; may be null.
    QuellarPtr<QuellarSmartArray> excludedDecoders;
    // Byte kAutoVideoMode and byte kNoVideo; the others are passed on unread.
    uint8_t flags[4] = {};

    static constexpr int kAutoVideoMode = 0;
    static constexpr int kNoVideo = 2;
};

// Interface 1137: an object that takes a copy of the decoder options.
class DecoderOptionsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1137;

    virtual ResultCode SetOptions(const DecoderOptions* options) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DecoderOptionsInterface() = default;
};

// What a decoder node asks when no decoder takes a stream. It has no class id of its own: the
// node and its stages are handed the object.
class DecoderFallbackHandler : public InterfaceView {
public:
    static constexpr ResultCode kBuildAgain = 15;
    static constexpr ResultCode kNotKept = 16;
    static constexpr ResultCode kGiveUp = 18;

    // `types` lists the stream's media types. kBuildAgain, kNotKept, kGiveUp, or any other value
    // as the result of the node's AddStream.
    virtual ResultCode OnNoDecoder(QuellarSmartArray* types) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DecoderFallbackHandler() = default;
};

// Interface 337 (with 1, 269, 329, 457 and 579 on the same view): the decoder stage of one stream.
class DecoderStageInterface : public MediaFilterInterface {
public:
    static constexpr InterfaceId kId = 337;

    // Connects `upstream` through a decoder, or unchanged, to the next node.
    virtual ResultCode BuildDecoder(MediaOutputConnectInterface* upstream) = 0;                  // 6
    virtual ResultCode SetSync(DecoderSyncInterface* sync) = 0;                                    // 7
    virtual ResultCode GetThroughput(int32_t* framesPerSecond256, int32_t* bitsPerSecond) = 0;     // 8
    virtual QuellarPtr<MediaDecoderInterface>& GetDecoder(QuellarPtr<MediaDecoderInterface>& out) = 0; // 9
    virtual QuellarPtr<MediaFormatInterface>& GetInputType(QuellarPtr<MediaFormatInterface>& out) = 0; // 10
    virtual ResultCode SetFallbackHandler(DecoderFallbackHandler* handler) = 0;                    // 11
    // Has the recorder take the stream as `cookie`, and feeds it every sample from then on.
    virtual ResultCode AttachTap(XMuxerInterface* tap, int32_t cookie) = 0;                       // 12
    virtual ResultCode DetachTap() = 0;                                                            // 13
    // 0 when the type is raw or some allowed decoder turns it into raw output, else -1.
    virtual ResultCode CanDecode(MediaFormatInterface* type) = 0;                                  // 14

protected:
    using MediaFilterInterface::MediaFilterInterface;
    ~DecoderStageInterface() = default;
};

// Interface 336 (with 305/317 first): the decoder node, one decoder stage per stream.
class DecoderNodeInterface : public MediaTransNodeInterface {
public:
    static constexpr InterfaceId kId = 336;

    virtual QuellarPtr<QuellarSmartArray>& GetStages(QuellarPtr<QuellarSmartArray>& out) = 0;  // 5
    virtual ResultCode SetFallbackHandler(DecoderFallbackHandler* handler) = 0;                // 6
    virtual ResultCode SetDecoderOptions(const DecoderOptions* options) = 0;                   // 7

protected:
    using MediaTransNodeInterface::MediaTransNodeInterface;
    ~DecoderNodeInterface() = default;
};

// Interface 655: records what a node plays.
class CaptureInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::Capture;

    // `sink` is the write stream of the recording; a null muxer makes a new X-stream muxer.
    virtual ResultCode SetCapture(InterfaceView* sink, XMuxerInterface* muxer, int32_t indexTable) = 0;
    virtual ResultCode ClearCapture() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CaptureInterface() = default;
};

} // namespace quellar
