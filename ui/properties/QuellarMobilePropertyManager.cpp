/*
 * Keeps named property values with their listeners, and saves and loads them as XML. Each name has
 * one record in a bank, made either by Store for a value or by Subscribe for a listener that comes
 * first. SetProperty stores and tells listeners at once, Declare only stores, and PostProperty
 * stores and marks the record for a later FlushTo. FlushTo either tells the manager's own
 * listeners or passes the marked values to a given host. The flags postsPending_ and
 * postsDelivered_ let it return early when there is nothing to do.
 */
#include "ui/properties/QuellarMobilePropertyManager.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/properties/PropertyNames.h"
#include "ui/properties/PropertyRecord.h"

#include <new>

namespace quellar {

namespace {

// Every stored record in name order, on an enumerator of this moment.
template<class Visit>
void ForEachRecord(BankInterface* records, Visit visit)
{
    QuellarPtr<EnumeratorInterface> pass;
    if (!records || !records->EnumerateValues(pass, 1))
        return;
    while (pass->MoveNext() == 1) {
        InterfaceView* stored = nullptr;
        pass->Current(stored);
        // An entry without a record is passed over; only a visitor that returns false ends the
        // pass early.
        if (PropertyRecord* record = PropertyRecord::From(stored); record && !visit(*record))
            return;
    }
}

// Calls every listener of the record with its name and value: the first negative result, else
// the last one; `result` is left alone when there is no listener.
void TellListeners(PropertyRecord& record, QuellarUString* name, ResultCode& result, bool& failed)
{
    // Most properties have no listener: the pass over a copy of the list is made only for those
    // that do.
    QuellarPtr<EnumeratorInterface> pass;
    if (!record.listeners || record.listeners->Count() == 0 || !record.listeners->GetEnumerator(pass, 1))
        return;
    while (pass->MoveNext() == 1) {
        InterfaceView* listener = nullptr;
        pass->Current(listener);
        if (!listener)
            continue;
        // The cast is valid because Subscribe adds listeners to the array as
        // PropertyListenerInterface. The value is read anew for each call, so if one listener sets
        // the property again, those after it receive the newer value.
        const ResultCode answer = static_cast<PropertyListenerInterface*>(listener)->OnPropertyChanged(
            name, record.value.get());
        // A failure freezes the result but does not stop the calls: answers 0, -1, 1 give -1,
        // while 0, 1 give 1. `failed` belongs to the caller, so in DeliverLocally the first
        // failure holds across all records.
        if (!failed) {
            result = answer;
            failed = answer < 0;
        }
    }
}

// One "property" or "record" element of a document for a value, or null for a value that the
// document has no type for (the element then carries only its name).
QuellarPtr<XMLTagInterface> WriteValue(const char16_t* tag, QuellarUString* name, InterfaceView* value);

void WriteBank(XMLTagInterface* element, BankInterface* bank)
{
    QuellarPtr<EnumeratorInterface> keys;
    if (!bank->EnumerateKeys(keys, 1))
        return;
    while (keys->MoveNext() == 1) {
        InterfaceView* key = nullptr;
        keys->Current(key);
        const auto keyName = QueryAs<QuellarUString>(key);
        QuellarPtr<> entry;
        bank->Get(entry, key);
        // Keys that are not strings and entries without a value have no form in the document and
        // are left out.
        if (!keyName || !entry)
            continue;
        // WriteValue calls back here for a bank inside the bank, so nested banks become nested
        // "record" elements.
        if (const auto child = WriteValue(u"record", keyName.get(), entry.get()))
            element->Add(child.get());
    }
}

QuellarPtr<XMLTagInterface> WriteValue(const char16_t* tag, QuellarUString* name, InterfaceView* value)
{
    auto element = Create<XMLTagInterface>();
    UStringPtr tagName;
    if (!element || !UString::FromLiteral(tagName, tag) || element->SetName(tagName.get()) < 0)
        return {};
    element->SetAttribute(u"name", name);
    UStringPtr typeWord;
    // The first interface that matches decides the type. A QuellarInt of 5 gives type "integer"
    // and value "5"; a value matching none of the three gets no type, and ReadValue later yields
    // null for it.
    if (const auto text = QueryAs<QuellarUString>(value)) {
        element->SetAttribute(u"type", UString::FromLiteral(typeWord, u"string").get());
        element->SetAttribute(u"value", text.get());
    } else if (const auto number = QueryAs<QuellarInt>(value)) {
        element->SetAttribute(u"type", UString::FromLiteral(typeWord, u"integer").get());
        element->SetAttributeInt(u"value", number->Get());
    } else if (const auto bank = QueryAs<BankInterface>(value)) {
        element->SetAttribute(u"type", UString::FromLiteral(typeWord, u"bank").get());
        WriteBank(element.get(), bank.get());
    }
    return element;
}

// Every child element of element named tag.
template<class Visit>
void ForEachChild(XMLTagInterface* element, const char16_t* tag, Visit visit)
{
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!element->EnumerateChildTags(children))
        return;
    while (children->MoveNext() == 1) {
        InterfaceView* stored = nullptr;
        children->Current(stored);
        const auto child = QueryAs<XMLTagInterface>(stored);
        UStringPtr childName;
        // Looks at direct children only; elements with other names are passed over without an
        // error.
        if (child && child->GetName(childName) && NameIs(childName.get(), tag))
            visit(child.get());
    }
}

// The value a "property" or "record" element describes, or null.
QuellarPtr<> ReadValue(XMLTagInterface* element)
{
    const QuellarUString* type = element->GetAttribute(u"type", -1);
    const QuellarUString* text = element->GetAttribute(u"value", -1);
    if (NameIs(type, u"string") && text)
        return QuellarPtr<>(const_cast<QuellarUString*>(text));
    if (NameIs(type, u"integer") && text) {
        // The text "42" becomes a new QuellarInt holding 42; when none can be created the result
        // is null, like an unknown type.
        auto number = Create<QuellarInt>();
        if (number)
            number->Set(UString::ToInt(text));
        return number;
    }
    if (NameIs(type, u"bank")) {
        const auto bank = MakeNameBank();
        if (!bank)
            return {};
        ForEachChild(element, u"record", [&](XMLTagInterface* record) {
            const QuellarUString* name = record->GetAttribute(u"name", -1);
            // A record without a name or with an unreadable value is dropped, and the rest of the
            // bank still loads.
            if (const auto entry = ReadValue(record); name && entry)
                bank->Set(const_cast<QuellarUString*>(name), entry.get());
        });
        return bank;
    }
    return {};
}

} // namespace

