/*
 * Pins the virtual table positions of the URL, file system, folder and file stream interfaces.
 * Each entry pairs a label and a pointer to a method with the number expected for it, and
 * ExpectSlots compares them; no object is created and no operation is called. An interface that
 * extends another goes on counting after its base, while independent ones start again at 2. Some
 * lists are complete and others name selected methods, which still reveals a shift caused by a
 * change further up the table.
 */
#include "kernel/fs/AlternateOpenInterface.h"
#include "kernel/fs/ApplicationFoldersInterface.h"
#include "kernel/fs/ApplicationPathExInterface.h"
#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/DirectoryEntryInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/fs/FolderProviderInterface.h"
#include "kernel/fs/FolderKindsInterface.h"
#include "kernel/fs/StorageVolumeInterface.h"
#include "kernel/fs/SystemFoldersInterface.h"
#include "services/fs/FileStreamInterfaces.h"
#include "services/url/InetURLInterface.h"
#include "services/url/URLManagerInterface.h"
#include "tests/support/VirtualSlot.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// Plug-ins and the kernel's module scan call these operations by number.
TEST(FileSystemSlots, UrlInterfacesFollowTheirOrder)
{
    using U = URLInterface;
    // Lists 2 to 13 without a gap, so any swap or insertion among these methods is noticed. The
    // two lists below go on from 14 and depend on this one ending at 13.
    ExpectSlots({ Slot("GetSeparator", &U::GetSeparator, 2), Slot("Parse", &U::Parse, 3), Slot("Format", &U::Format, 4),
        Slot("GetScheme", &U::GetScheme, 5), Slot("GetFileName", &U::GetFileName, 6), Slot("GetPath", &U::GetPath, 7),
        Slot("GetSegments", &U::GetSegments, 8), Slot("IsDirectory", &U::IsDirectory, 9),
        Slot("AppendDirectory", &U::AppendDirectory, 10), Slot("AppendFile", &U::AppendFile, 11),
        Slot("ToDirectory", &U::ToDirectory, 12), Slot("GoUp", &U::GoUp, 13) });
    using I = InetURLInterface;
    // Continues directly after GoUp at 13. A method added to URLInterface would move all 21
    // entries here, so new URL operations cannot go into the base without breaking callers by
    // number.
    ExpectSlots({ Slot("GetHost", &I::GetHost, 14), Slot("GetPort", &I::GetPort, 15), Slot("GetUser", &I::GetUser, 16),
        Slot("GetPassword", &I::GetPassword, 17), Slot("GetQueryParam", &I::GetQueryParam, 18),
        Slot("GetQueryParamNames", &I::GetQueryParamNames, 19), Slot("GetRawQuery", &I::GetRawQuery, 20),
        Slot("GetEncodingCodePage", &I::GetEncodingCodePage, 21), Slot("GetPathAndQuery", &I::GetPathAndQuery, 22),
        Slot("FormatQuery", &I::FormatQuery, 23), Slot("SetScheme", &I::SetScheme, 24), Slot("SetHost", &I::SetHost, 25),
        Slot("SetPort", &I::SetPort, 26), Slot("SetUser", &I::SetUser, 27), Slot("SetPassword", &I::SetPassword, 28),
        Slot("AddQueryParam", &I::AddQueryParam, 29), Slot("PrependQueryParam", &I::PrependQueryParam, 30),
        Slot("SetEncodingCodePage", &I::SetEncodingCodePage, 31), Slot("RemoveQueryParam", &I::RemoveQueryParam, 32),
        Slot("Encode", &I::Encode, 33), Slot("Decode", &I::Decode, 34) });
    using M = URLManagerInterface;
    // Also begins at 14, so the same number means GetHost on one interface and GetURLObject on the
    // other. A caller has to hold the right interface before it calls by number.
    ExpectSlots({ Slot("GetURLObject", &M::GetURLObject, 14), Slot("GetFolderName", &M::GetFolderName, 15),
        Slot("GetFolderPath", &M::GetFolderPath, 16) });
}

