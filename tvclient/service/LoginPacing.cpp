/*
 * Answers each login request with a login, a wait or a refusal. A changed catalogue count ends the
 * run of logins but leaves a user's refusal standing, which only Restart lifts.
 */
#include "tvclient/service/LoginPacing.h"

namespace quellar {

void LoginPacing::Restart()
{
    declined_ = false;
    loginsInARow_ = 0;
    waiting_ = false;
    told_ = false;
    backoff_.Succeed();
}

LoginPacing::Decision LoginPacing::OnLoginWanted(int64_t nowMs, int64_t catalogues, int32_t jitterDraw)
{
    if (catalogues != cataloguesSeen_) {
        // A catalogue came after the last login: the session worked, whatever happens now.
        cataloguesSeen_ = catalogues;
        loginsInARow_ = 0;
        waiting_ = false;
        told_ = false;
        backoff_.Succeed();
    }
    if (declined_)
        return {Step::Declined, 0, false};
    if (waiting_ && backoff_.IsWaiting(nowMs))
        return {Step::Wait, backoff_.readyAtMs(), false};
    // Once this pause is over, waiting_ still being set lets one login through; the request after
    // that draws the next pause.
    if (loginsInARow_ >= kMostLoginsInARow && !waiting_) {
        backoff_.Fail(nowMs, jitterDraw);
        waiting_ = true;
        const bool tell = !told_;
        told_ = true;
        return {Step::Wait, backoff_.readyAtMs(), tell};
    }
    waiting_ = false;
    ++loginsInARow_;
    return {Step::LogIn, 0, false};
}

} // namespace quellar
