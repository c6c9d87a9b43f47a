#pragma once

#include "kernel/value/BoxedValues.h"
#include "tests/support/TestControls.h"

#include <optional>
#include <string>
#include <vector>

namespace quellar::testing {

// A row template of a fixed preferred size. Its clones record every property change they are
// told, reading texts and numbers during the call (senders reuse and drop their value objects).
class RecordingRow final : public MobileGlyphPosition {
public:
    struct Heard {
        std::u16string name;
        InterfaceView* value;
        std::optional<std::u16string> text;
        std::optional<int32_t> number;
    };

    explicit RecordingRow(Size pref) { SetPrefSize(&pref); }

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        auto* copy = new (std::nothrow) RecordingRow(*this);
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }
    const char16_t* GetTag() override { return u"row"; }
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override
    {
        Heard entry{FakeSkinParser::Text(name), value, std::nullopt, std::nullopt};
        if (const auto text = QueryAs<QuellarUString>(value))
            entry.text = FakeSkinParser::Text(text.get());
        if (const auto number = QueryAs<QuellarInt>(value))
            entry.number = number->Get();
        heard.push_back(std::move(entry));
        return 0;
    }

    // What the last change of name said: its text, "<null>" for no value, "<number>" for a number,
    // "<not told>" when the name never came.
    std::u16string Told(const std::u16string& name) const
    {
        for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
            if (it->name != name)
                continue;
            if (it->text)
                return *it->text;
            return it->number ? u"<number>" : (it->value ? u"<object>" : u"<null>");
        }
        return u"<not told>";
    }
    std::optional<int32_t> Number(const std::u16string& name) const
    {
        for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
            if (it->name == name)
                return it->number;
        }
        return std::nullopt;
    }
    std::vector<std::u16string> Names() const
    {
        std::vector<std::u16string> names;
        for (const Heard& entry : heard)
            names.push_back(entry.name);
        return names;
    }

    std::vector<Heard> heard;

private:
    RecordingRow(const RecordingRow& source)
        : MobileGlyphPosition(source)
    {
    }
};

} // namespace quellar::testing
