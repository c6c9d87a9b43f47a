#include "platform/linux/fs/RegistryFS.h"

#include "kernel/log/FlushInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/url/UrlText.h"

#include <algorithm>
#include <new>

namespace quellar {

namespace {

// Accepts tests this spelling on the text as given and Enumerate writes it back into entry URLs;
// parsing compares the backslash spelling below, after Normalised has turned the slashes.
constexpr std::u16string_view kScheme = u"registry://";
constexpr std::u16string_view kNormalScheme = u"registry:\\\\";
// The URL spelling of the value whose name is empty. ValueOf needs it because it refuses a URL
// with nothing between the separator and the dot.
constexpr std::u16string_view kDefaultValueName = u"(default)";

// The extension includes its dot, so look-ups in both directions work with text such as ".dword".
struct TypeRow {
    std::u16string_view extension;
    uint32_t type;
};

// Searched in this order both ways: a type lists with its first extension.
constexpr TypeRow kTypeTable[] = {
    {u".bin", 3},
    {u".dword", 4},
    {u".dword_le", 4},
    {u".dword_be", 5},
    {u".expand_string", 2},
    {u".link", 6},
    {u".multy_string", 7},
    {u".none", 0},
    {u".qword", 11},
    {u".qword_le", 11},
    {u".string", 1},
};

// '/' read as '\'; null unless it begins with the scheme and is long enough.
std::optional<std::u16string> Normalised(const QuellarUString* url)
{
    std::u16string text(TextOf(url));
    std::replace(text.begin(), text.end(), u'/', u'\\');
    // The scheme alone is 11 characters and is refused here. Passing this test also means that
    // cutting the scheme off with substr stays in range.
    if (text.size() < RegistryFS::kShortestURL || !text.starts_with(kNormalScheme))
        return std::nullopt;
    return text;
}

// Whether the hive file can hold the name: it is UTF-8, so an unpaired surrogate would be written
// as U+FFFD, and the key or value would come back under another name at the next start.
bool Storable(std::u16string_view name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        // A high surrogate followed by a low one is a valid pair, so both units are stepped over;
        // either kind met alone falls to the next branch and refuses the name.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return false;
    }
    return true;
}

// The root matched exactly, the character after it skipped as the separator.
std::optional<RegistryFS::KeyAddress> KeyOf(std::u16string_view normalised)
{
    const std::u16string_view rest = normalised.substr(kNormalScheme.size());
    for (size_t root = 0; root < host::RegistryStore::kRootNames.size(); ++root) {
        const std::u16string_view name = host::RegistryStore::kRootNames[root];
        if (!rest.starts_with(name))
            continue;
        // A URL that ends with the root has no separator to skip. With a root name of 4 characters
        // and nothing after it, min(4, 5) gives 4 and an empty path, where substr(5) would throw.
        const size_t start = std::min(rest.size(), name.size() + 1);
        if (!Storable(rest.substr(start)))
            return std::nullopt;
        return RegistryFS::KeyAddress {root, std::u16string(rest.substr(start))};
    }
    return std::nullopt;
}

std::optional<RegistryFS::ValueAddress> ValueOf(const QuellarUString* url)
{
    const std::optional<std::u16string> text = Normalised(url);
    if (!text)
        return std::nullopt;
    const size_t dot = text->rfind(u'.');
    if (dot == std::u16string::npos)
        return std::nullopt;
    // A dot in a key name does no harm by itself: in "a.b\c" the text from the last dot is ".b\c",
    // which is no known extension, so the URL is refused as a value.
    const std::optional<uint32_t> type = RegistryFS::TypeOfExtension(std::u16string_view(*text).substr(dot));
    const size_t separator = text->rfind(u'\\', dot);
    // The last test refuses a separator that belongs to the scheme's own two, which would leave no
    // root before the value name. It also keeps the substr in KeyOf within range.
    if (!type || separator == std::u16string::npos || separator + 1 == dot || separator < kNormalScheme.size())
        return std::nullopt;
    std::optional<RegistryFS::KeyAddress> key = KeyOf(std::u16string_view(*text).substr(0, separator));
    if (!key)
        return std::nullopt;
    std::u16string name = text->substr(separator + 1, dot - separator - 1);
    if (!Storable(name))
        return std::nullopt;
    // From here on an empty name stands for the default value, in look-ups as well as in the
    // store.
    if (name == kDefaultValueName)
        name.clear();
    return RegistryFS::ValueAddress {std::move(*key), std::move(name), *type};
}

// A snapshot of one listed item: its URL and folder flag are fixed when MoveNext builds it, so it
// needs no lock and does not notice later changes to the store.
class RegistryEntry final
    : public ObjectBase
    , public DirectoryEntryInterface {
public:
    RegistryEntry(UStringPtr url, bool folder)
        : DirectoryEntryInterface(ownRefBlock())
        , url_(std::move(url))
        , folder_(folder)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DirectoryEntryInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    UStringPtr& GetURL(UStringPtr& out) override
    {
        out = url_;
        return out;
    }
    int32_t IsFolder() override { return folder_ ? 1 : 0; }
    int32_t GetAttributes() override { return 0; }
    // No size is worked out for an entry; -1 is given for keys and values alike.
    int64_t GetSize() override { return -1; }

private:
    const UStringPtr url_;
    const bool folder_;
};

// Lists a key's subkeys, then its values, each in insertion order, by position: a change during
// the walk moves later entries but never breaks it.
class KeyEnumerator final
    : public LockableObjectBase
    , public EnumeratorInterface {
public:
    KeyEnumerator(QuellarPtr<FileSystemDriverInterface> driver, RegistryFS::KeyAddress key, std::u16string folderURL)
        : EnumeratorInterface(ownRefBlock())
        , driver_(std::move(driver))
        , key_(std::move(key))
        , folderURL_(std::move(folderURL))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EnumeratorInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // Gives a plain pointer to the entry that current_ holds; the next MoveNext lets go of that
    // entry. Null before the first MoveNext and after the end.
    InterfaceView*& Current(InterfaceView*& out) override
    {
        ObjectLock guard(lock());
        out = current_.get();
        return out;
    }

    int32_t MoveNext() override
    {
        // Declared before the guard so that it is destroyed after it: the old entry is released
        // once the lock is free, and its destruction never runs under the enumerator's lock.
        QuellarPtr<DirectoryEntryInterface> previous;
        ObjectLock guard(lock());
        previous = std::move(current_);
        if (closed_)
            return 0;
        std::u16string name;
        bool folder = false;
        // EntryAt takes the driver's lock while this object's lock is held. Keep that order:
        // driver code must not call into an enumerator under its own lock.
        if (!static_cast<RegistryFS*>(driver_.get())->EntryAt(key_, index_, name, folder)) {
            // The end is final: entries added to the key later do not reopen this walk.
            closed_ = true;
            return 0;
        }
        ++index_;
        current_ = QuellarPtr<DirectoryEntryInterface>(new (std::nothrow) RegistryEntry(MakeUString(folderURL_ + name), folder));
        return current_ ? 1 : 0;
    }

private:
    // Enumerate passes the RegistryFS itself, which is what makes the static_cast in MoveNext
    // valid.
    const QuellarPtr<FileSystemDriverInterface> driver_;
    const RegistryFS::KeyAddress key_;
    const std::u16string folderURL_;
    // Position over subkeys and values together, as EntryAt counts it. If the subkey at 0 is
    // removed after being listed, the one that was at 1 moves to 0 and this walk passes it by.
    size_t index_ = 0;
    bool closed_ = false;
    QuellarPtr<DirectoryEntryInterface> current_;
};

// Collects the bytes of one value and stores them in one piece at Flush or destruction.
class ValueWriter final
    : public LockableObjectBase
    , public OutputStreamInterface
    , public FlushInterface {
public:
    ValueWriter(QuellarPtr<FileSystemDriverInterface> driver, RegistryFS::ValueAddress value)
        : OutputStreamInterface(ownRefBlock())
        , FlushInterface(ownRefBlock())
        , driver_(std::move(driver))
        , value_(std::move(value))
    {
    }
    // Stores what was written if nobody flushed. After an explicit Flush this call finds closed_
    // set and does nothing, and its result is dropped, so a caller that must know about failure
    // has to flush itself.
    ~ValueWriter() override { Flush(); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == WriteStreamInterface::kId || id == OutputStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<OutputStreamInterface*>(this);
        if (id == FlushInterface::kId)
            return static_cast<FlushInterface*>(this);
        return nullptr;
    }

    ResultCode Write(const void* data, int32_t size) override
    {
        // A null pointer is accepted with size 0, which adds nothing.
        if (size < 0 || (size > 0 && !data))
            return Result::InvalidArgument;
        ObjectLock guard(lock());
        if (closed_)
            return Result::Failed;
        const auto* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return Result::Ok;
    }

    // Works once: the first call closes the writer, whether or not the store then succeeds, and
    // later calls to Write or Flush return Failed. Flushing without any Write stores an empty
    // value, or just the terminator for a string.
    ResultCode Flush() override
    {
        std::vector<uint8_t> bytes;
        {
            // The bytes are taken out in this short scope so that the writer's lock is free before
            // StoreValue takes the driver's lock and saves.
            ObjectLock guard(lock());
            if (closed_)
                return Result::Failed;
            closed_ = true;
            bytes = std::move(bytes_);
        }
        const size_t size = bytes.size();
        // A string is stored with a 16-bit zero at its end, added only if absent: the bytes 41 00
        // become 41 00 00 00, while 41 00 00 00 stay as they are. Open takes one such zero off
        // again.
        if (value_.type == RegistryFS::kTypeString && (size < 2 || bytes[size - 1] != 0 || bytes[size - 2] != 0))
            bytes.insert(bytes.end(), {0, 0});
        return static_cast<RegistryFS*>(driver_.get())->StoreValue(value_, std::move(bytes));
    }

private:
    const QuellarPtr<FileSystemDriverInterface> driver_;
    const RegistryFS::ValueAddress value_;
    std::vector<uint8_t> bytes_;
    bool closed_ = false;
};

} // namespace

