#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quellar {

// The process's one FreeType library and the table of the font files in the font folders. Every
// FreeType call of the program is made under mutex().
class FreeTypeFonts {
public:
    // The face a font description gets: its file, and the styles the file lacks and the renderer
    // must make up.
    struct Match {
        std::string path;
        bool emboldened = false;
        bool slanted = false;
    };

    static FreeTypeFonts& Instance();

    std::mutex& mutex() { return mutex_; }
    // Null when FreeType could not start.
    FT_Library library() { return library_; }
    // The file of a family (compared without case) in the wanted style; DejaVu Sans for an unknown
    // or empty family; the nearest style of the family otherwise. Empty path when there are no
    // font files at all. Call under mutex().
    Match Find(std::string_view family, bool bold, bool italic);
    // The face of a font file, opened on its first use and kept while the library lives: fonts
    // of one file share it, each with a size of its own. Null when the file cannot be opened.
    // Call under mutex().
    FT_Face FaceLocked(const std::string& path);

private:
    struct Entry {
        std::string family;
        std::string path;
        bool bold;
        bool italic;
        // Of the four plain styles (not light, condensed and the like).
        bool plain;
    };

    FreeTypeFonts();
    ~FreeTypeFonts();
    void ScanLocked();
    // The best file of one family, or null.
    const Entry* BestOf(std::string_view family, bool bold, bool italic) const;

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    bool scanned_ = false;
    std::vector<Entry> entries_;
    std::map<std::string, FT_Face> faces_;
};

} // namespace quellar
