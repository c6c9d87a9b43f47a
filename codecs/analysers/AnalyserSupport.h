#pragma once

#include "kernel/object/MediaInterfaces.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// The major type and subtype of a media type object or format description; false for null or a
// type without a record.
bool TypeGuids(MediaFormatInterface* type, Guid& major, Guid& subtype);
bool IsTypeOf(MediaFormatInterface* type, const Guid& major, const Guid& subtype);

// The FOURCC of a FOURCC-form subtype with its letters a-z upper-cased; 0 for another subtype.
uint32_t UpperFourccOf(const Guid& subtype);

// A new data buffer of `size` zero bytes; `out` stays null when none can be made.
QuellarPtr<DataBufferInterface>& MakeZeroBuffer(QuellarPtr<DataBufferInterface>& out, int32_t size);

// What Describe tells about a stream.
struct StreamDescription {
    const char16_t* name;
    int32_t typeNumber;
    int32_t clockRate;
    int32_t numberA;
    int32_t numberB;
};

// Writes the description to the out arguments that are given; 0.
ResultCode WriteDescription(const StreamDescription& description, QuellarPtr<QuellarUString>* name,
    int32_t* typeNumber, int32_t* clockRate, int32_t* numberA, int32_t* numberB);

} // namespace quellar
