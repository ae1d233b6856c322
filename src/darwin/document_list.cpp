// The popover's document list: fragment, script call and icon cache (see document_list.h).
#include "darwin/document_list.h"

#include <cmath>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "darwin/desktop.h"
#include "tessark/docs/document.h"
#include "tessark/base/i18n.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/json.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin {

// Each of the five markup characters becomes its entity and every other byte is copied as it is,
// so UTF-8 sequences in file names pass through unchanged; "a<b & c" becomes "a&lt;b &amp; c".
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string script_string(std::string_view text) {
    // JSON's string form is a script string literal once the line separators are escaped
    // (ensure_ascii does that) and the markup characters are, so the literal can also stand
    // inside a page's script element.
    std::string json = Json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

std::string document_details(std::optional<double> synced_at, double now) {
    // Without a sync time the row shows the current time; the seconds are floored to a whole
    // time_t before conversion, and only minutes are shown.
    const double when = synced_at ? *synced_at : now;
    std::tm tm = fmt::localtime(static_cast<std::time_t>(std::floor(when)));
    return fmt::format("{:%d.%m.%Y %H:%M}", tm);
}

std::optional<std::string> IconCache::get_base64_icon(const std::filesystem::path& path, int size) {
    // The key is the path's UTF-8 text with the size, so the same file at another size is a
    // separate entry.
    const auto key = std::make_pair(unicode::path_to_utf8(path), size);
    // A hit answers without asking the desktop again.
    if (auto it = icons_.find(key); it != icons_.end()) return it->second;
    auto png = desktop_.file_icon_png(path, size);
    // Failures are not stored, so the next call for this path and size asks the desktop again.
    if (!png || png->empty()) return std::nullopt;
    // Stores the encoded text and answers a copy of the stored string.
    return icons_[key] = base64::encode(*png);
}

std::string open_documents_html(const std::vector<std::shared_ptr<Document>>& documents, IconCache& icons,
                                double now, const std::vector<DocumentRowState>& states) {
    std::string html = "<div id=\"main\"><h1>" + html_escape(_("Documents")) + "</h1><ul id=\"open-documents\">";
    int position = 0;
    for (const auto& doc : documents) {
        // When `states` is shorter than `documents`, the remaining rows get the default state: no
        // mark, no "resting" class and only the Edit button.
        const DocumentRowState state =
            static_cast<std::size_t>(position) < states.size() ? states[position] : DocumentRowState{};
        // Without an icon the image source is "#".
        const auto icon = icons.get_base64_icon(doc->filename, DOCUMENT_ICON_SIZE);
        const std::string name = unicode::path_to_utf8(doc->filename.filename());
        std::string mark, buttons = fmt::format("<button class=\"edit-button\">{}</button>", html_escape(_("Edit")));
        if (!state.mark.empty()) mark = fmt::format("<span class=\"mark\">{}</span>", html_escape(state.mark));
        if (state.check_in)
            buttons += fmt::format("<button class=\"checkin-button\">{}</button>", html_escape(_("Check in...")));
        if (state.discard)
            buttons += fmt::format("<button class=\"discard-button\">{}</button>",
                                   html_escape(_("Discard changes and release")));
        // data-docid is the row's position in `documents`, counting from 0 and increased after
        // use, not anything taken from the document; every text that comes from the document or a
        // translation is escaped before it is placed.
        html += fmt::format(
            "<li class=\"row{}\" data-docid=\"{}\">"
            "<img src=\"{}\">"
            "<div class=\"document\"><span class=\"filename\">{}</span><span class=\"details\">{}</span>{}</div>"
            "<div class=\"buttons\">{}</div>"
            "</li>",
            state.mark.empty() ? "" : " resting", position++,
            icon ? "data:image/png;base64," + *icon : std::string("#"), html_escape(name),
            html_escape(document_details(doc->synced_at(), now)), mark, buttons);
    }
    html += "</ul></div>";
    // No line breaks: a file name may hold one, the page shows the fragment as one line.
    std::string flat;
    flat.reserve(html.size());
    for (char c : html) {
        if (c != '\n' && c != '\r') flat += c;
    }
    return flat;
}

std::string update_documents_script(const std::string& fragment) {
    return "updateDocuments(" + script_string(fragment) + ");";
}

}  // namespace tessark::darwin
