/*
 * Finds a font file for a family and style, and keeps opened FreeType faces for reuse. The first
 * Find scans the font folders into a table of entries, and later ones only score that table. Find
 * answers with a path and the styles the file lacks; FaceLocked turns a path into a face, opened
 * once and then cached. If FreeType fails to start, the table stays empty and no face is given.
 */
#include "platform/linux/display/FreeTypeFonts.h"

#include "platform/linux/fs/HostFolders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace quellar {

namespace {

constexpr std::string_view kDefaultFamily = "DejaVu Sans";

bool SameFamily(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsFontFile(const std::filesystem::path& path)
{
    // Lower-cased first, so "A.TTF" counts as well.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return extension == ".ttf" || extension == ".otf";
}

} // namespace

FreeTypeFonts& FreeTypeFonts::Instance()
{
    // The one library of the process, as the platform's font engine is one per process.
    static FreeTypeFonts fonts;
    return fonts;
}

FreeTypeFonts::FreeTypeFonts()
{
    if (FT_Init_FreeType(&library_) != 0)
        library_ = nullptr;
}

FreeTypeFonts::~FreeTypeFonts()
{
    if (!library_)
        return;
    // Faces go before the library, because FT_Done_FreeType frees those still open and would leave
    // the pointers in the map dangling.
    for (const auto& [path, face] : faces_)
        FT_Done_Face(face);
    FT_Done_FreeType(library_);
}

FT_Face FreeTypeFonts::FaceLocked(const std::string& path)
{
    // The cache owns the face, so callers must not free it. A failed open is not remembered and is
    // tried again on the next call.
    if (const auto found = faces_.find(path); found != faces_.end())
        return found->second;
    FT_Face face = nullptr;
    if (!library_ || FT_New_Face(library_, path.c_str(), 0, &face) != 0)
        return nullptr;
    faces_.emplace(path, face);
    return face;
}

void FreeTypeFonts::ScanLocked()
{
    // Set before the work, so the scan happens once even when it finds nothing; fonts installed
    // later are not seen.
    scanned_ = true;
    if (!library_)
        return;
    for (const std::string& folder : host::FontFolders()) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // With `error` passed in, a folder that cannot be opened gives an empty range instead of
        // an exception.
        for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
            if (item.is_regular_file(error) && IsFontFile(item.path()))
                files.push_back(item.path());
        }
        // The same table whatever order the folder lists its files in.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            FT_Face face = nullptr;
            if (FT_New_Face(library_, file.c_str(), 0, &face) != 0)
                continue;
            if (face->family_name) {
                // A face without a style name is not `plain`, like variants such as "Condensed
                // Bold", but it stays in the table.
                const std::string_view style = face->style_name ? face->style_name : "";
                const bool plain = style == "Book" || style == "Regular" || style == "Bold" || style == "Italic"
                    || style == "Oblique" || style == "Bold Italic" || style == "Bold Oblique";
                entries_.push_back({face->family_name, file.string(), (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                    (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0, plain});
            }
            // The scan needs only names and flags, so no face stays open for fonts that are never
            // used.
            FT_Done_Face(face);
        }
    }
}

const FreeTypeFonts::Entry* FreeTypeFonts::BestOf(std::string_view family, bool bold, bool italic) const
{
    const Entry* best = nullptr;
    int bestScore = -1;
    for (const Entry& entry : entries_) {
        if (!SameFamily(entry.family, family))
            continue;
        // A style made up costs; a style there but not wanted costs more.
        const int styleScore = (entry.bold == bold ? 2 : entry.bold ? 0 : 1) + (entry.italic == italic ? 2 : entry.italic ? 0 : 1);
        // Style counts double, so `plain` only settles ties. Asked for bold upright, a plain Bold
        // scores 2*(2+2)+1 = 9, a plain Regular 2*(1+2)+1 = 7 and a plain Bold Italic 2*(2+0)+1 =
        // 5.
        const int score = 2 * styleScore + (entry.plain ? 1 : 0);
        // Among equal scores the earlier entry wins, which makes folder order and the sorted file
        // order count.
        if (score > bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    return best;
}

FreeTypeFonts::Match FreeTypeFonts::Find(std::string_view family, bool bold, bool italic)
{
    if (!scanned_)
        ScanLocked();
    // An unknown or empty family falls back to the default one, then to the first entry of the
    // table whatever its style. Only an empty table gives an empty match.
    const Entry* entry = family.empty() ? nullptr : BestOf(family, bold, italic);
    if (!entry)
        entry = BestOf(kDefaultFamily, bold, italic);
    if (!entry && !entries_.empty())
        entry = &entries_.front();
    if (!entry)
        return {};
    // The flags name the styles the file itself does not supply: bold italic asked of a bold
    // upright file gives false and true.
    return {entry->path, bold && !entry->bold, italic && !entry->italic};
}

} // namespace quellar