// Covers many small interfaces, most of them with their own count from 2. A number is therefore
// meaningful only together with its interface, and a method moved from one interface to another
// changes its number even if its signature stays the same.
TEST(FileSystemSlots, FileSystemFamilyFollowsItsOrder)
{
    using F = FileSystemInterface;
    // Three interfaces have an Open at position 2, so two of the labels carry a number in front to
    // show which one failed.
    ExpectSlots({ Slot("Open", &F::Open, 2), Slot("MakeURL", &F::MakeURL, 3), Slot("Move", &F::Move, 4),
        Slot("FindDriver", &F::FindDriver, 5), Slot("CreateFolderPath", &F::CreateFolderPath, 6),
        Slot("Accepts", &FileSystemDriverInterface::Accepts, 2), Slot("93 Open", &FileOpenInterface::Open, 2),
        Slot("110 Open", &AlternateOpenInterface::Open, 2), Slot("Create", &FileCreateInterface::Create, 2),
        Slot("Enumerate", &DirectoryEnumInterface::Enumerate, 2),
        Slot("ReleaseCaches", &CacheReleaseInterface::ReleaseCaches, 2),
        Slot("GetFolder", &FolderProviderInterface::GetFolder, 2),
        Slot("QueryPathEx", &ApplicationPathExInterface::QueryPathEx, 2),
        Slot("QueryValueEx", &ApplicationPathExInterface::QueryValueEx, 3),
        Slot("CheckChanged", &ChangeWatcherInterface::CheckChanged, 2) });
    using G = FileManagementInterface;
    // The names CreateDirectory, DeleteFile and MoveFile are also Windows API names, which its
    // headers define as macros. Including those headers before only some of the interface headers
    // could rename the methods on one side.
    ExpectSlots({ Slot("CreateDirectory", &G::CreateDirectory, 2), Slot("RemoveDirectory", &G::RemoveDirectory, 3),
        Slot("WatchChanges", &G::WatchChanges, 4), Slot("DeleteFile", &G::DeleteFile, 5),
        Slot("MoveFile", &G::MoveFile, 6) });
    using E = DirectoryEntryInterface;
    ExpectSlots({ Slot("GetURL", &E::GetURL, 2), Slot("IsFolder", &E::IsFolder, 3),
        Slot("GetAttributes", &E::GetAttributes, 4), Slot("GetSize", &E::GetSize, 5) });
    using V = StorageVolumeInterface;
    ExpectSlots({ Slot("GetFreeSpace", &V::GetFreeSpace, 2), Slot("GetVolumeKind", &V::GetVolumeKind, 3),
        Slot("GetStorageCards", &V::GetStorageCards, 4) });
    using A = ApplicationFoldersInterface;
    // Position 4 here and position 5 in ApplicationPathInterface both belong to a
    // GetApplicationFolder; the number in this label keeps the two apart in a failure message.
    ExpectSlots({ Slot("GetAppDataFolder", &A::GetAppDataFolder, 2), Slot("GetUserDataFolder", &A::GetUserDataFolder, 3),
        Slot("743 GetApplicationFolder", &A::GetApplicationFolder, 4) });
    using SF = SpecialFoldersInterface;
    // Positions 4 and 5 are not listed. Adding or removing a method there still moves
    // GetUserFolder4 away from 6, but exchanging the two would go unnoticed.
    ExpectSlots({ Slot("GetTempFolder", &SF::GetTempFolder, 2), Slot("GetDocumentsFolder", &SF::GetDocumentsFolder, 3),
        Slot("GetUserFolder4", &SF::GetUserFolder4, 6) });
    using Y = SystemFoldersInterface;
    // Leaves out 3, 5 and 6, so the entries at 4, 7 and 8 act as markers: a method added at 3
    // would push all three up by one.
    ExpectSlots({ Slot("GetDesktopFolder", &Y::GetDesktopFolder, 2), Slot("GetWindowsFolder2", &Y::GetWindowsFolder2, 4),
        Slot("GetStartupFolder", &Y::GetStartupFolder, 7), Slot("GetProgramFilesFolder3", &Y::GetProgramFilesFolder3, 8) });
    using P = ApplicationPathInterface;
    // Complete from 2 to 8, then jumps to 11. QueryObject and QueryObject4 are separate entries at
    // 4 and 11, so a caller cannot derive one number from the other.
    ExpectSlots({ Slot("GetCurrentFolder", &P::GetCurrentFolder, 2), Slot("QueryValue", &P::QueryValue, 3),
        Slot("QueryObject", &P::QueryObject, 4), Slot("GetApplicationFolder", &P::GetApplicationFolder, 5),
        Slot("GetModuleFileName", &P::GetModuleFileName, 6), Slot("CreateTempFolder", &P::CreateTempFolder, 7),
        Slot("CreateTempFileName", &P::CreateTempFileName, 8), Slot("QueryObject4", &P::QueryObject4, 11) });
}

TEST(FileSystemSlots, FileStreamsContinueTheStreamFamily)
{
    using R = QuellarFileReaderInterface;
    // Open comes last at 9, after the reading methods; 5 to 7 are not checked by name, but ReadAt
    // at 8 moves if their count changes.
    ExpectSlots({ Slot("Read", &R::Read, 2), Slot("GetPosition", &R::GetPosition, 3),
        Slot("GetRewindLimit", &R::GetRewindLimit, 4), Slot("ReadAt", &R::ReadAt, 8), Slot("Open", &R::Open, 9) });
    using W = QuellarFileWriterInterface;
    // The writer has its Open at 5 where the reader has it at 9, so code that opens by number must
    // not treat the two alike.
    ExpectSlots({ Slot("Write", &W::Write, 2), Slot("SetLength", &W::SetLength, 3), Slot("WriteAt", &W::WriteAt, 4),
        Slot("Open", &W::Open, 5) });
    // Four unrelated interfaces share this list. GetKey and GetValue are checked as a pair because
    // exchanging them would keep the table the same length and shift nothing else.
    ExpectSlots({ Slot("Load", &QuellarFileInfoInterface::Load, 2),
        Slot("Exchange", &FileInfoRecordInterface::Exchange, 2), Slot("GetKey", &FileInfoValueInterface::GetKey, 2),
        Slot("GetValue", &FileInfoValueInterface::GetValue, 3),
        Slot("OpenLock", &QuellarFileUtilsInterface::OpenLock, 2) });
}

} // namespace
