#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quellar {

// The places visited in one catalogue, kept in a bank of texts that lives in the persisted
// "set-bank", so that the user comes back to the same place after a restart: "0", "1" ... the
// catalogue identifiers, oldest first and without gaps, "index" the position of the current one,
// and "locationID" the identifier of the row last selected there. Without a bank every operation
// does nothing.
class VodHistory {
public:
    // What a deactivation leaves of a long history.
    static constexpr int32_t kKept = 30;

    VodHistory() = default;
    // The history of `key` in `store`; a missing, foreign or broken one is replaced by an empty
    // bank, with a log line for a broken one.
    static VodHistory Open(BankInterface& store, QuellarUString* key);

    // The entry `offset` places from the current one; null without a current one or beyond the ends.
    UStringPtr Entry(int32_t offset) const;
    // Makes `id` the current entry: a new entry after the current one (dropping those ahead of it)
    // unless it is the current one already, or in place of the current one.
    void Navigate(QuellarUString* id, bool newEntry);
    // One place back (< 0) or forward; false when there is none.
    bool Step(int32_t direction);
    // Keeps the last kKept entries.
    void Trim();

    UStringPtr SelectedId() const { return Text(u"locationID"); }
    void SetSelectedId(QuellarUString* id);

private:
    explicit VodHistory(QuellarPtr<BankInterface> bank)
        : bank_(std::move(bank))
    {
    }

    UStringPtr Text(std::u16string_view key) const;
    void SetText(std::u16string_view key, QuellarUString* value);
    void Remove(std::u16string_view key);
    std::optional<int32_t> Index() const;
    void SetIndex(int32_t index);
    // The number of entries: keys "0", "1" ... up to the first missing one.
    int32_t Count() const;
    // Every entry is a text, and "index" names one of them (it is absent only with no entries).
    bool IsSound() const;

    QuellarPtr<BankInterface> bank_;
};

} // namespace quellar
