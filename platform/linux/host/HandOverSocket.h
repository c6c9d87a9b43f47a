#pragma once

#include "platform/linux/fs/FileDescriptor.h"
#include "platform/linux/sound/WaveStreamThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quellar::host {

// Where the first instance listens: $XDG_RUNTIME_DIR/QuellarTV.sock, else QuellarTV.sock in the
// folder "QuellarTV" of the application-data folder `dataFolder` (ending in "/").
std::string HandOverSocketPath(const std::string& dataFolder);

// Makes the folder (and its missing parents, for the user alone) when missing and lets only the
// user enter it, tightening one that exists;
// false when it is not the user's own folder or cannot be made private.
bool MakePrivateFolder(const std::string& folder);

// What a connection carries: the tag (4 bytes, little-endian), then the argument's UTF-16 units
// (2 bytes each, little-endian), then a 0 unit.
std::string HandOverRecord(uint32_t tag, std::u16string_view argument);

// The first instance's end: a UNIX socket in a folder only the user may enter, taking
// connections of the user's own processes only. Each complete hand-over (its 0 unit received) is
// passed on, unit by unit and then the 0, on the listener's thread; a connection that breaks off
// or sends more than the receiver keeps is dropped without passing anything on.
class HandOverListener {
public:
    using Deliver = std::function<void(uint32_t tag, char16_t unit)>;

    enum class Outcome { Listening, OtherInstance, Failed };

    // Listens at `path`, unless another instance listens there already. `peerUid` is the only
    // user whose connections count (the process's own user).
    static std::unique_ptr<HandOverListener> Listen(const std::string& path, Deliver deliver, Outcome& outcome,
        uid_t peerUid);
    ~HandOverListener();

private:
    HandOverListener(std::string path, FileDescriptor socket, FileDescriptor wakeRead, FileDescriptor wakeWrite,
        Deliver deliver, uid_t peerUid);

    void Run();
    void Serve(int connection);

    const std::string path_;
    FileDescriptor socket_;
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    const Deliver deliver_;
    const uid_t peerUid_;
    WaveStreamThread thread_;
};

// The second instance's end: sends the record to the instance listening at `path`. False when
// none listens there.
bool HandOverSend(const std::string& path, uint32_t tag, std::u16string_view argument);

} // namespace quellar::host