RegistryFS::RegistryFS()
    : FileSystemDriverInterface(ownRefBlock())
    , FileOpenInterface(ownRefBlock())
    , FileCreateInterface(ownRefBlock())
    , FileManagementInterface(ownRefBlock())
    , DirectoryEnumInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

// Each interface is a separate base, so the cast decides which base's pointer the caller receives.
InterfaceView* RegistryFS::QueryInterface(InterfaceId id)
{
    switch (id) {
    case FileSystemDriverInterface::kId:
    case kAnyInterfaceId:
        return static_cast<FileSystemDriverInterface*>(this);
    case FileOpenInterface::kId:
        return static_cast<FileOpenInterface*>(this);
    case FileCreateInterface::kId:
        return static_cast<FileCreateInterface*>(this);
    case FileManagementInterface::kId:
        return static_cast<FileManagementInterface*>(this);
    case DirectoryEnumInterface::kId:
        return static_cast<DirectoryEnumInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Compares exactly, case included, and expects the leading dot. ".dword" and ".dword_le" both give
// 4; ".DWORD" gives null.
std::optional<uint32_t> RegistryFS::TypeOfExtension(std::u16string_view extension)
{
    for (const TypeRow& row : kTypeTable) {
        if (row.extension == extension)
            return row.type;
    }
    return std::nullopt;
}

// The first row with the type wins, so a value created as "Width.dword_le" is listed as
// "Width.dword". The view points into the constant table and stays valid.
std::u16string_view RegistryFS::ExtensionOfType(uint32_t type)
{
    for (const TypeRow& row : kTypeTable) {
        if (row.type == type)
            return row.extension;
    }
    return {};
}

// Call it with the driver's lock held: neither the creation on first use nor the store handed out
// is guarded here.
host::RegistryStore& RegistryFS::Store()
{
    if (!store_)
        store_.emplace(host::RegistryStore::DefaultFolder());
    return *store_;
}

// Looks at the prefix only, in exactly this case and with forward slashes. A malformed rest is
// still accepted here and fails later in the operation itself.
ResultCode RegistryFS::Accepts(const QuellarUString* url)
{
    return TextOf(url).starts_with(kScheme) ? Result::Ok : Result::NotThisDriver;
}

QuellarPtr<ReadStreamInterface>& RegistryFS::Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
    int32_t)
{
    out = nullptr;
    const std::optional<ValueAddress> address = ValueOf(url);
    if (!address)
        return out;
    std::vector<uint8_t> bytes;
    {
        ObjectLock guard(lock());
        // The key and value pointers are used only inside this scope, because another thread may
        // change the store once the lock is released.
        const host::RegistryKey* key = Store().Hive(address->key.root).FindKey(address->key.path);
        const host::RegistryKey::Value* value = key ? key->FindValue(address->name) : nullptr;
        if (!value)
            return out;
        bytes = value->data;
        // This checks the type held in the store, not the one the URL's extension gave; the
        // look-up goes by name alone.
        if (value->type == kTypeString && bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
            bytes.resize(bytes.size() - 2);
    }
    QuellarPtr<DataBufferInterface> buffer = quellar::Create<DataBufferInterface>();
    // CopyIn takes a 32-bit length, so larger data is refused before the cast. On these failures
    // out stays null.
    if (!buffer || bytes.size() > static_cast<size_t>(INT32_MAX)
        || buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size())) < 0)
        return out;
    out = std::move(buffer);
    return out;
}

