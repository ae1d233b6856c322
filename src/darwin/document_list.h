#pragma once
// The document list of the status item's popover: the HTML fragment that the page's script
// function "updateDocuments" puts in place, the script call that hands it over, and the cache
// of the documents' Finder icons.
//
// Every text taken from a document is HTML-escaped, and the fragment reaches the page as a
// script string literal escaped for it, so no file name can change the page.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessark {
class Document;
}

namespace tessark::darwin {

class Desktop;

// Text as HTML character data or attribute value: & < > " ' escaped.
std::string html_escape(std::string_view text);

// Text as a script string literal in double quotes: quotes, backslashes, control characters,
// "<", ">", "&" and the line separators U+2028/U+2029 as escapes; UTF-8 kept otherwise
// (ill-formed bytes become U+FFFD).
std::string script_string(std::string_view text);

// The details line of a document: its "synced_at" (else `now`) as local time
// "day.month.year hour:minute", two digits each and four for the year.
std::string document_details(std::optional<double> synced_at, double now);

// Icons of files as Base64 PNG texts, by (path, size); kept for the life of the process.
class IconCache {
public:
    explicit IconCache(Desktop& desktop) : desktop_(desktop) {}
    // The cached text, else the Finder icon rendered, encoded and cached; absent when no PNG
    // data results (nothing is cached then).
    std::optional<std::string> get_base64_icon(const std::filesystem::path& path, int size);

private:
    Desktop& desktop_;
    std::map<std::pair<std::string, int>, std::string> icons_;
};

inline constexpr int DOCUMENT_ICON_SIZE = 32;

// What the controller says of a row's document (Controller::document_mark and
// document_menu): its mark, and whether Check in... and Discard changes and release are offered.
struct DocumentRowState {
    std::string mark;
    bool check_in = false;
    bool discard = false;
};

// The fragment for the documents in their order: a division "main" with the heading
// "Documents" and the list "open-documents", one row per document; no line breaks. A row with
// a state (same position in `states`) shows its mark and the buttons of the entries it offers
// besides "Edit" (classes "checkin-button", "discard-button"; the row gets the class "resting"
// when marked).
std::string open_documents_html(const std::vector<std::shared_ptr<Document>>& documents, IconCache& icons,
                                double now, const std::vector<DocumentRowState>& states = {});

// The call of the page function "updateDocuments" with the fragment.
std::string update_documents_script(const std::string& fragment);

}  // namespace tessark::darwin
