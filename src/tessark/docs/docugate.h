#pragma once
// Docugate: the template tool that creates a new document from the server's Docugate XML. The
// first pass writes "document.dgatex" (the XML extended with where to save and how to call
// Tessark back) into the document's working folder and starts the tool; the second pass, started
// by the tool with a deferred token, takes the new document into the edit flow.
#include <filesystem>
#include <functional>
#include <string>

#include "tessark/base/util/json.h"

namespace tessark {

class DocumentDesktop;

namespace handlers {
class File;
}

inline constexpr const char* DOCUGATE_FILENAME = "document.dgatex";
inline constexpr const char* DOCUGATE_EXTENSION = ".dgatex";

namespace docugate {
// Appends AutoSave ("True"), SavePath (`save_path`) and Command (the text that `command`
// answers; it is asked only once the XML proved usable) to the first element named
// "docproperties" (no namespace, any depth) with the file's line layout, and answers the
// document as UTF-8 with an XML declaration naming "utf-8". Raises ActionError when the text
// is not acceptable XML or has no "docproperties" element.
std::string augment_xml(const std::string& text, const std::string& save_path,
                        const std::function<std::string()>& command);
}  // namespace docugate

class DocugateAction {
public:
    DocugateAction(handlers::File& handler, std::filesystem::path store_directory, DocumentDesktop& os_adapter);

    // Runs the action: availability check, then either the first pass (fetch, augment, launch)
    // or, when the metadata holds "dirname", the continuation into the edit flow.
    void operator()();

    void check_if_docugate_is_available();
    std::string fetch_docugate_xml();
    std::string fetch_checkout_url();
    void augment_docugate_xml();
    void launch_docugate();
    void continue_with_edit_flow();

    handlers::File& handler;
    std::filesystem::path store_directory;
    DocumentDesktop& os_adapter;

private:
    std::string _payload_text(const char* key) const;
    std::string xml_text_;
    std::filesystem::path dgatex_path_;
};

}  // namespace tessark
