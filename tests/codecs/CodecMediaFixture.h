#pragma once

// A services fixture with the media and codec classes registered, for codecs that speak media
// types, and the helpers their tests share.

#include "codecs/CodecsClasses.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "services/ServicesClasses.h"
#include "tests/support/ServicesFixture.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

class CodecMediaTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterMediaClasses(registry);
        RegisterCodecsClasses(registry);
    }

    void SetUp() override
    {
        ServicesFixture::SetUp();
        types = Create<DSTypeConstructorInterface>();
        ASSERT_TRUE(types);
    }
    void TearDown() override
    {
        types = nullptr;
        ServicesFixture::TearDown();
    }

    // A type object of the given GUIDs and format block.
    QuellarPtr<MediaTypeInterface> MakeType(const Guid& major, const Guid& subtype, const Guid& formatType,
        std::vector<uint8_t> block)
    {
        MediaTypeRecord record {};
        record.majortype = major;
        record.subtype = subtype;
        record.formattype = formatType;
        record.cbFormat = static_cast<uint32_t>(block.size());
        record.pbFormat = block.empty() ? nullptr : block.data();
        QuellarPtr<MediaTypeInterface> type;
        types->CopyMediaType(type, &record);
        return type;
    }

    QuellarPtr<DSTypeConstructorInterface> types;
};

} // namespace quellar::testing
