#pragma once

// The head a request or response writes, ready to be read back: the HTTP entry points check that
// what they parsed survives being written.

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"

namespace quellar::fuzzing {

// Null when the message refuses to be written.
template<class Message>
QuellarPtr<DataBufferInterface> WrittenHead(Message& message)
{
    const QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
    const QuellarPtr<WriteStreamInterface> writer = QueryAs<WriteStreamInterface>(buffer);
    if (!writer || message.WriteTo(writer.get()) < 0)
        return {};
    buffer->SeekBack(buffer->GetPosition());
    return buffer;
}

} // namespace quellar::fuzzing
