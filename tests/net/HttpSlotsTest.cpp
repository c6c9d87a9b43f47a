/*
 * Pins the position of virtual methods in the HTTP, socket stream and scheduler interfaces, so
 * that a reordered declaration fails a test. Slot pairs a label and a method pointer with the
 * expected index, and ExpectSlots checks a list of such entries. No object is created and no
 * server is needed. Code built against an interface calls by position, so a method that moves
 * makes such code call the wrong function until it is rebuilt. Except for the listener callback,
 * the lists begin at 2; the two positions before that are not checked here.
 */
#include "net/interfaces/HttpClientInterface.h"
#include "net/interfaces/HttpInterfaces.h"
#include "services/scheduler/SmartUpdaterInterface.h"
#include "tests/support/VirtualSlot.h"

namespace quellar::testing {
namespace {

// The numbers run from 2 to 15 without a gap. A virtual method inserted before ReadFields would
// move it from 4 to 5 and push everything after it along, up to Clear at 16, so each of those
// entries would fail and point to the place of the change.
TEST(HttpSlotsTest, HeaderSlots)
{
    using H = HttpHeaderInterface;
    ExpectSlots({
        Slot("Clone", &H::Clone, 2), Slot("ReadLine", &H::ReadLine, 3), Slot("ReadFields", &H::ReadFields, 4),
        Slot("WriteTo", &H::WriteTo, 5), Slot("FormatTo", &H::FormatTo, 6), Slot("GetValue", &H::GetValue, 7),
        Slot("GetParameter", &H::GetParameter, 8), Slot("GetNames", &H::GetNames, 9), Slot("GetValues", &H::GetValues, 10),
        Slot("Add", &H::Add, 11), Slot("AddNew", &H::AddNew, 12), Slot("Set", &H::Set, 13), Slot("Remove", &H::Remove, 14),
        Slot("Clear", &H::Clear, 15),
    });
}

// Swapping two neighbours, such as SetTarget at 8 and SetPath at 9, leaves every caller compiling;
// only the numbers here reveal it.
TEST(HttpSlotsTest, RequestSlots)
{
    using R = HttpRequestInterface;
    ExpectSlots({
        Slot("Clone", &R::Clone, 2), Slot("ClearHeaders", &R::ClearHeaders, 3), Slot("GetHeader", &R::GetHeader, 4),
        Slot("SetHeader", &R::SetHeader, 5), Slot("SetMethod", &R::SetMethod, 6), Slot("GetMethod", &R::GetMethod, 7),
        Slot("SetTarget", &R::SetTarget, 8), Slot("SetPath", &R::SetPath, 9), Slot("GetTarget", &R::GetTarget, 10),
        Slot("GetPath", &R::GetPath, 11), Slot("GetHostURL", &R::GetHostURL, 12), Slot("SetRange", &R::SetRange, 13),
        Slot("SetVersion", &R::SetVersion, 14), Slot("GetVersion", &R::GetVersion, 15), Slot("Parse", &R::Parse, 16),
        Slot("Feed", &R::Feed, 17), Slot("WriteTo", &R::WriteTo, 18),
    });
}

// Positions belong to one interface and do not carry over to another, even for methods with the
// same name: WriteTo is 3 here and 18 in the request, GetHeader is 15 here and 4 there. Entries
// therefore cannot be copied between these lists.
TEST(HttpSlotsTest, ResponseSlots)
{
    using R = HttpResponseInterface;
    ExpectSlots({
        Slot("ReadFrom", &R::ReadFrom, 2), Slot("WriteTo", &R::WriteTo, 3), Slot("GetVersion", &R::GetVersion, 4),
        Slot("SetVersion", &R::SetVersion, 5), Slot("GetStatus", &R::GetStatus, 6), Slot("SetStatus", &R::SetStatus, 7),
        Slot("GetReason", &R::GetReason, 8), Slot("SetReason", &R::SetReason, 9), Slot("Dump", &R::Dump, 10),
        Slot("GetContentLength", &R::GetContentLength, 11), Slot("GetContentType", &R::GetContentType, 12),
        Slot("SetContentType", &R::SetContentType, 13), Slot("SetContentTypeFor", &R::SetContentTypeFor, 14),
        Slot("GetHeader", &R::GetHeader, 15), Slot("SetHeader", &R::SetHeader, 16),
        Slot("GetPragmaDirective", &R::GetPragmaDirective, 17), Slot("Redirect", &R::Redirect, 18),
        Slot("GetLocation", &R::GetLocation, 19), Slot("SetNoCache", &R::SetNoCache, 20),
        Slot("SetMaxAge", &R::SetMaxAge, 21), Slot("SetAttachment", &R::SetAttachment, 22),
        Slot("SetCookie", &R::SetCookie, 23), Slot("SetTag", &R::SetTag, 24), Slot("GetTag", &R::GetTag, 25),
        Slot("IsChunked", &R::IsChunked, 26),
    });
}

// The longest list, from 2 to 27. A method added between GetBody and GetResponse would shift the
// last three entries to 26, 27 and 28, while one added after GetElapsed would leave every number
// here as it is.
TEST(HttpSlotsTest, QuerySlots)
{
    using Q = HttpClientQueryInterface;
    ExpectSlots({
        Slot("SetURL", &Q::SetURL, 2), Slot("SetFields", &Q::SetFields, 3), Slot("SetField", &Q::SetField, 4),
        Slot("SetFieldText", &Q::SetFieldText, 5), Slot("SetAttempts", &Q::SetAttempts, 6),
        Slot("SetRedirectBudget", &Q::SetRedirectBudget, 7), Slot("SetBodyLimit", &Q::SetBodyLimit, 8),
        Slot("GetRequest", &Q::GetRequest, 9), Slot("GetURL", &Q::GetURL, 10), Slot("GetURLText", &Q::GetURLText, 11),
        Slot("GetHostKey", &Q::GetHostKey, 12), Slot("BuildBody", &Q::BuildBody, 13), Slot("GetFields", &Q::GetFields, 14),
        Slot("GetField", &Q::GetField, 15), Slot("GetAttempts", &Q::GetAttempts, 16), Slot("UseRedirect", &Q::UseRedirect, 17),
        Slot("GetBodyLimit", &Q::GetBodyLimit, 18), Slot("SetResult", &Q::SetResult, 19), Slot("GetResult", &Q::GetResult, 20),
        Slot("SetError", &Q::SetError, 21), Slot("GetError", &Q::GetError, 22), Slot("SetBody", &Q::SetBody, 23),
        Slot("GetBody", &Q::GetBody, 24), Slot("GetResponse", &Q::GetResponse, 25), Slot("SetElapsed", &Q::SetElapsed, 26),
        Slot("GetElapsed", &Q::GetElapsed, 27),
    });
}

TEST(HttpSlotsTest, ClientSlots)
{
    using C = HttpClientInterface;
    // Entries of three classes share this list. Each pointer names its own class, so the index 2
    // for both Get and Run is no clash, and the listener can start at 0.
    ExpectSlots({
        Slot("Get", &C::Get, 2), Slot("Execute", &C::Execute, 3), Slot("SubmitAsync", &C::SubmitAsync, 4),
        Slot("ConfigureSender", &C::ConfigureSender, 5), Slot("CancelAllAsync", &C::CancelAllAsync, 6),
        Slot("CancelAsync", &C::CancelAsync, 7), Slot("SetTimeouts", &C::SetTimeouts, 8),
        Slot("SetKeepAlive", &C::SetKeepAlive, 9), Slot("AddCredentials", &C::AddCredentials, 10),
        Slot("ClearCredentials", &C::ClearCredentials, 11), Slot("GetCookie", &C::GetCookie, 12),
        Slot("SetCookie", &C::SetCookie, 13), Slot("Reset", &C::Reset, 14), Slot("Freeze", &C::Freeze, 15),
        // The sender's jobs are run through the scheduler's request interface.
        Slot("Run", &UpdaterJobInterface::Run, 2),
        // The listener is a plain callback object: its first virtual function.
        Slot("OnQueryDone", &HttpQueryListener::OnQueryDone, 0),
    });
}

// Covers what callers reach through the interface. The state() that the server tests read is not
// in this list; they call it on the concrete HttpSession.
TEST(HttpSlotsTest, SessionSlots)
{
    using S = HttpSessionInterface;
    ExpectSlots({
        Slot("GetOrigin", &S::GetOrigin, 2), Slot("Open", &S::Open, 3), Slot("IsSameServer", &S::IsSameServer, 4),
        Slot("Send", &S::Send, 5), Slot("TakeResponse", &S::TakeResponse, 6), Slot("GetBodyStream", &S::GetBodyStream, 7),
        Slot("Finish", &S::Finish, 8), Slot("Pump", &S::Pump, 9), Slot("IsAlive", &S::IsAlive, 10),
    });
}

TEST(HttpSlotsTest, SocketStreamSlots)
{
    using S = SocketStreamInterface;
    // Peek and Write need the casts because a bare pointer to an overloaded method is ambiguous;
    // the cast selects the signature whose position is meant. The numbers jump from 15 to 18, so
    // positions 16 and 17 are not checked by this list.
    ExpectSlots({
        Slot("Read", &S::Read, 2), Slot("SetSocket", &S::SetSocket, 3), Slot("GetSocket", &S::GetSocket, 4),
        Slot("ReadLocked", &S::ReadLocked, 5), Slot("ReadFrom", &S::ReadFrom, 6), Slot("ReadAll", &S::ReadAll, 7),
        Slot("ReadExact", &S::ReadExact, 8),
        Slot("Peek", static_cast<ResultCode (S::*)(void*, int32_t, int32_t*, uint32_t*, int32_t*, int32_t)>(&S::Peek), 9),
        Slot("EndPeek", &S::EndPeek, 10), Slot("ResetTotal", &S::ResetTotal, 11), Slot("GetTotal", &S::GetTotal, 12),
        Slot("Available", &S::Available, 13), Slot("SetReadAheadSize", &S::SetReadAheadSize, 14),
        Slot("SetReadAhead", &S::SetReadAhead, 15), Slot("SetWriteThreshold", &S::SetWriteThreshold, 18),
        Slot("PendingWriteBytes", &S::PendingWriteBytes, 19),
        Slot("Write", static_cast<ResultCode (S::*)(const void*, int32_t, int32_t)>(&S::Write), 20),
        Slot("CanWrite", &S::CanWrite, 21), Slot("WriteAll", &S::WriteAll, 22),
    });
    using D = StreamInfoInterface;
    // A separate interface whose numbers start again at 2. The label PeekPointer stands for its
    // Peek method and keeps it apart from the stream's own Peek at 9 when a check fails.
    ExpectSlots({
        Slot("GetKind", &D::GetKind, 2), Slot("Skip", &D::Skip, 3), Slot("GetAvailable", &D::GetAvailable, 4),
        Slot("IsEnd", &D::IsEnd, 5), Slot("PeekPointer", &D::Peek, 6), Slot("ReleasePeek", &D::ReleasePeek, 7),
        Slot("GetPosition64", &D::GetPosition64, 8),
    });
}

} // namespace
} // namespace quellar::testing
