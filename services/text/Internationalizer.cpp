/*
 * Answers 8-bit keys with texts from a loaded table and falls back to the key's own text when
 * there is no entry. Load builds the new table without holding the lock, base source first, and
 * swaps it in once it is complete. Translate looks up through its own reference, so a Load or
 * Clear at the same moment cannot destroy the table under it.
 */
#include "services/text/Internationalizer.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/text/TranslationTables.h"

#include <utility>

namespace quellar {

Internationalizer::Internationalizer()
    : InternationalizerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* Internationalizer::QueryInterface(InterfaceId id)
{
    if (id == InternationalizerInterface::kId || id == kAnyInterfaceId)
        return static_cast<InternationalizerInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<BankInterface> Internationalizer::LoadTable(InterfaceView* stream, BankInterface* base)
{
    QuellarPtr<BankInterface> table = MakeTranslationBank();
    // The stream is read into memory once, so that each loader tried can start from the first
    // byte.
    const auto buffer = Create<DataBufferInterface>();
    const auto rewind = QueryAs<SeekableStreamInterface>(buffer);
    if (!stream || !table || !buffer || !rewind || buffer->ReadAll(stream) < 0)
        return {};
    QuellarPtr<EnumeratorInterface> keys;
    QuellarPtr<EnumeratorInterface> values;
    bool loaded = false;
    // Loaders are tried by rising index until one accepts the data or no loader exists for the
    // index.
    for (int32_t index = 0; !loaded; ++index) {
        const auto loader = Create<TranslationTableLoaderInterface>(TranslationTableLoaderInterface::kId, index);
        if (!loader)
            break;
        rewind->Seek(0);
        loaded = loader->Load(buffer.get(), base, keys, values) >= 0;
    }
    if (!loaded || !keys || !values)
        return {};
    while (keys->MoveNext() && values->MoveNext()) {
        InterfaceView* key = nullptr;
        InterfaceView* value = nullptr;
        keys->Current(key);
        values->Current(value);
        table->Set(key, value);
    }
    if (base) {
        QuellarPtr<EnumeratorInterface> baseKeys;
        base->EnumerateKeys(baseKeys, 1);
        while (baseKeys && baseKeys->MoveNext()) {
            InterfaceView* key = nullptr;
            baseKeys->Current(key);
            QuellarPtr<> present;
            // The file's own entries win: a base with a and b under a file with b and c gives a
            // from the base, b and c from the file.
            if (table->Get(present, key))
                continue;
            QuellarPtr<> baseText;
            table->Set(key, base->Get(baseText, key).get());
        }
    }
    return table;
}

ResultCode Internationalizer::Load(int32_t, InterfaceView* source, InterfaceView* baseSource)
{
    QuellarPtr<BankInterface> table = baseSource ? LoadTable(baseSource, nullptr) : QuellarPtr<BankInterface>();
    // If the source fails but the base loaded, the base table is used alone and Load still reports
    // Ok.
    if (QuellarPtr<BankInterface> loaded = LoadTable(source, table.get()))
        table = std::move(loaded);
    // Must be read before the swap, which leaves the old table in this variable. The old table is
    // then released after the inner block has given up the lock.
    const bool hasTable = static_cast<bool>(table);
    {
        ObjectLock guard(lock());
        std::swap(table_, table);
    }
    return hasTable ? Result::Ok : Result::Failed;
}

ResultCode Internationalizer::Clear()
{
    QuellarPtr<BankInterface> dropped;
    ObjectLock guard(lock());
    std::swap(table_, dropped);
    return Result::Ok;
}

QuellarPtr<BankInterface> Internationalizer::Table()
{
    ObjectLock guard(lock());
    return table_;
}

QuellarPtr<QuellarUString>& Internationalizer::Translate(QuellarPtr<QuellarUString>& out, int32_t, const char* key)
{
    out = nullptr;
    if (!key)
        return out;
    if (const QuellarPtr<BankInterface> table = Table()) {
        StringPtr key8;
        CString::FromText(key8, key);
        QuellarPtr<> found;
        table->Get(found, key8.get());
        // An entry that is not a text counts as missing, and the key is used.
        if ((out = QueryAs<QuellarUString>(found)))
            return out;
    }
    return UString::FromMultiByteText(out, 0, key);
}

} // namespace quellar
