/*
 * Pins two contracts of the services library: the slot number of interface operations, and the
 * class table through which objects are created by id and name. The slot tests create no object;
 * they hand member function pointers and expected numbers to ExpectSlots. The registration tests
 * run on ServicesLibraryFixture, create real objects and question them through QueryInterface and
 * ClassInfoInterface. Moving a listed virtual function breaks the first group, while a changed id,
 * class name or view breaks the second.
 */
#include "kernel/log/StatusRequestInterface.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/stream/StreamAdapterInterfaces.h"
#include "services/text/TextStreamInterfaces.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/VirtualSlot.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// Other subsystems and plug-ins call these operations by number.
TEST(StreamInterfaceSlots, FollowTheFamilysOrder)
{
    using R = RandomReadStreamInterface;
    // Numbers count within one interface, and 2 is the lowest listed. Adding an operation before
    // Read would push Read to 3 and ReadAt to 9, and a caller using the old numbers would reach
    // the wrong function.
    ExpectSlots({ Slot("Read", &R::Read, 2), Slot("GetPosition", &R::GetPosition, 3),
        Slot("GetRewindLimit", &R::GetRewindLimit, 4), Slot("SeekBack", &R::SeekBack, 5),
        Slot("SavePosition", &R::SavePosition, 6), Slot("BytesSinceSaved", &R::BytesSinceSaved, 7),
        Slot("ReadAt", &R::ReadAt, 8) });
    using S = SeekableStreamInterface;
    // GetPosition is at 4 here but at 3 in RandomReadStreamInterface, so a number means something
    // only together with its interface.
    ExpectSlots({ Slot("GetSize", &S::GetSize, 2), Slot("Seek", &S::Seek, 3), Slot("GetPosition", &S::GetPosition, 4) });
    using W = RandomWriteStreamInterface;
    ExpectSlots({ Slot("Write", &W::Write, 2), Slot("SetLength", &W::SetLength, 3), Slot("WriteAt", &W::WriteAt, 4) });
    // GetOrigin and SetOrigin belong to separate interfaces, so both sit at 2 instead of at 2 and
    // 3.
    ExpectSlots({ Slot("Output Write", &OutputStreamInterface::Write, 2), Slot("Flush", &FlushInterface::Flush, 2),
        Slot("Cancel", &CancelInterface::Cancel, 2),
        Slot("GetWritableBytes", &BufferLevelInterface::GetWritableBytes, 2),
        Slot("SetSource", &StreamSourceInterface::SetSource, 2), Slot("SetTarget", &StreamTargetInterface::SetTarget, 2),
        Slot("GetOrigin", &StreamOriginInterface::GetOrigin, 2),
        Slot("SetOrigin", &StreamOriginSetterInterface::SetOrigin, 2) });
    using I = StreamInfoInterface;
    ExpectSlots({ Slot("GetKind", &I::GetKind, 2), Slot("Skip", &I::Skip, 3), Slot("GetAvailable", &I::GetAvailable, 4),
        Slot("IsEnd", &I::IsEnd, 5), Slot("Peek", &I::Peek, 6), Slot("ReleasePeek", &I::ReleasePeek, 7),
        Slot("GetPosition64", &I::GetPosition64, 8) });
    using B = BufferSizeInterface;
    ExpectSlots({ Slot("SetBufferSize", &B::SetBufferSize, 2), Slot("GetBufferSize", &B::GetBufferSize, 3),
        Slot("GetBufferedBytes", &B::GetBufferedBytes, 4) });
}