// The bank is null when it could not be created. Find then finds nothing and Store fails, so
// setting, posting and declaring answer Failed.
QuellarMobilePropertyManager::QuellarMobilePropertyManager()
    : PropertyManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , records_(MakeNameBank())
{
}

InterfaceView* QuellarMobilePropertyManager::QueryInterface(InterfaceId id)
{
    if (id == PropertyManagerInterface::kId || id == PropertyHostInterface::kId || id == kAnyInterfaceId)
        return static_cast<PropertyManagerInterface*>(this);
    return AnswerClassInfo(id);
}

// Returns a counted reference, so the record outlives its removal from the bank for as long as the
// caller holds it.
QuellarPtr<PropertyRecord> QuellarMobilePropertyManager::Find(QuellarUString* name)
{
    QuellarPtr<> stored;
    if (!records_ || !name)
        return {};
    records_->Get(stored, name);
    return QuellarPtr<PropertyRecord>(PropertyRecord::From(stored.get()));
}

QuellarPtr<PropertyRecord> QuellarMobilePropertyManager::Store(QuellarUString* name, InterfaceView* value)
{
    // A record that a subscription made is reused and keeps declared 0 even once it has a value.
    // IsNotLocal goes on answering 1 for it, and DeliverLocally does not tell its listeners.
    QuellarPtr<PropertyRecord> record = Find(name);
    if (!record) {
        if (!records_ || !name)
            return {};
        auto listeners = Create<QuellarSmartArray>();
        record = QuellarPtr<PropertyRecord>(
            listeners ? new (std::nothrow) PropertyRecord(name, 1, std::move(listeners)) : nullptr);
        if (!record || records_->Set(name, static_cast<InternalObjectInterface*>(record.get())) < 0)
            return {};
    }
    // The sender of an earlier post no longer matches the value, but the pending mark stays. After
    // posting 1 and then setting 2, a flush to a host sends 2 with a null sender.
    record->pendingSender = nullptr;
    // Numbers are copied into the record's own number object, which holders of an earlier value
    // keep seeing: senders reuse their number objects for other values.
    if (const auto number = QueryAs<QuellarInt>(value)) {
        // An existing number object is written in place; a new one is made only when the record
        // held null or another kind of value.
        auto own = QueryAs<QuellarInt>(record->value);
        if (!own) {
            own = Create<QuellarInt>();
            record->value = own;
        }
        if (own)
            own->Set(number->Get());
    } else {
        // A null value also ends up here: the property then reads as null but its record remains,
        // so Has still answers 1.
        record->value = QuellarPtr<>(value);
    }
    return record;
}