QuellarPtr<WriteStreamInterface>& RegistryFS::Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
    int32_t)
{
    out = nullptr;
    std::optional<ValueAddress> address = ValueOf(url);
    if (!address)
        return out;
    {
        // The key must exist already, as it is not created here. Nothing is stored yet either: the
        // value appears when the writer is flushed or destroyed.
        ObjectLock guard(lock());
        if (!Store().Hive(address->key.root).FindKey(address->key.path))
            return out;
    }
    out = QuellarPtr<WriteStreamInterface>(new (std::nothrow) ValueWriter(
        QuellarPtr<FileSystemDriverInterface>(static_cast<FileSystemDriverInterface*>(this)), std::move(*address)));
    return out;
}

ResultCode RegistryFS::StoreValue(const ValueAddress& value, std::vector<uint8_t> data)
{
    ObjectLock guard(lock());
    // Looked up afresh because the key may have been removed since Create checked it; the bytes
    // are then dropped and the caller gets Failed.
    host::RegistryKey* key = Store().Hive(value.key.root).FindKey(value.key.path);
    if (!key)
        return Result::Failed;
    key->SetValue(value.name, value.type, std::move(data));
    // Failed here comes after SetValue, so it does not mean that the value in the store is
    // unchanged.
    return Store().Save(value.key.root) ? Result::Ok : Result::Failed;
}

