/*
 * Implements the library side of the Vorbis decoder for Tremor: the lifetime of its four
 * structures and the conversion of its integer samples to interleaved 16-bit PCM.
 */
#include "codecs/audio/QuellarTremorDecoder.h"

#include <algorithm>

namespace quellar {

QuellarTremorDecoder::QuellarTremorDecoder()
    : QuellarVorbisDecoder(kClassName)
{
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
}

QuellarTremorDecoder::~QuellarTremorDecoder()
{
    // Users go before what they refer to: the block, then the synthesis state, then the info whose
    // setup that state still reads while it is cleared.
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_info_clear(&info_);
    vorbis_comment_clear(&comment_);
}

int32_t QuellarTremorDecoder::ReadPcm16(int32_t maxFrames, int32_t channels, int16_t* destination, int32_t* count)
{
    ogg_int32_t** pcm = nullptr;
    const int32_t ready = vorbis_synthesis_pcmout(&dsp_, &pcm);
    if (ready <= 0 || !pcm)
        return 0;
    const int32_t frames = std::min(ready, maxFrames);
    // The library's samples carry 9 fractional bits beyond the 16 kept.
    for (int32_t c = 0; c < channels; ++c) {
        const ogg_int32_t* samples = pcm[c];
        // Loud passages can exceed 16 bits, so the value is clamped before the cast: 16777216 >> 9
        // is 32768 and becomes 32767 instead of wrapping to -32768.
        for (int32_t i = 0; i < frames; ++i)
            destination[i * channels + c] = static_cast<int16_t>(std::clamp(samples[i] >> 9, -32768, 32767));
    }
    *count = frames;
    // The frames stay pending in the library until VorbisSynthesisRead takes them. The 0 returned
    // above leaves count unwritten.
    return 1;
}

} // namespace quellar
