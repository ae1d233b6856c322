/*
 * Runs the Docugate template tool for a file handler in two passes. On the first pass the action
 * checks that the desktop associates a program with ".dgatex". It then downloads the XML named by
 * the first payload and adds AutoSave, SavePath and a call-back command carrying a deferred token.
 * The result is written into a private folder named after the checksum and handed to the shell.
 * When the tool calls back, the deferred metadata holds "dirname": the action finds the single
 * document saved there, fetches a checkout URL and runs the handler's metadata fetch,
 * augmentation, checkout and lock in that order. xml_text_ and dgatex_path_ carry state between
 * the first-pass steps.
 */
#include "tessark/docs/docugate.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "tessark/docs/metadata_file.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/log_env.h"
#include "tessark/docs/desktop_for_documents.h"
#include "tessark/docs/payload_xml.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace fs = std::filesystem;

namespace {

// Only reinterprets the pointer for the libxml2 calls; the text is not copied.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Compares bytes after std::tolower, so "C:\Windows\SHELL32.DLL" ends with "\shell32.dll"; a
// suffix longer than the text answers false before the iterator arithmetic could go out of range.
bool ends_with_nocase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
}

// A result without a status shows "None", e.g. "Status: None\nReason: ...".
std::string status_message(const ClientResult& result) {
    return "Status: " + (result.status ? std::to_string(*result.status) : std::string("None")) + "\nReason: " +
           result.reason;
}

// The text node is made in the parent's document and appended as its last child.
void append_text(xmlNode* parent, const char* text) { xmlAddChild(parent, xmlNewDocText(parent->doc, X(text))); }

}  // namespace

