/*
 * Holds a tree of registry keys in memory and converts it to text and back. Parse goes line by
 * line with a current key: a key line moves it, creating what is missing, and a value line stores
 * into it. Format walks down from the root, writing a key's values before its subkeys. MustEscape
 * serves both directions, so writer and reader agree on which bytes may stand bare in a name.
 */
#include "platform/linux/registry/RegistryHive.h"

#include "kernel/text/CodePage.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quellar::host {

namespace {

// Folds the letters A to Z and nothing else, so 'É' and 'é' stay different names.
char16_t FoldAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Bytes from 0x80 up are not in the list, so multi-byte UTF-8 characters are written as they are.
bool MustEscape(uint8_t byte)
{
    return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\' || byte == '[' || byte == ']' || byte == '%';
}

// Escapes UTF-8 bytes, not UTF-16 units, so two hex digits suffice for each: "a[b" becomes
// "a%5Bb".
void AppendEscaped(std::string& out, std::u16string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : EncodeUtf8(name)) {
        const auto byte = static_cast<uint8_t>(c);
        if (MustEscape(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
}

std::optional<uint8_t> HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<uint8_t> HexByte(char high, char low)
{
    const std::optional<uint8_t> h = HexDigit(high);
    const std::optional<uint8_t> l = HexDigit(low);
    if (!h || !l)
        return std::nullopt;
    return static_cast<uint8_t>(*h << 4 | *l);
}

// A written name back to its text; null when it holds a character that must have been escaped
// or a broken escape.
std::optional<std::u16string> Unescape(std::string_view written)
{
    std::string bytes;
    for (size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '%') {
            // Both digits must lie inside the text: in "%4" the index i + 2 is 2, equal to the
            // size, and the escape is broken.
            if (i + 2 >= written.size())
                return std::nullopt;
            const std::optional<uint8_t> byte = HexByte(written[i + 1], written[i + 2]);
            if (!byte)
                return std::nullopt;
            bytes += static_cast<char>(*byte);
            i += 2;
        } else if (MustEscape(static_cast<uint8_t>(c))) {
            return std::nullopt;
        } else {
            bytes += c;
        }
    }
    // Decoded only once the bytes are complete, as one character's bytes may come from several
    // escapes.
    return DecodeUtf8(bytes);
}

bool ParseKeyLine(std::string_view line, RegistryHive& hive, RegistryKey*& current)
{
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return false;
    std::u16string path;
    std::string_view inner = line.substr(1, line.size() - 2);
    while (true) {
        const size_t separator = inner.find('\\');
        const std::optional<std::u16string> element = Unescape(inner.substr(0, separator));
        if (!element)
            return false;
        if (!path.empty() && !element->empty())
            path += u'\\';
        path += *element;
        if (separator == std::string_view::npos)
            break;
        inner.remove_prefix(separator + 1);
    }
    // CreateKey answers null for the root's own path, so "[]" is caught here and selects the root.
    RegistryKey* key = SplitRegistryPath(path).empty() ? &hive.root() : hive.CreateKey(path);
    if (!key)
        return false;
    current = key;
    return true;
}

// Stores one value line: "Size"=4:10000000 gives the name Size, type 4 and the bytes 10 00 00 00.
// The value is set only after the whole line has parsed, so a bad line leaves the key as it was.
bool ParseValueLine(std::string_view line, RegistryKey& key)
{
    if (line.empty() || line.front() != '"')
        return false;
    // A quote inside a name is written %22, so the next bare quote ends the name.
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=')
        return false;
    const std::optional<std::u16string> name = Unescape(line.substr(1, close - 1));
    if (!name)
        return false;
    std::string_view rest = line.substr(close + 2);
    uint32_t type = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), type);
    // The type needs at least one digit, must fit 32 bits and must be followed by ':'; the data
    // after it may be empty.
    if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != ':')
        return false;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()) + 1);
    if (rest.size() % 2 != 0)
        return false;
    std::vector<uint8_t> data;
    data.reserve(rest.size() / 2);
    for (size_t i = 0; i < rest.size(); i += 2) {
        const std::optional<uint8_t> byte = HexByte(rest[i], rest[i + 1]);
        if (!byte)
            return false;
        data.push_back(*byte);
    }
    key.SetValue(*name, type, std::move(data));
    return true;
}

// `path` is already escaped and grows by one escaped element per level, so it goes into the line
// unchanged.
void FormatKey(std::string& out, const RegistryKey& key, const std::string& path, bool isRoot)
{
    // A root without values gets no line, since Parse starts at the root anyway; with values its
    // line is "[]".
    if (!isRoot || !key.values.empty())
        out += '[' + path + "]\n";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const RegistryKey::Value& value : key.values) {
        out += '"';
        AppendEscaped(out, value.name);
        out += "\"=" + std::to_string(value.type) + ':';
        for (const uint8_t byte : value.data) {
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        out += '\n';
    }
    for (const std::unique_ptr<RegistryKey>& subkey : key.subkeys) {
        std::string subpath = path;
        if (!isRoot)
            subpath += '\\';
        AppendEscaped(subpath, subkey->name);
        FormatKey(out, *subkey, subpath, false);
    }
}

} // namespace

bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b)
{
    // Sizes are compared first because std::equal gets only the start of b and would read past a
    // shorter one.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

std::vector<std::u16string_view> SplitRegistryPath(std::u16string_view path)
{
    std::vector<std::u16string_view> elements;
    while (!path.empty()) {
        const size_t separator = path.find(u'\\');
        const std::u16string_view element = path.substr(0, separator);
        if (!element.empty())
            elements.push_back(element);
        if (separator == std::u16string_view::npos)
            break;
        path.remove_prefix(separator + 1);
    }
    return elements;
}

// The found key stays owned by this one. The pointer holds while other subkeys are added, since
// the list moves only the unique_ptrs, and ends with the key's removal.
RegistryKey* RegistryKey::FindSubkey(std::u16string_view subkeyName) const
{
    for (const std::unique_ptr<RegistryKey>& subkey : subkeys) {
        if (RegistryNamesEqual(subkey->name, subkeyName))
            return subkey.get();
    }
    return nullptr;
}

// The pointer leads into `values` itself, so adding or removing a value can invalidate it.
const RegistryKey::Value* RegistryKey::FindValue(std::u16string_view valueName) const
{
    for (const Value& value : values) {
        if (RegistryNamesEqual(value.name, valueName))
            return &value;
    }
    return nullptr;
}

// A value found under the same name keeps its place and the spelling it was first stored with;
// only type and data are replaced.
void RegistryKey::SetValue(std::u16string_view valueName, uint32_t type, std::vector<uint8_t> data)
{
    for (Value& value : values) {
        if (RegistryNamesEqual(value.name, valueName)) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    values.push_back(Value { std::u16string(valueName), type, std::move(data) });
}

bool RegistryKey::RemoveValue(std::u16string_view valueName)
{
    const auto found = std::find_if(values.begin(), values.end(),
        [valueName](const Value& value) { return RegistryNamesEqual(value.name, valueName); });
    if (found == values.end())
        return false;
    values.erase(found);
    return true;
}

RegistryHive::RegistryHive()
    : root_(std::make_unique<RegistryKey>())
{
}

RegistryKey* RegistryHive::FindKey(std::u16string_view path) const
{
    RegistryKey* key = root_.get();
    for (const std::u16string_view element : SplitRegistryPath(path)) {
        key = key->FindSubkey(element);
        if (!key)
            return nullptr;
    }
    return key;
}

// Existing keys keep their spelling; only the ones made here take the path's: with "Soft" present,
// "SOFT\New" adds New below Soft.
RegistryKey* RegistryHive::CreateKey(std::u16string_view path)
{
    const std::vector<std::u16string_view> elements = SplitRegistryPath(path);
    if (elements.empty())
        return nullptr;
    RegistryKey* key = root_.get();
    for (const std::u16string_view element : elements) {
        RegistryKey* next = key->FindSubkey(element);
        if (!next) {
            key->subkeys.push_back(std::make_unique<RegistryKey>());
            next = key->subkeys.back().get();
            next->name = std::u16string(element);
        }
        key = next;
    }
    return key;
}

// Stops at the parent, because the unique_ptr to erase sits in the parent's list.
bool RegistryHive::RemoveKey(std::u16string_view path)
{
    std::vector<std::u16string_view> elements = SplitRegistryPath(path);
    if (elements.empty())
        return false;
    const std::u16string_view last = elements.back();
    elements.pop_back();
    RegistryKey* parent = root_.get();
    for (const std::u16string_view element : elements) {
        parent = parent->FindSubkey(element);
        if (!parent)
            return false;
    }
    const auto found = std::find_if(parent->subkeys.begin(), parent->subkeys.end(),
        [last](const std::unique_ptr<RegistryKey>& key) { return RegistryNamesEqual(key->name, last); });
    if (found == parent->subkeys.end())
        return false;
    parent->subkeys.erase(found);
    return true;
}

RegistryHive RegistryHive::Parse(std::string_view text, size_t& skipped)
{
    RegistryHive hive;
    skipped = 0;
    // Value lines ahead of the first key line go to the root.
    RegistryKey* current = &hive.root();
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const bool parsed = line.front() == '[' ? ParseKeyLine(line, hive, current) : ParseValueLine(line, *current);
        if (!parsed)
            ++skipped;
    }
    return hive;
}

std::string RegistryHive::Format() const
{
    std::string out;
    FormatKey(out, *root_, std::string(), true);
    return out;
}

} // namespace quellar::host
