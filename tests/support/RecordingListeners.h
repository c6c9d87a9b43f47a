#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/value/BoxedValues.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/MenuInterfaces.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quellar::testing {

// A property listener that records every change it hears, with the number of a QuellarInt value
// read during the call (senders may reuse their number objects).
class RecordingPropertyListener final
    : public ObjectBase
    , public PropertyListenerInterface {
public:
    struct Heard {
        std::u16string name;
        InterfaceView* value;
        int32_t number;
    };

    RecordingPropertyListener()
        : PropertyListenerInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == PropertyListenerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override
    {
        const auto number = QueryAs<QuellarInt>(value);
        heard.push_back({name ? std::u16string(name->text(), static_cast<size_t>(name->length())) : u"", value,
            number ? number->Get() : 0});
        return answer;
    }

    std::vector<Heard> heard;
    ResultCode answer = 0;
};

// A notifier that records first and last listener calls as ("first", id) and ("none", id).
class RecordingNotifier final
    : public ObjectBase
    , public ControlNotifierInterface {
public:
    RecordingNotifier()
        : ControlNotifierInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ControlNotifierInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    void OnFirstListener(int32_t id) override
    {
        calls.emplace_back("first", id);
        if (onCall)
            onCall();
    }
    void OnNoListener(int32_t id) override
    {
        calls.emplace_back("none", id);
        if (onCall)
            onCall();
    }

    std::vector<std::pair<std::string, int32_t>> calls;
    // Runs after each call is recorded.
    std::function<void()> onCall;
};

// A control's notify view that records the codes it hears and can run a step on each.
class RecordingNotifyListener final
    : public ObjectBase
    , public ControlNotifyInterface {
public:
    RecordingNotifyListener()
        : ControlNotifyInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ControlNotifyInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    void Notify(int32_t code) override
    {
        codes.push_back(code);
        if (onNotify)
            onNotify(code);
    }

    std::vector<int32_t> codes;
    std::function<void(int32_t)> onNotify;
};

// A menu listener that records the commands with their items and counts the list commands.
class RecordingMenuListener final
    : public ObjectBase
    , public MenuListenerInterface {
public:
    RecordingMenuListener()
        : MenuListenerInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    ResultCode OnMenuCommand(int32_t command, MenuItemInterface* item) override
    {
        commands.emplace_back(command, item);
        return 0;
    }
    ResultCode OnListCommand() override
    {
        ++listCommands;
        return 0;
    }

    std::vector<std::pair<int32_t, MenuItemInterface*>> commands;
    int32_t listCommands = 0;
};

// A browser listener that records the row actions and counts the list commands.
class RecordingBrowserListener final
    : public ObjectBase
    , public BrowserListener {
public:
    struct Action {
        BrowserInterface* browser;
        int32_t index;
        BrowserItemInterface* item;
        int32_t action;
    };

    RecordingBrowserListener()
        : BrowserListener(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == BrowserListener::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* item, int32_t action) override
    {
        actions.push_back({browser, index, item, action});
        return 0;
    }
    ResultCode OnListCommand(BrowserInterface* browser) override
    {
        listCommands.push_back(browser);
        return 0;
    }

    std::vector<Action> actions;
    std::vector<BrowserInterface*> listCommands;
};

} // namespace quellar::testing