namespace docugate {

std::string augment_xml(const std::string& text, const std::string& save_path,
                        const std::function<std::string()>& command) {
    std::string error;
    xml::DocPtr doc = xml::parse(text, &error);
    if (!doc) {
        logger().warning("DocugateAction#augment_docugate_xml() -> %s", error);
        throw ActionError(_("Docugate Error"), _("The Docugate XML could not be read."));
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The root itself may be the element; otherwise the first match in descendant order wins.
    xmlNode* properties = xml::is_element(root, "docproperties", nullptr) ? root : nullptr;
    if (!properties) {
        for (xmlNode* node : xml::descendants(root)) {
            if (xml::is_element(node, "docproperties", nullptr)) {
                properties = node;
                break;
            }
        }
    }
    if (!properties) throw ActionError(_("Docugate Error"), _("The Docugate XML could not be read."));

    // The text after the last child element (or the element's own text when it has none)
    // becomes a line break and four blanks.
    auto children = xml::element_children(properties);
    xmlNode* after = children.empty() ? nullptr : children.back();
    // The next sibling is saved before freeing, since a freed node's next pointer can no longer be
    // read; the scan starts after the last child element, or at the first child when there is
    // none.
    for (xmlNode* node = after ? after->next : properties->children; node;) {
        xmlNode* next = node->next;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
        node = next;
    }
    // Together with the tails below, this gives each new element on its own line indented four
    // blanks, and the closing tag indented two.
    append_text(properties, "\n    ");
    struct Entry {
        const char* name;
        std::string value;
        const char* tail;
    };
    // command() runs only while this list is built, after parsing and the search succeeded, so no
    // deferred action is stored for unusable XML.
    for (const Entry& entry : {Entry{"AutoSave", "True", "\n    "}, Entry{"SavePath", save_path, "\n    "},
                               Entry{"Command", command(), "\n  "}}) {
        xmlNode* element = xmlNewDocNode(doc.get(), nullptr, X(entry.name), nullptr);
        xmlAddChild(properties, element);
        xml::set_text(element, entry.value);
        append_text(properties, entry.tail);
    }
    return xml::serialize(doc.get(), "utf-8");
}

}  // namespace docugate

DocugateAction::DocugateAction(handlers::File& handler_, fs::path store_directory_, DocumentDesktop& os_adapter_)
    : handler(handler_), store_directory(std::move(store_directory_)), os_adapter(os_adapter_) {}

// The availability check runs on both passes; the presence of "dirname" alone selects the
// continuation.
void DocugateAction::operator()() {
    check_if_docugate_is_available();
    if (handler.metadata.contains("dirname")) {
        continue_with_edit_flow();
        return;
    }
    xml_text_ = fetch_docugate_xml();
    augment_docugate_xml();
    launch_docugate();
}

// Answers "" when payloads is missing, not an array or empty, or when the key is absent or not a
// string.
std::string DocugateAction::_payload_text(const char* key) const {
    auto payloads = handler.metadata.find("payloads");
    if (payloads == handler.metadata.end() || !payloads->is_array() || payloads->empty()) return "";
    const Json& payload = payloads->front();
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void DocugateAction::check_if_docugate_is_available() {
    auto application = os_adapter.get_associated_application(DOCUGATE_EXTENSION);
    std::string path = application ? unicode::path_to_utf8(*application) : std::string();
    // An association that resolves to OpenWith.exe or shell32.dll is treated like no association
    // at all.
    if (path.empty() || ends_with_nocase(path, "\\OpenWith.exe") || ends_with_nocase(path, "\\shell32.dll"))
        throw ActionError(_("Docugate not found"),
                          _("Docugate was not found on this computer. The action has been canceled."));
}

std::string DocugateAction::fetch_docugate_xml() {
    // The URL is the payload's document URL, a slash and the XML's name; missing payload texts
    // leave empty parts in it.
    ClientResult result = handler.client.get(_payload_text("document-url") + "/" + _payload_text("docugate-xml"),
                                             HeaderMap{{"Accept", "text/xml"}, {"Authorization", handler.bearer()}});
    // An absent status also differs from 200 and raises; a 200 without text yields "", which
    // augment_xml then rejects.
    if (result.status != 200) throw ActionError(_("Download of Docugate XML failed"), status_message(result));
    return result.text.value_or("");
}

void DocugateAction::augment_docugate_xml() {
    // Each document gets its own working folder under the store directory, named by its checksum.
    fs::path folder = store_directory / unicode::path_from_utf8(handler.meta_text("checksum"));
    try {
        create_private_directory(folder);
    } catch (const std::system_error& error) {
        throw FileIOError(handler.metadata, error.what());
    }
    std::string folder_text = unicode::path_to_utf8(folder.lexically_normal().make_preferred());
    // The deferred action keeps the current jwt and the folder as "dirname", which is what makes
    // operator() take the continuation when Docugate calls back.
    std::string augmented = docugate::augment_xml(xml_text_, folder_text, [&] {
        std::string token = handler.add_deferred_action(handler.jwt, Metadata{{"dirname", folder_text}});
        // The command is the quoted executable path followed by "tk:" and the deferred token.
        return "\"" + unicode::path_to_utf8(log::executable_path()) + "\" tk:" + token;
    });
    dgatex_path_ = folder / DOCUGATE_FILENAME;
    try {
        // close() sits inside the try, so a failing close is reported as FileIOError like a
        // failing open or write.
        RetryingFile out = retrying_open(dgatex_path_, "wb", handler.sleeper);
        out.write(augmented);
        out.close();
    } catch (const std::system_error& error) {
        throw FileIOError(handler.metadata, error.what());
    }
}

void DocugateAction::launch_docugate() {
    logger().info("Launching Docugate...");
    // shell_start returns at once; Docugate runs on its own, and the action ends here.
    os_adapter.shell_start(unicode::path_to_utf8(dgatex_path_.lexically_normal().make_preferred()));
}

std::string DocugateAction::fetch_checkout_url() {
    ClientResult result = handler.client.get(_payload_text("document-url") + "/tessark_checkout_url",
                                             HeaderMap{{"Accept", "application/json"}, {"Authorization", handler.bearer()}});
    if (result.status != 200) throw ActionError(_("Fetching of checkout URL failed"), status_message(result));
    // The URL must be a non-empty string under "url" in a JSON object body; anything else raises
    // with the response status.
    Json body = result.response ? result.response->json() : Json();
    std::string url = body.is_object() && body.contains("url") && body["url"].is_string() ? body["url"].get<std::string>()
                                                                                          : std::string();
    if (url.empty()) throw ActionError(_("Fetching of checkout URL failed"), status_message(result));
    return url;
}

void DocugateAction::continue_with_edit_flow() {
    fs::path folder = unicode::path_from_utf8(handler.meta_text("dirname"));
    std::vector<std::string> found;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable folder ends the loop quietly, leaving
    // found empty so the "not found" error follows.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = unicode::path_to_utf8(it->path().filename());
        // Skips the metadata file, the .dgatex file and any name beginning with "~".
        if (name == METADATA_FILENAME || name == DOCUGATE_FILENAME || name.rfind('~', 0) == 0) continue;
        found.push_back(name);
    }
    // Sorting keeps the names listed in the error message in a fixed order.
    std::sort(found.begin(), found.end());
    // Exactly one document must remain; with "a.docx" and "b.docx" the message lists "a.docx,
    // b.docx".
    if (found.size() != 1) {
        std::string joined;
        for (const auto& name : found) joined += (joined.empty() ? "" : ", ") + name;
        throw ActionError(_("Docugate Error"),
                          fill(_("The document created by Docugate was not found.\nDocuments found: {filenames}"),
                               {{"filenames", joined}}));
    }
    handler.filename = folder / unicode::path_from_utf8(found.front());
    std::string url = fetch_checkout_url();
    // From here on handler.jwt holds the checkout URL's token for the steps that follow.
    handler.jwt = handlers::token_of(url);
    handler._fetch_metadata();
    // Set after _fetch_metadata, so the found name is what the metadata holds for augmentation,
    // checkout and lock.
    handler.metadata["filename"] = found.front();
    handler._augment_metadata(store_directory);
    handler._checkout();
    handler._lock();
}

}  // namespace tessark
