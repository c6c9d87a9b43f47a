#pragma once

#include "controls/ControlState.h"
#include "controls/ControlSwitcher.h"
#include "tests/controls/SkinFixture.h"
#include "tests/support/RecordingListeners.h"
#include "tests/support/TestRootHost.h"

#include <algorithm>

namespace quellar::testing {

// Switches and buttons loaded from small documents whose named controls a fake parser hands
// out, attached to a root host whose properties a recording listener hears.
class SwitchFixture : public SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
        events = QuellarPtr<RecordingPropertyListener>(new RecordingPropertyListener);
    }
    void TearDown() override
    {
        for (ControlInterface* control : attached)
            control->SetHost(nullptr);
        attached.clear();
        held.clear();
        parser = nullptr;
        host = nullptr;
        events = nullptr;
        SkinFixture::TearDown();
    }

    // A page named `name` for the parser: a state holding one test element named `child`.
    TestElement* AddPage(const char16_t* name, const char16_t* child)
    {
        auto page = MakeControl<ControlState>();
        auto element = MakeControl<TestElement>();
        element->SetName(UText(child).get());
        page->AddChild(element.view(), 0, 0, 0, nullptr);
        parser->styles[name] = QuellarPtr<ControlInterface>(page.view());
        held.push_back(QuellarPtr<ControlInterface>(page.view()));
        return element.get();
    }
    // A look for the parser: a test element.
    TestElement* AddLook(const char16_t* name)
    {
        auto look = MakeControl<TestElement>();
        parser->styles[name] = QuellarPtr<ControlInterface>(look.view());
        held.push_back(QuellarPtr<ControlInterface>(look.view()));
        return look.get();
    }

    // Loads a control of class T from the document; the load's result in `loadResult`.
    template<class T>
    HeldControl<T> Load(std::string_view xml)
    {
        auto control = MakeControl<T>();
        const auto tag = ParseDocument(xml);
        loadResult = control->LoadAttributes(tag.get(), parser.get());
        held.push_back(QuellarPtr<ControlInterface>(control.view()));
        return control;
    }

    void Attach(ControlInterface* control, Rect place = {0, 0, 100, 40})
    {
        control->SetHost(host.get());
        control->SetRect(&place, 0);
        attached.push_back(control);
    }

    void Watch(std::initializer_list<const char16_t*> names)
    {
        for (const char16_t* name : names)
            host->properties->Subscribe(events.get(), UText(name).get());
    }
    void Set(const char16_t* name, InterfaceView* value) { host->properties->SetProperty(nullptr, UText(name).get(), value); }
    void SetText(const char16_t* name, const char16_t* text) { Set(name, UText(text).get()); }

    // The names heard since the last call.
    std::vector<std::u16string> Heard()
    {
        std::vector<std::u16string> names;
        for (const auto& entry : events->heard)
            names.push_back(entry.name);
        events->heard.clear();
        return names;
    }

    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    QuellarPtr<RecordingPropertyListener> events;
    std::vector<QuellarPtr<ControlInterface>> held;
    std::vector<ControlInterface*> attached;
    ResultCode loadResult = 0;
};

using Names = std::vector<std::u16string>;

} // namespace quellar::testing