// A derived interface numbers its own operations after the inherited ones, so adding an operation
// to a base also moves those of the interfaces built on it.
TEST(StreamInterfaceSlots, ClassInterfacesContinueAfterTheirBases)
{
    using D = DataBufferInterface;
    ExpectSlots({ Slot("SetSize", &D::SetSize, 9), Slot("CopyIn", &D::CopyIn, 10),
        Slot("SetSourceObject", &D::SetSourceObject, 11), Slot("ReadAll", &D::ReadAll, 12),
        Slot("GetDataSize", &D::GetDataSize, 13), Slot("GetData", &D::GetData, 14),
        Slot("SetGrowthFlags", &D::SetGrowthFlags, 15) });
    using M = MemoryBufferInterface;
    ExpectSlots({ Slot("SetBlock", &M::SetBlock, 9), Slot("GetDataSize", &M::GetDataSize, 10),
        Slot("GetData", &M::GetData, 11) });
    // Taking the address through the class interface checks that BytesSinceSaved keeps the 7 it
    // has in RandomReadStreamInterface.
    ExpectSlots({ Slot("BackBuffer BytesSinceSaved", &SourceStreamBackBufferInterface::BytesSinceSaved, 7) });
    using K = SourceStreamBufferInterface;
    ExpectSlots({ Slot("SetSource", &K::SetSource, 2), Slot("GetData", &K::GetData, 3),
        Slot("GetSourceKind", &K::GetSourceKind, 4), Slot("Invalidate", &K::Invalidate, 5),
        Slot("SetBlockSize", &K::SetBlockSize, 6) });
    using T = StreamToStringInterface;
    using ReadCount = UStringPtr& (T::*)(UStringPtr&, int32_t);
    using ReadRange = UStringPtr& (T::*)(UStringPtr&, int32_t, int32_t);
    // ReadText is overloaded, so its plain address would be ambiguous. The casts pick the count
    // form for 3 and the min and max form for 4.
    ExpectSlots({ Slot("ReadChar", &T::ReadChar, 2), Slot("ReadText(count)", static_cast<ReadCount>(&T::ReadText), 3),
        Slot("ReadText(min, max)", static_cast<ReadRange>(&T::ReadText), 4), Slot("SetCodePage", &T::SetCodePage, 5),
        Slot("GetCodePage", &T::GetCodePage, 6), Slot("Reserved", &T::Reserved, 7) });
    using O = StringToStreamInterface;
    ExpectSlots({ Slot("WriteText", &O::WriteText, 2), Slot("WriteString", &O::WriteString, 3),
        Slot("SetCodePage", &O::SetCodePage, 4), Slot("WriteChar", &O::WriteChar, 5), Slot("WriteInt", &O::WriteInt, 6),
        Slot("WriteUInt", &O::WriteUInt, 7), Slot("WriteFormatV", &O::WriteFormatV, 8) });
    using C = CodePageInfoInterface;
    ExpectSlots({ Slot("CodePageByName", &C::CodePageByName, 2), Slot("NameOfCodePage", &C::NameOfCodePage, 3),
        Slot("CodePageKind", &C::CodePageKind, 4) });
    using Q = StatusRequestInterface;
    ExpectSlots({ Slot("HandleRequest", &Q::HandleRequest, 2), Slot("GetRequestPaths", &Q::GetRequestPaths, 3),
        Slot("GetSystemText", &SystemInfoUtilsInterface::GetSystemText, 4) });
}

using ServicesRegistrationTest = ServicesLibraryFixture;

// Creates each class from its interface id and table name, then compares what the object reports
// about itself. A table row leading to the wrong class could still create an object, but the name
// comparison would fail.
TEST_F(ServicesRegistrationTest, EveryClassIsFoundByItsTableName)
{
    struct Entry {
        InterfaceId id;
        const char* name;
    };
    for (const Entry& e : { Entry { 32, "QuellarDataBuffer" }, Entry { 509, "QuellarMemoryBuffer" },
             Entry { 191, "SourceStreamBackBuffer" }, Entry { 194, "SourceStreamBuffer" },
             Entry { 131, "QuellarCodePageInfo" }, Entry { 128, "StreamToString" }, Entry { 126, "StringToStream" } }) {
        QuellarPtr<> made;
        services().CreateInstanceByName(made, e.id, e.name);
        // Ends the test on a null result, because the queries below need a live object.
        ASSERT_TRUE(made) << e.name;
        auto info = QueryAs<ClassInfoInterface>(made);
        ASSERT_TRUE(info) << e.name;
        EXPECT_STREQ(info->GetClassName(), e.name);
        EXPECT_EQ(info->GetPrimaryInterfaceId(), e.id);
        EXPECT_EQ(made->QueryInterface(e.id) != nullptr, true) << e.name;
    }
}

// Every view of a class answers the class's ids: a QueryInterface through any of them lands on
// the same views.
TEST_F(ServicesRegistrationTest, EveryViewOfTheDataBufferAnswersEveryId)
{
    auto buffer = Create<DataBufferInterface>();
    const InterfaceId ids[] = { 32, 186, 190, 188, 1, 206, 197, 196, 205, 189, 12, 283, 284, 679, 19 };
    for (InterfaceId from : ids) {
        InterfaceView* view = buffer->QueryInterface(from);
        ASSERT_NE(view, nullptr) << from;
        // A shared reference block shows that the views belong to one counted object.
        EXPECT_EQ(view->refBlock(), buffer->refBlock()) << from;
        // With 15 ids the two loops compare 225 pairs, so a view that misses even one id is
        // reported with both numbers.
        for (InterfaceId to : ids)
            EXPECT_EQ(view->QueryInterface(to), buffer->QueryInterface(to)) << from << " -> " << to;
    }
    // An id outside the list must give null; a QueryInterface that answered everything would
    // otherwise pass the loops.
    EXPECT_EQ(buffer->QueryInterface(213), nullptr);
}

} // namespace
