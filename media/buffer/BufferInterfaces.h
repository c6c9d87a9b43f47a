#pragma once

#include "media/codec/CodecInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

// Interface 458 (with 329 and 457 on the same view): the buffer stage of one stream, which queues
// the producer's samples and hands them downstream on its own worker thread.
class BufferStageInterface : public MediaFilterInterface {
public:
    static constexpr InterfaceId kId = 458;

    // Attaches the stream and starts buffering (or passes it through when it needs no buffer).
    virtual ResultCode Open(MediaOutputConnectInterface* stream) = 0;                  // 6
    virtual ResultCode ClearQueue() = 0;                                              // 7
    // Any out may be null; -1 without a queue.
    virtual ResultCode GetLevel(int32_t* count, int32_t* bytes, Ticks* span) = 0;     // 8
    // 1 when a queue exists and holds no sample.
    virtual int32_t IsEmpty() = 0;                                                    // 9
    virtual ResultCode SetPlaybackNode(InterfaceView* node) = 0;                      // 10
    virtual ResultCode SetDataLackCounter(InterfaceView* counter) = 0;                // 11
    // The frame rate (x 256) and bit rate of the received samples.
    virtual ResultCode GetRates(int32_t* framesPerSecond256, int32_t* bitsPerSecond) = 0; // 12
    // A second entry of ClearQueue.
    virtual ResultCode ClearQueueAgain() = 0;                                         // 13

protected:
    using MediaFilterInterface::MediaFilterInterface;
    ~BufferStageInterface() = default;
};

// Interface 459 (with 305/317 first): the buffer node, one buffer stage per stream.
class BufferNodeInterface : public MediaTransNodeInterface {
public:
    static constexpr InterfaceId kId = 459;

    virtual ResultCode SetPlaybackNode(InterfaceView* node) = 0;                              // 5
    virtual QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) = 0; // 6
    virtual ResultCode SetUserStreamInfo(InterfaceView* info) = 0;                            // 7
    virtual ResultCode SetDataLackCounter(InterfaceView* counter) = 0;                        // 8
    // 1 when some stage's queue is empty.
    virtual int32_t AnyBufferEmpty() = 0;                                                     // 9
    virtual ResultCode ClearBuffers() = 0;                                                    // 10

protected:
    using MediaTransNodeInterface::MediaTransNodeInterface;
    ~BufferNodeInterface() = default;
};

} // namespace quellar