ResultCode QuellarMobilePropertyManager::Subscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    QuellarPtr<PropertyRecord> record = Find(name);
    // Lets a listener subscribe before the property has a value. The record is marked undeclared,
    // so the name still counts as not local.
    if (!record) {
        auto listeners = Create<QuellarSmartArray>();
        record = QuellarPtr<PropertyRecord>(
            listeners && name ? new (std::nothrow) PropertyRecord(name, 0, std::move(listeners)) : nullptr);
        if (!record || records_->Set(name, static_cast<InternalObjectInterface*>(record.get())) < 0)
            return Result::Failed;
    }
    // A second subscription to the same name adds nothing and answers 1, so each listener is
    // called once per change.
    if (record->listeners->IndexOf(listener, nullptr) >= 0)
        return 1;
    record->listeners->Add(listener);
    return Result::Ok;
}

ResultCode QuellarMobilePropertyManager::Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    const QuellarPtr<PropertyRecord> record = Find(name);
    if (!record || record->listeners->IndexOf(listener, nullptr) < 0)
        return Result::Failed;
    // The listener may hold its last reference here: keep it until the array let go of it.
    const QuellarPtr<> keep(listener);
    // The record stays in the bank even when its last listener has gone.
    record->listeners->RemoveAll(listener, nullptr);
    return Result::Ok;
}

QuellarPtr<>& QuellarMobilePropertyManager::GetProperty(QuellarPtr<>& out, InterfaceView*, QuellarUString* name)
{
    const QuellarPtr<PropertyRecord> record = Find(name);
    // An unknown name and a null value look the same here; Has tells them apart. A number is the
    // record's own object, so a later Store changes what the caller holds.
    out = record ? record->value : QuellarPtr<>();
    return out;
}

ResultCode QuellarMobilePropertyManager::SetProperty(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    // This reference keeps the record alive while its listeners run, even if one of them clears
    // the manager.
    const QuellarPtr<PropertyRecord> record = Store(name, value);
    if (!record)
        return Result::Failed;
    ResultCode ignored = 0;
    bool failed = false;
    // Listeners are called before SetProperty returns, also when the new value equals the old one,
    // and their answers do not affect the result.
    TellListeners(*record, name, ignored, failed);
    return Result::Ok;
}

ResultCode QuellarMobilePropertyManager::PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    const QuellarPtr<PropertyRecord> record = Store(name, value);
    if (!record)
        return Result::Failed;
    // The value can be read at once; only the notification waits. Posting 1 and then 2 before a
    // flush delivers once, with 2 and the last sender.
    record->pending = 1;
    record->pendingSender = QuellarPtr<>(sender);
    postsDelivered_ = 0;
    postsPending_ = true;
    return Result::Ok;
}

ResultCode QuellarMobilePropertyManager::Declare(QuellarUString* name, InterfaceView* value)
{
    return Store(name, value) ? Result::Ok : Result::Failed;
}

ResultCode QuellarMobilePropertyManager::DeliverLocally(bool onlyPending)
{
    ResultCode result = 0;
    bool failed = false;
    // Lowered before the pass, so that a post made by a listener during it raises the flag again.
    postsPending_ = false;
    ForEachRecord(records_.get(), [&](PropertyRecord& record) {
        // NotifyAll comes here with onlyPending false and reaches each declared record. The marks
        // are cleared either way, so posts made before NotifyAll are not sent to a host by a later
        // flush.
        if (record.declared && (record.pending || !onlyPending))
            TellListeners(record, record.name.get(), result, failed);
        record.pendingSender = nullptr;
        record.pending = 0;
        return true;
    });
    return result;
}

ResultCode QuellarMobilePropertyManager::FlushTo(PropertyHostInterface* host)
{
    if (!host) {
        // Without a host, a repeated flush does nothing until PostProperty resets this flag.
        if (postsDelivered_)
            return Result::Ok;
        const ResultCode result = DeliverLocally(true);
        postsDelivered_ = 1;
        return result;
    }
    // The host flushes on every refresh, mostly with nothing posted: the pass over every record
    // (on a copy of the bank) is made only after a post.
    if (!postsPending_) {
        postsDelivered_ = 1;
        return Result::Ok;
    }
    // Lowered before the host is called, because the host's handling may post to this manager
    // again and that post must stay noted.
    postsPending_ = false;
    ResultCode result = 0;
    ForEachRecord(records_.get(), [&](PropertyRecord& record) {
        // Leaves before touching the record, so its mark and sender survive. With A, B and C
        // pending and B refused, A and B are done and C waits for the next flush.
        if (result < 0)
            return false;
        const QuellarPtr<> sender = std::move(record.pendingSender);
        if (record.pending) {
            // Cleared before the call, so a new post to this property from within it keeps its
            // mark. It also means that a refused value is not sent again.
            record.pending = 0;
            result = host->SetProperty(sender.get(), record.name.get(), record.value.get());
        }
        return true;
    });
    // The records after a refused one stay pending for the next flush.
    if (result < 0)
        postsPending_ = true;
    postsDelivered_ = 1;
    return result;
}

