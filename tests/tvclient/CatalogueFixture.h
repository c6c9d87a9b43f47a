/*
 * Gives catalogue tests a working set of services: the media, network and TV client classes are
 * registered, the system information and monitor are swapped for fakes, and a new fake location
 * host serves as the content model for the test. Static helpers create service locations, parse
 * XML text and turn enumerators or arrays of locations into vectors that can be compared. A
 * derived fixture calls the base first when it registers or sets up and last when it tears down,
 * since its objects depend on the services.
 */
#pragma once

// A services object with the TV client's classes, the network and the device fakes, and a fake
// content model.

#include "kernel/module/ClassRegistry.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "net/NetClasses.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/DeviceFakes.h"
#include "tests/tvclient/FakeLocationHost.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <string>
#include <vector>

namespace quellar::testing {

class CatalogueFixture : public DataFolderFixture {
protected:
    // Puts the device facts back to their defaults before set-up runs, so values set by an earlier
    // test do not carry over.
    CatalogueFixture() { Facts() = DeviceFacts {}; }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
        RegisterNetClasses(registry);
        RegisterTvclientClasses(registry);
        // The fakes go in after the registrations above, so that they take the place of whatever
        // those put under these ids.
        registry.Replace(SystemInfoInterface::kId, 0, &MakeObject<FakeSystemInfo>);
        registry.Replace(SingleMonitorInterface::kId, 0, &MakeObject<FakeMonitor>);
    }

    void SetUp() override
    {
        DataFolderFixture::SetUp();
        host = QuellarPtr<FakeLocationHost>(new FakeLocationHost);
    }
    void TearDown() override
    {
        // The host is released while the services still exist; the base ends them afterwards.
        host = nullptr;
        DataFolderFixture::TearDown();
    }

    // A service location of the class factory: 0 the playlist, 1 the catalogue service.
    static QuellarPtr<ContentLocationTVBase> Service(int32_t index)
    {
        // The cast is unchecked: it holds because both service classes derive from
        // ContentLocationTVBase. A failed creation passes through as null.
        const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, index);
        return QuellarPtr<ContentLocationTVBase>(static_cast<ContentLocationTVBase*>(location.get()));
    }

    // The document of a text, or null when it does not parse.
    static QuellarPtr<XMLTagInterface> Document(std::string_view text);

    // The texts of an enumerator's locations by the given slot.
    template<class Read>
    static std::vector<std::u16string> Each(EnumeratorInterface* children, Read read)
    {
        std::vector<std::u16string> texts;
        // A null enumerator gives an empty vector.
        while (children && children->MoveNext()) {
            InterfaceView* current = nullptr;
            const auto location = QueryAs<ContentLocationInterface>(children->Current(current));
            UStringPtr text;
            if (location)
                read(*location, text);
            // An entry that is no location, or has no text, still takes its place as "<null>", so
            // positions match the enumeration.
            texts.emplace_back(text ? TextOf(text.get()) : u"<null>");
        }
        return texts;
    }
    static std::vector<std::u16string> Names(EnumeratorInterface* children)
    {
        return Each(children, [](ContentLocationInterface& location, UStringPtr& text) { location.GetName(text); });
    }
    static std::vector<QuellarPtr<ContentLocationInterface>> Locations(QuellarSmartArray* list)
    {
        std::vector<QuellarPtr<ContentLocationInterface>> locations;
        for (int32_t i = 0; list && i < list->Count(); ++i) {
            QuellarPtr<> entry;
            // An entry that is not a location is kept as a null pointer, so indexes agree with the
            // list. A null list gives an empty vector.
            locations.push_back(QueryAs<ContentLocationInterface>(list->GetAt(entry, i)));
        }
        return locations;
    }

    // Logged lines that begin with one of the prefixes, in order.
    std::vector<std::u16string> LoggedWith(std::initializer_list<std::u16string_view> prefixes)
    {
        std::vector<std::u16string> lines;
        for (const std::u16string& line : Logged()) {
            for (const std::u16string_view prefix : prefixes) {
                // The prefix may stand anywhere in the line, and what precedes it is cut off: "x
                // XMLLoaded: 4" gives "XMLLoaded: 4". The break keeps a line that holds several
                // prefixes from being added twice.
                if (line.find(prefix) != std::u16string::npos) {
                    lines.push_back(line.substr(line.find(prefix)));
                    break;
                }
            }
        }
        return lines;
    }

    QuellarPtr<FakeLocationHost> host;
};

inline QuellarPtr<XMLTagInterface> CatalogueFixture::Document(std::string_view text)
{
    auto buffer = Create<DataBufferInterface>();
    auto document = Create<XMLTagInterface>();
    if (!buffer || !document)
        return nullptr;
    // The length is passed along because a string_view need not end in a zero.
    buffer->CopyIn(text.data(), static_cast<int32_t>(text.size()));
    return document->Load(buffer.get(), nullptr) < 0 ? nullptr : document;
}

} // namespace quellar::testing
