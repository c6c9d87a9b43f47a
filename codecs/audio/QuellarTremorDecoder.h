/*
 * Binds the base decoder's library operations to Tremor, one call each, over four structures owned
 * by the object. The base class drives the order: three headers fill info_ and comment_, then
 * synthesis and block are initialised, and after that each packet passes through synthesis,
 * block-in, PCM reading and the read acknowledgement.
 */
#pragma once

#include "codecs/audio/QuellarVorbisDecoder.h"

#include <tremor/ivorbiscodec.h>

namespace quellar {

// 330/2: the Vorbis decoder over the integer library Tremor. Not final: a test derives from it to
// stand in for single library operations.
class QuellarTremorDecoder : public QuellarVorbisDecoder {
public:
    static constexpr const char* kClassName = "QuellarTremorDecoder";

    QuellarTremorDecoder();
    ~QuellarTremorDecoder() override;

    int32_t GetChannels() override { return info_.channels; }
    int32_t ReadPcm16(int32_t maxFrames, int32_t channels, int16_t* destination, int32_t* count) override;
    int32_t VorbisSynthesisRestart() override { return vorbis_synthesis_restart(&dsp_); }
    void VorbisInfoInit() override { vorbis_info_init(&info_); }
    void VorbisCommentInit() override { vorbis_comment_init(&comment_); }
    int32_t VorbisSynthesisHeaderIn(ogg_packet* packet) override
    {
        return vorbis_synthesis_headerin(&info_, &comment_, packet);
    }
    // The synthesis state keeps a pointer to info_, so info_ may be cleared or initialised anew
    // only after VorbisDspClear.
    int32_t VorbisSynthesisInit() override { return vorbis_synthesis_init(&dsp_, &info_); }
    int32_t VorbisBlockInit() override { return vorbis_block_init(&dsp_, &block_); }
    // The library's synthesis with decoding (its track-only form is never used).
    int32_t VorbisSynthesis(ogg_packet* packet) override { return vorbis_synthesis(&block_, packet); }
    int32_t VorbisSynthesisBlockIn() override { return vorbis_synthesis_blockin(&dsp_, &block_); }
    // Must be given the count that ReadPcm16 reported, otherwise frames are repeated or lost.
    int32_t VorbisSynthesisRead(int32_t frames) override { return vorbis_synthesis_read(&dsp_, frames); }
    int32_t VorbisBlockClear() override { return vorbis_block_clear(&block_); }
    void VorbisDspClear() override { vorbis_dsp_clear(&dsp_); }
    void VorbisCommentClear() override { vorbis_comment_clear(&comment_); }
    void VorbisInfoClear() override { vorbis_info_clear(&info_); }
    int32_t GetRate() override { return static_cast<int32_t>(info_.rate); }

private:
    // Zeroed from the start, because the base clears block_ and dsp_ before the first synthesis
    // start, and the destructor does so even if none ever took place.
    vorbis_info info_ {};
    vorbis_comment comment_ {};
    vorbis_dsp_state dsp_ {};
    vorbis_block block_ {};
};

} // namespace quellar