int32_t QuellarMobilePropertyManager::Has(QuellarUString* name)
{
    // Counts records made by a subscription too; use IsNotLocal to ask whether a value operation
    // made the property.
    return Find(name) ? 1 : 0;
}

ResultCode QuellarMobilePropertyManager::NotifyAll()
{
    return DeliverLocally(false);
}

int32_t QuellarMobilePropertyManager::IsNotLocal(InterfaceView*, QuellarUString* name)
{
    const QuellarPtr<PropertyRecord> record = Find(name);
    // An unknown name answers 1 as well, the same as one that has only been subscribed to.
    return record && record->declared ? 0 : 1;
}

ResultCode QuellarMobilePropertyManager::Clear(intptr_t)
{
    // The listeners live in the records, so this ends every subscription as well as removing the
    // values.
    if (records_)
        records_->Clear();
    return Result::Ok;
}

QuellarPtr<EnumeratorInterface>& QuellarMobilePropertyManager::GetAll(QuellarPtr<EnumeratorInterface>& out)
{
    out = nullptr;
    // The names include those known only through a subscription, whose value may be null.
    if (records_)
        records_->EnumerateKeys(out, 1);
    return out;
}

QuellarPtr<PropertyManagerInterface>& QuellarMobilePropertyManager::Clone(QuellarPtr<PropertyManagerInterface>& out)
{
    out = nullptr;
    auto* made = new (std::nothrow) QuellarMobilePropertyManager();
    if (!made)
        return out;
    out = QuellarPtr<PropertyManagerInterface>(made);
    if (!made->records_)
        return out;
    ForEachRecord(records_.get(), [&](PropertyRecord& source) {
        // Each copied record starts with an empty listener list and nothing pending: the clone
        // takes over names, values and the declared mark, but no subscriptions or posts.
        auto listeners = Create<QuellarSmartArray>();
        const QuellarPtr<PropertyRecord> copy(
            listeners ? new (std::nothrow) PropertyRecord(source.name.get(), source.declared, std::move(listeners))
                      : nullptr);
        // Gives up this one record and goes on with the others, so a clone made when memory is
        // short may lack properties.
        if (!copy)
            return true;
        // A value that does not offer CloneableInterface is not shared with the clone; its
        // property is there but null.
        if (const auto cloneable = QueryAs<CloneableInterface>(source.value))
            cloneable->Clone(copy->value, 1);
        made->records_->Set(source.name.get(), static_cast<InternalObjectInterface*>(copy.get()));
        return true;
    });
    return out;
}

QuellarPtr<XMLTagInterface>& QuellarMobilePropertyManager::SaveXML(QuellarPtr<XMLTagInterface>& out)
{
    out = Create<XMLTagInterface>();
    UStringPtr rootName;
    if (!out || !UString::FromLiteral(rootName, u"properties") || out->SetName(rootName.get()) < 0)
        return out;
    ForEachRecord(records_.get(), [&](PropertyRecord& record) {
        // Records without a value, such as those of a bare subscription, are not written.
        if (record.value) {
            if (const auto element = WriteValue(u"property", record.name.get(), record.value.get()))
                out->Add(element.get());
        }
        return true;
    });
    return out;
}

ResultCode QuellarMobilePropertyManager::LoadXML(XMLTagInterface* element, intptr_t acceptUndeclared)
{
    UStringPtr rootName;
    // An element with another root name is ignored and still answers Ok. Under either accepted
    // name, only "property" children are read.
    if (!element || !element->GetName(rootName)
        || !(NameIs(rootName.get(), u"properties") || NameIs(rootName.get(), u"record")))
        return Result::Ok;
    ForEachChild(element, u"property", [&](XMLTagInterface* property) {
        const QuellarPtr<QuellarUString> name(const_cast<QuellarUString*>(property->GetAttribute(u"name", -1)));
        const QuellarPtr<> value = name ? ReadValue(property) : QuellarPtr<>();
        // With acceptUndeclared 0 a document can only change properties that a value operation has
        // already made; other names are skipped. An unreadable value leaves the current one in
        // place.
        if (!value || (acceptUndeclared == 0 && IsNotLocal(nullptr, name.get())))
            return;
        // Listeners are told during the load, property by property, so they may see later
        // properties still at their old values.
        SetProperty(nullptr, name.get(), value.get());
    });
    return Result::Ok;
}

} // namespace quellar
