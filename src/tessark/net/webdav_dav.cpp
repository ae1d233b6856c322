// WebDAVClient: the WebDAV operations LOCK (take and refresh), UNLOCK and PUT, and the lookup of
// the lock token in a LOCK answer.
#include <libxml/tree.h>

#include <system_error>

#include "tessark/base/util/text.h"
#include "tessark/base/log.h"
#include "tessark/base/retrying.h"
#include "tessark/net/lock_timeout.h"
#include "tessark/net/webdav.h"
#include "tessark/net/xml_document.h"
#include "tessark/net/http/file_body.h"

namespace tessark {

namespace {

std::string trim(std::string_view s) { return text::trim(s, " \t\r\n\f\v"); }

constexpr const char* LOCK_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:lockinfo xmlns:D=\"DAV:\">\n"
    "  <D:lockscope><D:exclusive/></D:lockscope>\n"
    "  <D:locktype><D:write/></D:locktype>\n"
    "  <D:owner>\n"
    "  <D:href>Tessark</D:href>\n"
    "  </D:owner>\n"
    "</D:lockinfo>";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

bool is_dav(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrcmp(node->ns->href, BAD_CAST WebDAVClient::DAV_NAMESPACE) == 0 &&
           xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The first element in document order reached from `parent` along `path` (DAV: names).
const xmlNode* find_path(const xmlNode* parent, const char* const* path, int depth, int length) {
    if (depth == length) return parent;
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (!is_dav(child, path[depth])) continue;
        if (const xmlNode* found = find_path(child, path, depth + 1, length)) return found;
    }
    return nullptr;
}

// The element's own text before its first child element.
std::string leading_text(const xmlNode* element) {
    std::string text;
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) break;
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            text += reinterpret_cast<const char*>(child->content);
    }
    return text;
}

}  // namespace

void WebDAVClient::_add_if_header(HeaderMap& headers, const WebDAVParams& params) {
    headers["If"] = "(<" + params.lock_token.value_or("") + ">)";
}

std::optional<std::string> WebDAVClient::_extract_lock_token(const ClientResult& result) {
    std::string text = result.text.value_or("");
    if (text.find("xmlns:d=\"DAV:\"") != std::string::npos) {
        // The lower-case prefix is declared, but some servers write the href with the upper-case one.
        text = trim(text);
        replace_all(text, "<D:href>", "<d:href>");
        replace_all(text, "</D:href>", "</d:href>");
    }
    // The strict reader of every outside XML: no network, no entities, no document type.
    const xml::DocPtr doc = xml::parse(text);
    if (!doc) return std::nullopt;
    std::optional<std::string> token;
    if (const xmlNode* root = xmlDocGetRootElement(doc.get())) {
        static const char* const PATH[] = {"lockdiscovery", "activelock", "locktoken", "href"};
        if (const xmlNode* href = find_path(root, PATH, 0, 4)) {
            std::string value = leading_text(href);
            if (!value.empty()) token = value;
        }
    }
    return token;
}

std::optional<double> granted_lock_timeout(const ClientResult& lock_answer) {
    const xml::DocPtr doc = xml::parse(lock_answer.text.value_or(""));
    if (!doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    static const char* const PATH[] = {"lockdiscovery", "activelock", "timeout"};
    const xmlNode* timeout = root ? find_path(root, PATH, 0, 3) : nullptr;
    if (!timeout) return std::nullopt;
    const std::string text = trim(leading_text(timeout));
    constexpr std::string_view SECOND = "Second-";
    if (text.size() <= SECOND.size() || text.size() > SECOND.size() + 10 || text.compare(0, SECOND.size(), SECOND) != 0)
        return std::nullopt;
    double seconds = 0;
    for (char c : text.substr(SECOND.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

ClientResult WebDAVClient::lock(const WebDAVParams& params) {
    HeaderMap headers{{"Content-Type", "text/xml; charset=\"utf-8\""}, {"Timeout", LOCK_TIMEOUT}, {"Depth", "0"}};
    ClientResult result = request("LOCK", params, std::nullopt, Body(std::string(LOCK_BODY)), headers);
    if (result.status == 200) {
        result.lock_token = _extract_lock_token(result);
        result.has_lock_token_entry = true;
    }
    return result;
}

ClientResult WebDAVClient::refresh_lock(const WebDAVParams& params) {
    HeaderMap headers{{"Timeout", LOCK_TIMEOUT}, {"Depth", "0"}};
    _add_if_header(headers, params);
    ClientResult result = request("LOCK", params, std::nullopt, {}, headers);
    if (result.status == 200) {
        result.lock_token = _extract_lock_token(result);
        result.has_lock_token_entry = true;
    }
    return result;
}

ClientResult WebDAVClient::unlock(const WebDAVParams& params) {
    // "Lock-Token" carries the token exactly as stored, as the document server takes it. Servers
    // that accept only a Coded-URL ("<token>", as Apache mod_dav) answer that with 400: the
    // UNLOCK is then sent once more with the token in angle brackets.
    std::string token = params.lock_token.value_or("");
    ClientResult result = request("UNLOCK", params, std::nullopt, {}, HeaderMap{{"Lock-Token", token}});
    if (result.status != 400 || (!token.empty() && token.front() == '<')) return result;
    logger().debug("WebDAVClient#unlock() -> 400 for the plain token, sending it as a Coded-URL");
    return request("UNLOCK", params, std::nullopt, {}, HeaderMap{{"Lock-Token", "<" + token + ">"}});
}

std::optional<ClientResult> WebDAVClient::put(const WebDAVParams& params, const std::filesystem::path& filename,
                                              const std::optional<std::string>& content_type) {
    HeaderMap headers;
    if (content_type) headers["Content-Type"] = *content_type;
    // An empty token is no token: "(<>)" would only make the server refuse the write.
    if (params.lock_token && !params.lock_token->empty()) _add_if_header(headers, params);
    std::optional<VersionBody> body;
    try {
        body = whole_version_body(filename, *sleeper_);
    } catch (const std::system_error& error) {
        logger().info("WebDAVClient#put() -> cannot open %s: %s", filename.string(), error.what());
        return std::nullopt;
    }
    try {
        return request("PUT", params, std::nullopt, Body(std::move(body->body)), headers);
    } catch (const std::system_error& error) {
        logger().info("WebDAVClient#put() -> cannot read %s: %s", filename.string(), error.what());
        return std::nullopt;
    }
}

}  // namespace tessark
