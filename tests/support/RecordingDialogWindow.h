/*
 * Stands in for a dialog's window object: each window operation turns its arguments into one
 * string, which a private helper appends to a public list before answering 0. A test can thus
 * compare a whole sequence of calls, order included, with plain text. The client is also kept as a
 * pointer, so a test can call back into the dialog the way a window would. No real window is
 * opened, drawn or closed.
 */
#pragma once

#include "kernel/control/DialogInterfaces.h"
#include "kernel/object/ObjectBase.h"

#include <string>
#include <vector>

namespace quellar::testing {

// A dialog's window object that records every call in order, as "Name(arguments)".
class RecordingDialogWindow final
    : public ObjectBase
    , public DialogWindowObjectInterface {
public:
    RecordingDialogWindow()
        : DialogWindowObjectInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DialogWindowObjectInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode SetWindowText(const char16_t* text) override
    {
        // Each UTF-16 unit is narrowed to one char, so expected strings should be ASCII. The text
        // must be non-null and end in a zero, because length() walks to it.
        return Record("SetWindowText(" + std::string(text, text + std::char_traits<char16_t>::length(text)) + ")");
    }
    ResultCode InvalidateWindow(const Rect* rect, int32_t flag) override
    {
        return Record("InvalidateWindow(" + RectText(*rect) + "," + std::to_string(flag) + ")");
    }
    ResultCode SetStyle(int32_t style) override { return Record("SetStyle(" + std::to_string(style) + ")"); }
    ResultCode SetExtendedStyle(int32_t style) override
    {
        return Record("SetExtendedStyle(" + std::to_string(style) + ")");
    }
    ResultCode SetLayered(int32_t layered) override { return Record("SetLayered(" + std::to_string(layered) + ")"); }
    ResultCode SetClient(DialogWindowClientInterface* client) override
    {
        // `this->` is needed because the parameter hides the member. The pointer is kept without a
        // reference, and a null call clears it.
        this->client = client;
        return Record(client ? "SetClient(dialog)" : "SetClient(null)");
    }
    ResultCode SetWindowRect(const Rect* rect) override { return Record("SetWindowRect(" + RectText(*rect) + ")"); }
    ResultCode ShowWindow() override { return Record("ShowWindow()"); }
    ResultCode CloseWindow(intptr_t first, intptr_t second) override
    {
        return Record("CloseWindow(" + std::to_string(first) + "," + std::to_string(second) + ")");
    }
    ResultCode SetShadow(int32_t shift, int32_t dx, int32_t dy) override
    {
        return Record("SetShadow(" + std::to_string(shift) + "," + std::to_string(dx) + "," + std::to_string(dy) + ")");
    }

    static std::string RectText(const Rect& r)
    {
        // No blanks follow the commas: left 1, top 2, right 3, bottom 4 gives "{1,2,3,4}", and
        // expected strings must match that exactly.
        return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + ","
            + std::to_string(r.bottom) + "}";
    }

    std::vector<std::string> calls;
    DialogWindowClientInterface* client = nullptr;

private:
    ResultCode Record(std::string call)
    {
        calls.push_back(std::move(call));
        return 0;
    }
};

} // namespace quellar::testing
