/*
 * A built-in table of MIME types and their extensions is turned once into a MimeRegistry, which
 * keeps two maps: lower-cased type to its ordered extension list, and extension to type as
 * written. _build walks the table from its end, and add_type lets the last registration of an
 * extension win in the extension map, so the earliest table row naming an extension decides its
 * type. Within a row, extensions are appended in the order listed, so the first becomes the
 * preferred one. guess_type takes the extension of the last path component and looks it up as
 * written, then lower-cased. registry() builds the shared instance on its first call, and the free
 * functions at the end forward to it.
 */
#include "tessark/base/util/mime.h"

#include "tessark/base/util/text.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tessark::mime {
namespace {

// Built-in table: a type and its extensions, the preferred one first. An extension listed
// under several types maps to the first of them.
struct Entry {
    // Stored as written in the extension-to-type map; add_type lower-cases only the key of the
    // type-to-extensions map.
    const char* type;
    const char* extensions;  // blank-separated
};

// Row order matters: ".xml" is listed under "text/xml" and then "application/xml", so
// guess_type("a.xml") gives "text/xml", while guess_extension("application/xml") still gives
// ".xml" because each type keeps its own list.
constexpr Entry TABLE[] = {
    // Text
    {"text/plain", ".txt .text .bat .c .h .ksh .pl .srt .conf .log .ini .asc"},
    {"text/html", ".html .htm"},
    {"text/css", ".css"},
    {"text/csv", ".csv"},
    {"text/tab-separated-values", ".tsv"},
    {"text/markdown", ".md .markdown"},
    {"application/rtf", ".rtf"},
    {"text/rtf", ".rtf"},
    {"text/xml", ".xml .xsl"},
    {"application/xml", ".xml .xsl .xsd"},
    {"text/calendar", ".ics .ifb"},
    {"text/vcard", ".vcf"},
    {"text/x-python", ".py"},
    {"text/javascript", ".js .mjs"},
    {"application/javascript", ".js"},
    {"application/json", ".json"},
    {"application/x-sql", ".sql"},
    // Word processing
    {"application/msword", ".doc .dot .wiz"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.template", ".dotx"},
    {"application/vnd.ms-word.document.macroEnabled.12", ".docm"},
    {"application/vnd.ms-word.template.macroEnabled.12", ".dotm"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.oasis.opendocument.text-template", ".ott"},
    {"application/vnd.apple.pages", ".pages"},
    // Spreadsheets
    {"application/vnd.ms-excel", ".xls .xlb .xlt .xla .xlw"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template", ".xltx"},
    {"application/vnd.ms-excel.sheet.macroEnabled.12", ".xlsm"},
    {"application/vnd.ms-excel.template.macroEnabled.12", ".xltm"},
    {"application/vnd.ms-excel.sheet.binary.macroEnabled.12", ".xlsb"},
    {"application/vnd.ms-excel.addin.macroEnabled.12", ".xlam"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"application/vnd.oasis.opendocument.spreadsheet-template", ".ots"},
    {"application/vnd.apple.numbers", ".numbers"},
    // Presentations
    {"application/vnd.ms-powerpoint", ".ppt .pot .ppa .pps .pwz"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.template", ".potx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.slideshow", ".ppsx"},
    {"application/vnd.ms-powerpoint.presentation.macroEnabled.12", ".pptm"},
    {"application/vnd.ms-powerpoint.template.macroEnabled.12", ".potm"},
    {"application/vnd.ms-powerpoint.slideshow.macroEnabled.12", ".ppsm"},
    {"application/vnd.oasis.opendocument.presentation", ".odp"},
    {"application/vnd.oasis.opendocument.presentation-template", ".otp"},
    {"application/vnd.oasis.opendocument.graphics", ".odg"},
    {"application/vnd.apple.keynote", ".key"},
    // Other office applications
    {"application/vnd.visio", ".vsd .vst .vss .vsw"},
    {"application/vnd.ms-visio.drawing", ".vsdx"},
    {"application/vnd.ms-visio.drawing.macroEnabled.12", ".vsdm"},
    {"application/vnd.ms-visio.template", ".vstx"},
    {"application/vnd.ms-visio.stencil", ".vssx"},
    {"application/vnd.ms-project", ".mpp .mpt"},
    {"application/x-mspublisher", ".pub"},
    {"application/vnd.ms-publisher", ".pub"},
    {"application/onenote", ".one .onetoc2 .onetmp .onepkg"},
    {"application/vnd.mindjet.mindmanager", ".mmap .mmat .mmmp .mmpt"},
    {"application/x-indesign", ".indd .indt"},
    {"application/vnd.ms-outlook", ".msg"},
    {"message/rfc822", ".eml .mht .mhtml .nws"},
    {"application/vnd.oneoffixx", ".oneoffixx"},
    // PDF and print
    {"application/pdf", ".pdf"},
    {"application/postscript", ".ps .ai .eps"},
    {"application/illustrator", ".ai"},
    {"application/vnd.ms-xpsdocument", ".xps"},
    {"application/oxps", ".oxps"},
    // Images
    {"image/png", ".png"},
    {"image/jpeg", ".jpg .jpe .jpeg"},
    {"image/gif", ".gif"},
    {"image/bmp", ".bmp"},
    {"image/x-ms-bmp", ".bmp"},
    {"image/tiff", ".tiff .tif"},
    {"image/svg+xml", ".svg"},
    {"image/webp", ".webp"},
    {"image/heic", ".heic"},
    {"image/vnd.microsoft.icon", ".ico"},
    {"image/x-icon", ".ico"},
    {"image/vnd.adobe.photoshop", ".psd"},
    {"image/vnd.dwg", ".dwg"},
    {"image/vnd.dxf", ".dxf"},
    {"image/x-emf", ".emf"},
    {"image/x-wmf", ".wmf"},
    // Archives and data
    {"application/zip", ".zip"},
    {"application/x-7z-compressed", ".7z"},
    {"application/x-rar-compressed", ".rar"},
    {"application/x-tar", ".tar"},
    {"application/gzip", ".gz"},
    {"application/octet-stream", ".bin .a .dll .exe .o .obj .so"},
    // Audio and video
    {"audio/mpeg", ".mp3 .mp2"},
    {"audio/x-wav", ".wav"},
    {"audio/mp4", ".m4a"},
    {"video/mp4", ".mp4"},
    {"video/mpeg", ".mpeg .m1v .mpa .mpe .mpg"},
    {"video/quicktime", ".mov .qt"},
    {"video/x-msvideo", ".avi"},
    {"video/webm", ".webm"},
};

// The extension of the final path component ("/" or "\" separated): from its last "." on,
// when a character other than "." precedes that dot within the component.
std::optional<std::string> _extension(std::string_view filename) {
    // Both separators are searched, so Windows and POSIX paths give the same last component.
    auto slash = filename.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // A name made only of dots before its last dot has no extension: ".bashrc" leaves an empty
    // prefix, so find_first_not_of gives npos and the result is absent, while "a.tar.gz" gives
    // ".gz".
    if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return std::nullopt;
    return std::string(name.substr(dot));
}

MimeRegistry _build() {
    MimeRegistry registry;
    // Backwards, so that the first type of an extension is registered last and wins.
    for (auto it = std::rbegin(TABLE); it != std::rend(TABLE); ++it) {
        const Entry& entry = *it;
        std::string_view list = entry.extensions;
        while (!list.empty()) {
            auto end = list.find(' ');
            std::string_view ext = list.substr(0, end);
            // Two blanks in a row give an empty piece, which is skipped rather than registered.
            if (!ext.empty()) registry.add_type(entry.type, ext);
            // When no blank is left, the whole rest was the last extension, and the empty view
            // ends the loop.
            list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        }
    }
    return registry;
}

}  // namespace

// Any earlier copy of ext is removed first, so each extension appears once per type. Re-adding it
// without preferred moves it to the end, and with preferred moves it to the front.
void MimeRegistry::add_type(std::string_view type, std::string_view ext, bool preferred) {
    std::string key = text::lower(type);
    auto& list = extensions_[key];
    auto found = std::find(list.begin(), list.end(), ext);
    if (found != list.end()) list.erase(found);
    if (preferred) {
        list.insert(list.begin(), std::string(ext));
    } else {
        list.emplace_back(ext);
    }
    // Overwriting here moves the extension to the newest type. The extension stays in the older
    // type's list, so guess_extension of the older type still returns it.
    types_[std::string(ext)] = std::string(type);
}

// Returns a copy of the stored list, so callers cannot change the registry through it.
std::vector<std::string> MimeRegistry::guess_all_extensions(std::string_view type) const {
    auto it = extensions_.find(text::lower(type));
    return it == extensions_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> MimeRegistry::guess_extension(std::string_view type) const {
    auto it = extensions_.find(text::lower(type));
    if (it == extensions_.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

// The exact lookup comes first so that an extension registered with capitals through add_type
// matches. The lower-case retry lets "REPORT.PDF" find ".pdf" and give "application/pdf".
std::optional<std::string> MimeRegistry::guess_type(std::string_view filename) const {
    auto ext = _extension(filename);
    if (!ext) return std::nullopt;
    if (auto it = types_.find(*ext); it != types_.end()) return it->second;
    if (auto it = types_.find(text::lower(*ext)); it != types_.end()) return it->second;
    return std::nullopt;
}

const MimeRegistry& registry() {
    // A function-local static is initialised only once, even when the first calls come from
    // several threads together, so the table is parsed once.
    static const MimeRegistry instance = _build();
    return instance;
}

// These forward to the shared registry; the first of them to be called triggers its build.
std::vector<std::string> guess_all_extensions(std::string_view type) { return registry().guess_all_extensions(type); }
std::optional<std::string> guess_extension(std::string_view type) { return registry().guess_extension(type); }
std::optional<std::string> guess_type(std::string_view filename) { return registry().guess_type(filename); }

}  // namespace tessark::mime
