#pragma once

#include "media/codec/CodecInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// Interface 500 (with 329 and 457 on the same view): the converter stage of one stream, which puts
// a format converter between the decoded stream and the next node when the next node needs one.
class ConverterStageInterface : public MediaFilterInterface {
public:
    static constexpr InterfaceId kId = 500;

    // Connects `upstream` through this stage to the next node.
    virtual ResultCode BuildConverter(MediaOutputConnectInterface* upstream) = 0;     // 6
    // The converter in use, null when the stream passes unconverted.
    virtual QuellarPtr<>& GetConverter(QuellarPtr<>& out) = 0;                         // 7
    virtual ResultCode SetConversionFlags(uint8_t noVideo, uint8_t noAudio) = 0;       // 8

protected:
    using MediaFilterInterface::MediaFilterInterface;
    ~ConverterStageInterface() = default;
};

// Interface 501 (with 305/317 first): the converter node, one converter stage per stream.
class ConverterNodeInterface : public MediaTransNodeInterface {
public:
    static constexpr InterfaceId kId = 501;

    virtual QuellarPtr<QuellarSmartArray>& GetStages(QuellarPtr<QuellarSmartArray>& out) = 0;  // 5
    virtual ResultCode SetConversionMode(int32_t mode, uint8_t forceAudioConversion) = 0;      // 6

protected:
    using MediaTransNodeInterface::MediaTransNodeInterface;
    ~ConverterNodeInterface() = default;
};

// Ids of the converters a converter stage creates; both are driven through their receiver (579),
// output (300) and output type (504) views.
namespace ConverterIds {
constexpr InterfaceId RawVideo = 581;
constexpr InterfaceId RawPcm = 511;
} // namespace ConverterIds

} // namespace quellar
