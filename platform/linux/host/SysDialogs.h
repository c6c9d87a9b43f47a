#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/host/MessageBoxStyle.h"
#include "services/platform/DialogInterfaces.h"

#include <string_view>

namespace quellar {

namespace host {

// The answer code a box of `style` gives for the scripted `answer`: the default, or an answer the
// box has no button for, is the box's refusing button ("ok" for a box with only an OK button).
int32_t MessageBoxAnswerCode(MessageBoxAnswer answer, const MessageBoxStyle& style);

// Whether OpenDocument may hand the text to the browser: an "http://" or "https://" URL with a
// host, without blanks or control characters.
bool IsOpenableUrl(std::u16string_view text);

} // namespace host

// A message box, logged with its caption and text. The program's scripted answer (--host-msgbox,
// a script's "answer") answers it; without one the user does, in the host window's own box when
// the window has one and the box is asked for on its thread, else the default answer does.
class SysMessageBox final
    : public ObjectBase
    , public MessageBoxInterface {
public:
    SysMessageBox();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetCaption(const QuellarUString* caption) override;
    ResultCode SetText(const QuellarUString* text) override;
    ResultCode SetButtons(int32_t buttonSet) override;
    ResultCode SetIcon(int32_t icon) override;
    int32_t Show() override;

private:
    QuellarPtr<QuellarUString> caption_;
    QuellarPtr<QuellarUString> text_;
    int32_t buttonSet_ = 0;
    int32_t icon_ = 0;
};

class SysDialogFactory final
    : public LockableObjectBase
    , public SysDialogFactoryInterface
    , public ClassInfoView<"SysDialogFactory", SysDialogFactoryInterface::kId, 2> {
public:
    SysDialogFactory();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Reserved2(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& Reserved3(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& Reserved4(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<MessageBoxInterface>& NewMessageBox(QuellarPtr<MessageBoxInterface>& out) override;
    int32_t OpenDocument(const QuellarUString* url) override;
    int32_t ShowMessageBox(const QuellarUString* caption, const QuellarUString* text, int32_t buttonSet,
        int32_t icon) override;
    ResultCode Reserved8() override { return NotImplementedStub(); }
    ResultCode SetMenuHost(InterfaceView* host) override;

private:
    InterfaceView* menuHost_ = nullptr;
};

class QuellarTVDialogFactory final
    : public LockableObjectBase
    , public QuellarTVDialogFactoryInterface
    , public ClassInfoView<"QuellarTVDialogFactory", QuellarTVDialogFactoryInterface::kId, 2> {
public:
    QuellarTVDialogFactory();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetMenuHost(InterfaceView* host) override;

private:
    QuellarPtr<> menuHost_;
};

} // namespace quellar