bool RegistryFS::EntryAt(const KeyAddress& address, size_t index, std::u16string& name, bool& folder)
{
    ObjectLock guard(lock());
    const host::RegistryKey* key = Store().Hive(address.root).FindKey(address.path);
    if (!key)
        return false;
    if (index < key->subkeys.size()) {
        name = key->subkeys[index]->name;
        folder = true;
        return true;
    }
    // The index now counts values. With 2 subkeys and 3 values, index 3 becomes 1, the second
    // value, and index 5 becomes 3, which is past the end.
    index -= key->subkeys.size();
    if (index >= key->values.size())
        return false;
    const host::RegistryKey::Value& value = key->values[index];
    name = value.name;
    // A type without a table row adds nothing, so such a value is listed under its bare name.
    name += ExtensionOfType(value.type);
    folder = false;
    return true;
}

ResultCode RegistryFS::CreateDirectory(const QuellarUString* url)
{
    const std::optional<std::u16string> text = Normalised(url);
    if (!text)
        return Result::InvalidArgument;
    const std::optional<KeyAddress> address = KeyOf(*text);
    // A path without any key name means the root itself, which cannot be created.
    if (!address || host::SplitRegistryPath(address->path).empty())
        return Result::Failed;
    ObjectLock guard(lock());
    host::RegistryHive& hive = Store().Hive(address->root);
    // Creating an existing key succeeds without a save, since nothing changed.
    if (hive.FindKey(address->path))
        return Result::Ok;
    hive.CreateKey(address->path);
    return Store().Save(address->root) ? Result::Ok : Result::Failed;
}

