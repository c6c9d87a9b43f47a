#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Macroblock.h"

namespace quellar {

void H264DeblockPicture(H264DecoderCore*)
{
}

} // namespace quellar
