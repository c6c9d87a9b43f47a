#pragma once

#include "tvclient/service/RetryBackoff.h"

#include <cstdint>

namespace quellar {

// When the client logs in after the service asked for it. A user who declined the login is not
// asked again until they ask for it; a service that keeps asking although each login went through
// gets three logins in a row without a catalogue in between, then one message and pauses that grow
// from 1 s to 5 min before each further automatic login. A delivered catalogue ends the run.
class LoginPacing {
public:
    static constexpr int32_t kMostLoginsInARow = 3;

    enum class Step {
        LogIn,
        // Not now: the login is due at `readyAtMs` (a timer brings it back then).
        Wait,
        // The user declined; only their own request logs in again.
        Declined,
    };

    struct Decision {
        Step step = Step::LogIn;
        int64_t readyAtMs = 0;
        // True once per run of logins: the service keeps asking and the user is to be told.
        bool tellUser = false;
    };

    // The service asks for a login at `nowMs`; `catalogues` is the count of catalogues delivered
    // so far. `jitterDraw` (0 to 32,767) picks a pause inside its band.
    Decision OnLoginWanted(int64_t nowMs, int64_t catalogues, int32_t jitterDraw);
    // The user answered No to trying again.
    void Decline() { declined_ = true; }
    // The user asked to log in: the next request logs in at once.
    void Restart();

    bool declined() const { return declined_; }
    int32_t loginsInARow() const { return loginsInARow_; }

private:
    bool declined_ = false;
    int32_t loginsInARow_ = 0;
    int64_t cataloguesSeen_ = -1;
    bool waiting_ = false;
    bool told_ = false;
    RetryBackoff backoff_;
};

} // namespace quellar
