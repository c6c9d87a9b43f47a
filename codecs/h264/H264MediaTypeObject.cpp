#include "codecs/h264/H264MediaTypeObject.h"

#include "codecs/h264/H264StreamUtils.h"
#include "media/types/FormatBlocks.h"

namespace quellar {

QuellarPtr<MediaTypeInterface>& MakeH264MediaType(QuellarPtr<MediaTypeInterface>& out, DSTypeConstructorInterface& types,
    uint32_t fourcc, const uint8_t* sps, uint32_t spsLength, const uint8_t* pps, uint32_t ppsLength)
{
    out = nullptr;
    H264MediaTypeParts parts;
    if (!BuildH264MediaType(parts, fourcc, sps, spsLength, pps, ppsLength))
        return out;
    MediaTypeRecord record {};
    record.majortype = LE::GuidAt(parts.majorType);
    record.subtype = LE::GuidAt(parts.subtype);
    record.bFixedSizeSamples = parts.fixedSizeSamples;
    record.bTemporalCompression = parts.temporalCompression;
    record.lSampleSize = parts.sampleSize;
    record.formattype = LE::GuidAt(parts.formatType);
    // The constructor copies the block, so the record may point into the parts.
    record.cbFormat = static_cast<uint32_t>(parts.format.size());
    record.pbFormat = parts.format.data();
    return types.CopyMediaType(out, &record);
}

} // namespace quellar
