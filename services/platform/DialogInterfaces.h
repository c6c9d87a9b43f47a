#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// A question or report the system shows in its own box. Made by SysDialogFactoryInterface's
// NewMessageBox; lives for one question.
class MessageBoxInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 785;

    // Button sets: 1 OK and Cancel, 2 Yes and No, 3 Retry and Cancel, any other OK.
    static constexpr int32_t kOkCancel = 1;
    static constexpr int32_t kYesNo = 2;
    static constexpr int32_t kRetryCancel = 3;
    // Icons: 2 warning, 3 and 5 error, 4 information, 6 question, any other none.
    // Answers: 1 OK, 2 Cancel, 3 Yes, 4 No, 5 Retry.
    static constexpr int32_t kAnswerOk = 1;
    static constexpr int32_t kAnswerCancel = 2;
    static constexpr int32_t kAnswerYes = 3;
    static constexpr int32_t kAnswerNo = 4;
    static constexpr int32_t kAnswerRetry = 5;

    virtual ResultCode SetCaption(const QuellarUString* caption) = 0;
    virtual ResultCode SetText(const QuellarUString* text) = 0;
    virtual ResultCode SetButtons(int32_t buttonSet) = 0;
    virtual ResultCode SetIcon(int32_t icon) = 0;
    // The answer; a caption or text not set shows as empty.
    virtual int32_t Show() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MessageBoxInterface() = default;
};

// Interface 784: the system's own message box and the opening of web pages.
class SysDialogFactoryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 784;

    // Unused: null.
    virtual QuellarPtr<>& Reserved2(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<>& Reserved3(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<>& Reserved4(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<MessageBoxInterface>& NewMessageBox(QuellarPtr<MessageBoxInterface>& out) = 0;
    // Opens a web page ("http://" or "https://") in the user's browser: 1 when the opener
    // started, 0 for any other text or when it could not start.
    virtual int32_t OpenDocument(const QuellarUString* url) = 0;
    // A message box with these four settings, shown: its answer.
    virtual int32_t ShowMessageBox(const QuellarUString* caption, const QuellarUString* text, int32_t buttonSet,
        int32_t icon) = 0;
    // Not built: -2.
    virtual ResultCode Reserved8() = 0;
    // The soft-key menu host of the dialogs; the caller keeps it alive. 0.
    virtual ResultCode SetMenuHost(InterfaceView* host) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SysDialogFactoryInterface() = default;
};

// Interface 786: the TV client's dialog factory, which keeps the soft-key menu host of its dialogs.
class QuellarTVDialogFactoryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 786;

    // Keeps `host` (referenced, or null) in place of the previous one; 0.
    virtual ResultCode SetMenuHost(InterfaceView* host) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarTVDialogFactoryInterface() = default;
};

} // namespace quellar