ResultCode RegistryFS::RemoveDirectory(const QuellarUString* url)
{
    const std::optional<std::u16string> text = Normalised(url);
    if (!text)
        return Result::InvalidArgument;
    // Nothing to do without a root or a key below it.
    const std::optional<KeyAddress> address = KeyOf(*text);
    // Unlike CreateDirectory, this reports success, so a request to remove a root leaves it in
    // place and returns Ok.
    if (!address || host::SplitRegistryPath(address->path).empty())
        return Result::Ok;
    ObjectLock guard(lock());
    if (!Store().Hive(address->root).RemoveKey(address->path))
        return Result::Failed;
    return Store().Save(address->root) ? Result::Ok : Result::Failed;
}

// Gives null for every URL: this driver offers no change notification.
QuellarPtr<ChangeWatcherInterface>& RegistryFS::WatchChanges(QuellarPtr<ChangeWatcherInterface>& out,
    const QuellarUString*, int32_t)
{
    out = nullptr;
    return out;
}

ResultCode RegistryFS::DeleteFile(const QuellarUString* url)
{
    const std::optional<ValueAddress> address = ValueOf(url);
    if (!address)
        return Result::Failed;
    ObjectLock guard(lock());
    host::RegistryKey* key = Store().Hive(address->key.root).FindKey(address->key.path);
    // The extension has to be a known one for ValueOf, but the value is removed by name whatever
    // its stored type. The save follows only if something was removed.
    if (!key || !key->RemoveValue(address->name))
        return Result::Failed;
    return Store().Save(address->key.root) ? Result::Ok : Result::Failed;
}

QuellarPtr<EnumeratorInterface>& RegistryFS::Enumerate(QuellarPtr<EnumeratorInterface>& out,
    const QuellarUString* url, const QuellarUString* pattern)
{
    out = nullptr;
    if (pattern)
        return out;
    const std::optional<std::u16string> text = Normalised(url);
    if (!text)
        return out;
    std::optional<KeyAddress> address = KeyOf(*text);
    if (!address)
        return out;
    {
        ObjectLock guard(lock());
        // Checked up front so that a missing key gives null, while an existing empty key gives an
        // enumerator that ends at once.
        if (!Store().Hive(address->root).FindKey(address->path))
            return out;
    }
    std::u16string folderURL = std::u16string(kScheme) + text->substr(kNormalScheme.size());
    if (!folderURL.ends_with(u'\\'))
        folderURL += u'\\';
    out = QuellarPtr<EnumeratorInterface>(new (std::nothrow) KeyEnumerator(
        QuellarPtr<FileSystemDriverInterface>(static_cast<FileSystemDriverInterface*>(this)), std::move(*address),
        std::move(folderURL)));
    return out;
}

} // namespace quellar
