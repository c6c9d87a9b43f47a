#pragma once

#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"

namespace quellar {

// Interface 92: the one entry through which resources named by URL are opened, created, moved,
// deleted and listed. Its Open (operation 2) is FileOpenInterface's: asked with 93, the FileSystem
// answers this view.
class FileSystemInterface : public FileOpenInterface {
public:
    static constexpr InterfaceId kId = 92;

    // A URLManager (106) that has parsed the text.
    virtual QuellarPtr<>& MakeURL(QuellarPtr<>& out, const QuellarUString* text) = 0;
    // The driver's move, else a copy and a delete of the source.
    virtual ResultCode Move(const QuellarUString* source, const QuellarUString* destination) = 0;
    // The first driver that accepts the URL; null for a null URL or when none does.
    virtual QuellarPtr<FileSystemDriverInterface>& FindDriver(QuellarPtr<FileSystemDriverInterface>& out, const QuellarUString* url) = 0;
    // Makes every folder of the path exist, root first; a last component without separator is a
    // file name and is not made.
    virtual ResultCode CreateFolderPath(const QuellarUString* path) = 0;

protected:
    using FileOpenInterface::FileOpenInterface;
    ~FileSystemInterface() = default;
};

} // namespace quellar
