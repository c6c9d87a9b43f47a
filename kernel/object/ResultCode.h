#pragma once

#include <cstdint>

namespace quellar {

// Names an interface (a role); several classes may implement one id.
using InterfaceId = int32_t;

// 0 or more is success, a negative value a failure. No exception crosses an interface.
using ResultCode = int32_t;

namespace Result {
constexpr ResultCode Ok = 0;
constexpr ResultCode PartialRead = 14;        // success with fewer bytes than asked (a peek)
constexpr ResultCode Failed = -1;             // general failure, or not found
constexpr ResultCode NotImplemented = -2;
constexpr ResultCode EndOfData = -4;          // a copy loop treats it as success
constexpr ResultCode EndOfEnumeration = -5;   // also: index out of range
constexpr ResultCode Refused = -6;            // the system refused a file operation
constexpr ResultCode NotOfThisKind = -8;      // a parser does not recognise its input
constexpr ResultCode PeekOutstanding = -10;
constexpr ResultCode NotConfigured = -11;     // missing comparator, not connected
constexpr ResultCode InvalidArgument = -13;
constexpr ResultCode NothingToRemove = -15;   // or element not found
constexpr ResultCode NotReady = -16;          // wait briefly and retry
constexpr ResultCode MissingArgument = -21;
constexpr ResultCode TimedOut = -23;
constexpr ResultCode NotThisDriver = -24;     // not this driver's URL / not possible on this stream
} // namespace Result

// The one answer of every interface operation that is not built: callers see -2, never a
// pretended success.
inline ResultCode NotImplementedStub()
{
    return Result::NotImplemented;
}

} // namespace quellar
