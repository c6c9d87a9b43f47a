#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>

namespace quellar {

// How long, in seconds, a catalogue and its pictures stay valid; the catalogue's root sets them.
struct CatalogueTimeouts {
    int32_t catalog = 600;
    int32_t catalogUpdate = 60;
    int32_t thumbnail = 300;
    int32_t thumbnailUpdate = 10;
    int32_t staticPicture = 2700;
    int32_t staticPicture2 = 604800;
};

// The buttons a node shows and what a click does (1 enter, 2 play, 3 action, 0 nothing).
struct CatalogueButtons {
    // Flag bits of the "buttons" element.
    static constexpr uint32_t kInfo = 0x40;
    static constexpr uint32_t kPlay = 0x2000;
    static constexpr uint32_t kLock = 0x4000;
    static constexpr uint32_t kChildren = 0x8000;

    uint32_t flags = kPlay;
    int32_t clickPlay = 2;
    int32_t clickInfo = 2;
    int32_t clickItem = 2;
};

struct CataloguePictureSizes {
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    int32_t logoWidth = 0;
    int32_t logoHeight = 0;
};

// One folder, podcast or channel of a catalogue, from which its parent makes the child location.
struct CatalogueNodeRecord {
    // Node kinds.
    static constexpr int32_t kChannel = 2;
    static constexpr int32_t kPodcast = 3;
    static constexpr int32_t kFolder = 4;

    UStringPtr fullId;
    UStringPtr id;
    UStringPtr playUrl;
    UStringPtr name;
    UStringPtr logoUrl;
    UStringPtr previewUrl;
    UStringPtr previewStreamUrl;
    UStringPtr hqPreviewStreamUrl;
    UStringPtr guideUrl;
    UStringPtr cast;
    LocationLink link;
    QuellarPtr<XMLTagInterface> viewSkin;
    bool live = true;
    bool autoPreview = false;
    bool decorator = false;
    CatalogueButtons buttons;
    LocationViewItems viewItems;
    int32_t childCount = 0;
    CatalogueTimeouts timeouts;
    // The guide entries (a packed programme day), or null.
    QuellarPtr<> guideDay;
    UStringPtr lastGoodUrl;
    int32_t kind = kFolder;
    CataloguePictureSizes pictureSizes;
};

} // namespace quellar
