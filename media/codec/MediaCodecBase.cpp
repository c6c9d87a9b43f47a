#include "media/codec/MediaCodecBaseDefinitions.h"

namespace quellar {

template class MediaCodecBaseOf<MediaDecoderInterface>;
template class MediaCodecBaseOf<VideoDecoderInterface>;
template class MediaCodecBaseOf<SizedDecoderInterface>;

} // namespace quellar
