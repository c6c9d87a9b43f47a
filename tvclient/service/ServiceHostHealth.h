#pragma once

#include "kernel/object/QuellarPtr.h"
#include "tvclient/service/RetryBackoff.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quellar {

// The command event a catalogue download posts with what the user is to read in the status line:
// the translated words of the trouble (no host answered, the catalogue could not be read, the
// service's error reply with its HTTP status), or the empty text once a catalogue came.
constexpr int32_t kServiceStatusCommand = 808;

// How each service host ("host" or "host:port") answered lately, one record per process shared by
// every request to the service (catalogues of every folder, the login), so that a failing host is
// asked again only after its pause and no storm of requests builds up however many locations ask.
// Any thread may use it.
class ServiceHostHealth {
public:
    // Whether a request to `host` may go out at `nowMs`: false while it pauses after failures.
    bool MayRequest(const std::u16string& host, int64_t nowMs);
    // A failed request: `down` when the host gave no answer at all. Answers the pause in ms.
    int64_t ReportFailure(const std::u16string& host, int64_t nowMs, bool down);
    void ReportSuccess(const std::u16string& host);
    // Whether the last request to `host` got no answer at all.
    bool IsDown(const std::u16string& host);
    // Counts the catalogues the service delivered, so that the login can tell whether one came
    // between two logins.
    void ReportCatalogue();
    int64_t CataloguesDelivered();

private:
    struct HostState {
        RetryBackoff backoff;
        bool down = false;
    };

    std::mutex mutex_;
    std::map<std::u16string, HostState> hosts_;
    int64_t catalogues_ = 0;
};

// Interface 1144: the object that keeps the process's record of the service hosts, the shared
// device class. A class standing in for the device class without it keeps no record.
class HostHealthHolderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1144;

    virtual ServiceHostHealth& HostHealth() = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~HostHealthHolderInterface() = default;
};

// The process's record, kept by the shared device-class object (which every service request
// consults for its token anyway), with a reference that keeps it alive; empty without that object.
class ServiceHealth {
public:
    ServiceHealth();
    explicit operator bool() const { return health_ != nullptr; }
    ServiceHostHealth* operator->() const { return health_; }
    ServiceHostHealth* get() const { return health_; }

private:
    QuellarPtr<TVClassInterface> owner_;
    ServiceHostHealth* health_ = nullptr;
};

} // namespace quellar
