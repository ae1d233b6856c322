#pragma once
// The sample documents and templates of a seeded server, and the small but valid files they
// hold: an Office Open XML word-processing document and workbook (ZIP packages written with
// stored entries), a PDF with a correct cross-reference table, and a plain text.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessark::devserver {

using Json = nlohmann::ordered_json;

struct SampleDocument {
    std::string id;
    std::string title;
    std::string filename;
    std::string content_type;
    Json profile;  // which server variants the document's payload offers (see Profile)
    std::string content;
    std::string document_url = {};   // see DocumentState
    bool redirect_download = false;  // see DocumentState
};

struct Template {
    std::string id;
    std::string title;
    std::string filename;
    std::string content_type;
};

std::vector<SampleDocument> sample_documents();
// The documents of a hostile server (profile "hostile"): names that end in types that run code
// when opened, document addresses that are no web address (file:, javascript:, UNC), and a
// download that is redirected to another origin with a signed query string.
std::vector<SampleDocument> hostile_documents();
const std::vector<Template>& templates();
const Template* find_template(const std::string& id);

// File builders (also used by tests and admin-created documents).
std::string make_docx(const std::string& paragraph);
std::string make_xlsx(const std::string& cell_text);
std::string make_pdf(const std::string& line);

// A ZIP archive with stored (uncompressed) entries, in the given order.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tessark::devserver
