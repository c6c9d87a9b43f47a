#pragma once

// The media tests' fixture with the codec classes registered too, for codecs that speak media
// types.

#include "codecs/CodecsClasses.h"
#include "tests/media/MediaTestSupport.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

class CodecMediaTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        RegisterCodecsClasses(registry);
    }

    // A type object of the given GUIDs and format block.
    QuellarPtr<MediaTypeInterface> MakeType(const Guid& major, const Guid& subtype, const Guid& formatType,
        std::vector<uint8_t> block)
    {
        return FromRecord(RecordOver(major, subtype, formatType, block));
    }
};

} // namespace quellar::testing
