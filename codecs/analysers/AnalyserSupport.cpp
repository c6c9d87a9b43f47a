/*
 * Gives the analysers their common steps: reading the two GUIDs of a type, bringing a FOURCC to
 * one letter case, making zeroed filler and handing out a stream description. IsTypeOf builds on
 * TypeGuids, so a type that can't be read matches nothing. No state is kept between calls.
 */
#include "codecs/analysers/AnalyserSupport.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "media/types/MediaGuid.h"

#include <cstring>

namespace quellar {

bool TypeGuids(MediaFormatInterface* type, Guid& major, Guid& subtype)
{
    if (!type)
        return false;
    QuellarPtr<MediaTypeInterface> mediaType;
    type->ToMediaType(mediaType);
    const MediaTypeRecord* record = mediaType ? mediaType->GetRecord() : nullptr;
    if (!record)
        return false;
    // The record is reached through mediaType, so the GUIDs are copied while that local still
    // holds the object.
    major = record->majortype;
    subtype = record->subtype;
    return true;
}

bool IsTypeOf(MediaFormatInterface* type, const Guid& major, const Guid& subtype)
{
    Guid typeMajor {};
    Guid typeSubtype {};
    return TypeGuids(type, typeMajor, typeSubtype) && typeMajor == major && typeSubtype == subtype;
}

uint32_t UpperFourccOf(const Guid& subtype)
{
    if (!HasFourCCTail(subtype))
        return 0;
    uint32_t fourcc = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t letter = subtype.bytes[i];
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<uint8_t>(letter - 'a' + 'A');
        // The first byte lands in the lowest eight bits: the bytes m, p, 4, a give 0x4134504D.
        fourcc |= uint32_t(letter) << (8 * i);
    }
    return fourcc;
}

QuellarPtr<DataBufferInterface>& MakeZeroBuffer(QuellarPtr<DataBufferInterface>& out, int32_t size)
{
    out = nullptr;
    auto buffer = Create<DataBufferInterface>();
    if (!buffer || buffer->SetSize(size) < 0)
        return out;
    if (size > 0)
        std::memset(buffer->GetData(), 0, static_cast<size_t>(size));
    // Handed over only once sized and zeroed, so a refused size leaves out null. Size 0 gives an
    // empty buffer rather than null.
    out = std::move(buffer);
    return out;
}

ResultCode WriteDescription(const StreamDescription& description, QuellarPtr<QuellarUString>* name,
    int32_t* typeNumber, int32_t* clockRate, int32_t* numberA, int32_t* numberB)
{
    if (name) {
        *name = nullptr;
        // Without a string constructor the name stays null, yet the numbers are written and the
        // result is still Ok.
        if (auto strings = Create<StringConstructorInterface>())
            strings->FromLiteral16(*name, description.name);
    }
    if (typeNumber)
        *typeNumber = description.typeNumber;
    if (clockRate)
        *clockRate = description.clockRate;
    if (numberA)
        *numberA = description.numberA;
    if (numberB)
        *numberB = description.numberB;
    return Result::Ok;
}

} // namespace quellar
