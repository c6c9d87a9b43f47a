/*
 * Enters the picture, analyser and decoder classes into the class registry, each under the id of
 * the interface it serves and an index within that id. The analyser manager finds its analysers by
 * counting the index up from 0, so the numbers here decide both who is asked and in which order.
 */
#include "codecs/CodecsClasses.h"

#include "codecs/analysers/MediaTypeAnalizerManager.h"
#include "codecs/analysers/MediaTypeAnalizers.h"
#include "codecs/audio/QuellarTremorDecoder.h"
#include "codecs/h264/QuellarH264Decoder.h"
#include "codecs/mpeg4/Mpeg4DEC.h"
#include "codecs/pictures/BMPPictureCodec.h"
#include "codecs/pictures/JPEGPictureCodec.h"
#include "codecs/pictures/PNGPictureCodec.h"
#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterCodecsClasses(ClassRegistry& registry)
{
    registry.Register<JPEGPictureDecoder>(PictureDecoder::kId, 0);
    registry.Register<BMPPictureDecoder>(PictureDecoder::kId, 1);
    registry.Register<PNGPictureDecoder>(PictureDecoder::kId, 2);
    registry.Register<JPEGPictureEncoder>(PictureEncoder::kId, 0);
    registry.Register<BMPPictureEncoder>(PictureEncoder::kId, 1);
    registry.Register<PNGPictureEncoder>(PictureEncoder::kId, 2);
    // The indices must follow on without a gap, since the manager stops at the first that yields
    // no instance. MPEG4 has to come before H264, whose Describe accepts any video type and would
    // otherwise answer for MP4V too.
    registry.Register<MediaTypeAnalizerPCM>(MediaTypeAnalizer::kId, 0);
    registry.Register<MediaTypeAnalizerMP3>(MediaTypeAnalizer::kId, 1);
    registry.Register<MediaTypeAnalizerLATM>(MediaTypeAnalizer::kId, 2);
    registry.Register<MediaTypeAnalizerMPEG4>(MediaTypeAnalizer::kId, 3);
    registry.Register<MediaTypeAnalizerH264>(MediaTypeAnalizer::kId, 4);
    registry.Register<MediaTypeAnalizerManager>(MediaTypeAnalizerManager::kManagerId, 0);
    registry.Register<QuellarH264Decoder>(MediaDecoderInterface::kId, 0);
    registry.Register<Mpeg4DEC>(MediaDecoderInterface::kId, 1);
    registry.Register<QuellarTremorDecoder>(MediaDecoderInterface::kId, 2);
}

} // namespace quellar
