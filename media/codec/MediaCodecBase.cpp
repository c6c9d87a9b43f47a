#include "media/codec/MediaCodecBaseDefinitions.h"

namespace quellar {

template class MediaCodecBaseOf<MediaDecoderInterface>;
template class MediaCodecBaseOf<VideoDecoderInterface>;

} // namespace quellar
