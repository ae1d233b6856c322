// The OneOffixx first pass of the File handler: fetch the connector XML, rewrite it, write it to
// a new temporary folder and start the tool through the shell.
#include "tessark/docs/oneoffixx.h"

#include <system_error>

#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/base/log.h"
#include "tessark/docs/desktop_for_documents.h"
#include "tessark/docs/payload_xml.h"
#include "tessark/base/util/temp_directory.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace oneoffixx {

namespace {

// Walks every element below the root in document order and returns the first Add element with this
// key that sits under a Parameters child of a Command whose Name is `command`. Every one of these
// elements must be in namespace `ns`. Null when none matches.
xmlNode* find_parameter(xmlNode* root, const xmlChar* ns, const char* command, const char* key) {
    for (xmlNode* node : xml::descendants(root)) {
        if (!xml::is_element(node, "Command", ns) || xml::attribute(node, "Name") != command) continue;
        for (xmlNode* parameters : xml::element_children(node)) {
            if (!xml::is_element(parameters, "Parameters", ns)) continue;
            for (xmlNode* add : xml::element_children(parameters))
                if (xml::is_element(add, "Add", ns) && xml::attribute(add, "key") == key) return add;
        }
    }
    return nullptr;
}

// Counts only proper ancestors: the walk starts at the parent, so a node is never inside itself.
bool _inside(const xmlNode* node, const xmlNode* outer) {
    for (const xmlNode* up = node->parent; up; up = up->parent)
        if (up == outer) return true;
    return false;
}

}  // namespace

std::string rewrite_connector_xml(const std::string& text, const std::string& save_path,
                                  const std::function<std::string(const std::string&)>& defer,
                                  const Metadata& metadata) {
    std::string error;
    // The parser's message goes only to the log; the caller gets the exception carrying its
    // metadata.
    xml::DocPtr doc = xml::parse(text, &error);
    if (!doc) {
        logger().warning("File#_fetch_oneoffixx_xml() -> %s", error);
        throw OneoffixxXMLParsingFailed(metadata);
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The root's namespace URI, or null when the root has none; both lookups and the default
    // namespace of the output follow it.
    const xmlChar* ns = root->ns ? root->ns->href : nullptr;
    xmlNode* filename = find_parameter(root, ns, "SaveAs", "Filename");
    xmlNode* arguments = find_parameter(root, ns, "InvokeProcess", "Arguments");
    if (!filename || !arguments) throw OneoffixxXMLParsingFailed(metadata);
    // Each parameter's text is replaced whole: one inside the other would be lost with it, and
    // the tool would be handed no save path or no callback.
    if (_inside(filename, arguments) || _inside(arguments, filename)) {
        logger().warning("File#_fetch_oneoffixx_xml() -> the save path and the arguments are nested in each other.");
        throw OneoffixxXMLParsingFailed(metadata);
    }

    xml::set_text(filename, save_path);
    std::string callback = xml::text(arguments);
    // The server's token is the text after the last colon: "tk:abc:123" yields "123", and a
    // callback without a colon is taken whole.
    auto colon = callback.rfind(':');
    std::string server_token = colon == std::string::npos ? callback : callback.substr(colon + 1);
    // The tool keeps the "tk:" scheme but now carries the deferred token, so its callback reaches
    // the deferred action rather than the server's checkout token.
    xml::set_text(arguments, "tk:" + defer(server_token));

    // Copied before the clean-up, which frees every element's own declarations; the root's href
    // may live in one of them.
    std::string default_uri = ns ? reinterpret_cast<const char*>(ns) : "";
    xml::declare_namespaces_on_root(doc.get(),
                                    default_uri.empty() ? nullptr : reinterpret_cast<const xmlChar*>(default_uri.c_str()));
    return xml::serialize(doc.get(), "UTF-8");
}

}  // namespace oneoffixx

namespace handlers {

namespace fs = std::filesystem;

// Downloads the first payload's connector XML and rewrites it so the tool saves into a new
// temporary folder. It then writes the result there as oneoffixx.xml and records that file as the
// only temp file, for _create_oneoffixx_document to start.
void File::_fetch_oneoffixx_xml(const fs::path&) {
    const Json& payloads = metadata["payloads"];
    // A missing, non-array or empty "payloads" falls back to an empty object, so each key reads as
    // an empty string.
    const Json& payload = payloads.is_array() && !payloads.empty() ? payloads.front() : Json::object();
    auto text_of = [&](const char* key) {
        auto it = payload.find(key);
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ClientResult result = client.get(text_of("document-url") + "/" + text_of("connect-xml"),
                                     HeaderMap{{"Authorization", bearer()}});
    // Any status other than 200, or a response without a body, counts as a failed download.
    if (result.status != 200 || !result.text) throw OneoffixxXMLDownloadFailed(metadata);

    fs::path folder;
    try {
        // A folder that cannot be created is reported as an editing failure.
        folder = make_temp_directory();
    } catch (const std::system_error& error) {
        throw OneoffixxXMLEditingFailed(metadata);
    }
    // The tool saves the new document under the metadata's basename inside the fresh folder.
    fs::path save_path = folder / unicode::path_from_utf8(meta_text("basename"));
    std::string xml_text;
    try {
        xml_text = oneoffixx::rewrite_connector_xml(
            *result.text, unicode::path_to_utf8(save_path),
            [&](const std::string& server_token) {
                // The deferred action records the save path as its own temp file and returns the
                // token that replaces the server's.
                return add_deferred_action(server_token,
                                           Metadata{{"tempfiles", Json::array({unicode::path_to_utf8(save_path)})}});
            },
            metadata);
    } catch (...) {
        // Any failure of the rewrite removes the folder and rethrows the same exception unchanged.
        std::error_code ec;
        fs::remove_all(folder, ec);  // nothing will be saved there
        throw;
    }

    fs::path connector = folder / oneoffixx::CONNECTOR_FILENAME;
    try {
        // Write errors are only logged; the check below decides the outcome.
        RetryingFile out = retrying_open(connector, "wb", sleeper);
        out.write(xml_text);
        out.close();
    } catch (const std::system_error& error) {
        logger().warning("File#_fetch_oneoffixx_xml() -> %s", error.what());
    }
    std::error_code ec;
    // A connector that is missing, empty or unreadable counts as failed editing; `ec` catches
    // errors from either query.
    if (!fs::is_regular_file(connector, ec) || fs::file_size(connector, ec) == 0 || ec)
        throw OneoffixxXMLEditingFailed(metadata);
    // Replaces any earlier list; _create_oneoffixx_document takes the last entry.
    metadata["tempfiles"] = Json::array({unicode::path_to_utf8(connector)});
}

// Starts the tool through the shell with the last temp file, expected to be the connector, quoted
// in the connector URI. Does nothing when "tempfiles" is absent, not an array or empty.
void File::_create_oneoffixx_document() {
    auto& tempfiles = metadata["tempfiles"];
    if (!tempfiles.is_array() || tempfiles.empty()) return;
    std::string path = tempfiles.back().is_string() ? tempfiles.back().get<std::string>() : std::string();
    // The entry leaves the list before the start, so with one entry a second call finds the list
    // empty and does nothing.
    tempfiles.erase(tempfiles.size() - 1);
    os_adapter.shell_start("oneoffixx:connector=\"" + path + "\"");
    logger().info("Oneoffixx starting...");
}

}  // namespace handlers
}  // namespace tessark
