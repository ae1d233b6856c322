// The link list at the top of a mail body, parsed and written with libxml2's HTML parser and
// serialiser. Only the body element's first children and its "style" attribute change; the
// rest of the document goes through the parser as it is (the serialised form of untouched
// parts may differ in spelling, not in content).
#include "tessark/docs/mail/html_body.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <memory>
#include <string_view>

#include "tessark/net/xml_document.h"

namespace tessark::mail {

namespace {

using xml::DocPtr;

const xmlChar* _x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool _is_element(const xmlNode* node, std::string_view name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           name == reinterpret_cast<const char*>(node->name);
}

std::string _attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, _x(name));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string _content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Every element below `node` (not `node` itself) in document order, until `visit` answers true.
template <class Visit>
bool _walk(xmlNode* node, Visit&& visit) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (visit(child) || _walk(child, visit)) return true;
    }
    return false;
}

bool _has_class(xmlNode* node, std::string_view name) {
    const std::string classes = _attribute(node, "class");
    std::size_t at = 0;
    while (at < classes.size()) {
        const std::size_t start = classes.find_first_not_of(" \t\r\n\f", at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(classes.find_first_of(" \t\r\n\f", start), classes.size());
        if (std::string_view(classes).substr(start, end - start) == name) return true;
        at = end;
    }
    return false;
}

// libxml2's HTML parser drops the prefix of element names such as Word's "o:p" (so an empty
// paragraph's "<o:p>&nbsp;</o:p>" would come back as a nested paragraph). Their colon is
// written as a marker the parser keeps in a name, and turned back after serialising.
constexpr std::string_view PREFIX_MARK = "-tk-prefix-6d1f-";

bool _is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool _is_name_char(char c) { return _is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'; }

std::string _protect_prefixes(const std::string& html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        out += c;
        ++i;
        if (c != '<') continue;
        std::size_t name = i < html.size() && html[i] == '/' ? i + 1 : i;
        if (name >= html.size() || !_is_name_start(html[name])) continue;
        std::size_t end = name;
        while (end < html.size() && _is_name_char(html[end])) ++end;
        if (end + 1 < html.size() && html[end] == ':' && _is_name_start(html[end + 1])) {
            out.append(html, i, end - i);
            out += PREFIX_MARK;
            i = end + 1;
        }
    }
    return out;
}

std::string _restore_prefixes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find(PREFIX_MARK); found != std::string::npos;
         found = text.find(PREFIX_MARK, at)) {
        out.append(text, at, found - at);
        out += ':';
        at = found + PREFIX_MARK.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

DocPtr _parse(const std::string& original) {
    xmlDoc* doc = nullptr;
    const std::string html = _protect_prefixes(original);
    if (!html.empty() && html.size() < static_cast<std::size_t>(INT_MAX)) {
        // The text is UTF-8 whatever a meta element of the mail claims.
        doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NODEFDTD |
                                 HTML_PARSE_IGNORE_ENC);
    }
    if (doc == nullptr) doc = htmlNewDocNoDtD(nullptr, nullptr);
    return DocPtr(doc);
}

// The body element, made (with an html root) when the document has none.
xmlNode* _body(xmlDoc* doc) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        root = xmlNewDocNode(doc, nullptr, _x("html"), nullptr);
        xmlDocSetRootElement(doc, root);
    }
    if (_is_element(root, "body")) return root;
    xmlNode* body = nullptr;
    _walk(root, [&](xmlNode* node) {
        if (!_is_element(node, "body")) return false;
        body = node;
        return true;
    });
    if (body == nullptr) body = xmlNewChild(root, nullptr, _x("body"), nullptr);
    return body;
}

// The first match of "p.MsoNormal[^{]+{([^}]*)}" in `css` (any character but a line feed in
// place of the dot): the declaration block of the normal-paragraph rule.
std::optional<std::string> _normal_paragraph_block(std::string_view css) {
    constexpr std::string_view NAME = "MsoNormal";
    for (std::size_t at = css.find('p'); at != std::string_view::npos; at = css.find('p', at + 1)) {
        if (at + 2 + NAME.size() > css.size() || css[at + 1] == '\n' || css.substr(at + 2, NAME.size()) != NAME)
            continue;
        const std::size_t selector_end = at + 2 + NAME.size();
        const std::size_t open = css.find('{', selector_end);
        if (open == std::string_view::npos) return std::nullopt;  // no later start can match either
        if (open == selector_end) continue;                       // "[^{]+" needs one character
        const std::size_t close = css.find('}', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(css.substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

std::string _trimmed(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\f");
    std::string out;
    bool blank = false;
    for (char c : text.substr(start, end - start + 1)) {
        const bool is_blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
        if (is_blank && !blank) out += ' ';
        if (!is_blank) out += c;
        blank = is_blank;
    }
    return out;
}

// Font size and family from a declaration block. The block is read declaration by
// declaration (at ";"), so a family such as "Times New Roman" stays whole and declarations
// written without blanks between them are found.
void _read_fonts(std::string_view block, std::string& font_size, std::string& font_family) {
    std::size_t at = 0;
    while (at <= block.size()) {
        std::size_t end = block.find(';', at);
        if (end == std::string_view::npos) end = block.size();
        const std::string declaration = _trimmed(block.substr(at, end - at));
        if (declaration.rfind("font-size:", 0) == 0) font_size = declaration + ";";
        if (declaration.rfind("font-family", 0) == 0) font_family = declaration + ";";
        at = end + 1;
    }
}

xmlNode* _link_list(xmlDoc* doc, const std::vector<Link>& links) {
    xmlNode* list = xmlNewDocNode(doc, nullptr, _x("ul"), nullptr);
    for (const auto& link : links) {
        xmlNode* item = xmlNewChild(list, nullptr, _x("li"), nullptr);
        xmlNode* anchor = xmlNewChild(item, nullptr, _x("a"), nullptr);
        xmlSetProp(anchor, _x("href"), _x(link.url.c_str()));
        xmlAddChild(anchor, xmlNewDocText(doc, _x(link.title.c_str())));
    }
    return list;
}

xmlNode* _links_label(xmlDoc* doc) {
    // The element "<span>Links:</span>" parses to.
    xmlNode* label = xmlNewDocNode(doc, nullptr, _x("span"), nullptr);
    xmlAddChild(label, xmlNewDocText(doc, _x("Links:")));
    return label;
}

void _insert_first(xmlNode* parent, xmlNode* node) {
    if (parent->children != nullptr) {
        xmlAddPrevSibling(parent->children, node);
    } else {
        xmlAddChild(parent, node);
    }
}

std::string _body_style(xmlDoc* doc, xmlNode* body) {
    std::string font_size = DEFAULT_FONT_SIZE;
    std::string font_family = DEFAULT_FONT_FAMILY;
    xmlNode* root = xmlDocGetRootElement(doc);
    auto read_style = [&](xmlNode* node) {
        if (_is_element(node, "style")) {
            if (auto block = _normal_paragraph_block(_content(node))) _read_fonts(*block, font_size, font_family);
        }
        return false;
    };
    if (root != nullptr && !read_style(root)) _walk(root, read_style);

    std::string style = font_size + font_family;
    xmlNode* paragraph = nullptr;
    _walk(body, [&](xmlNode* node) {
        if (!_has_class(node, "MsoNormal")) return false;
        paragraph = node;
        return true;
    });
    if (paragraph == nullptr) return style;
    xmlNode* span = nullptr;
    _walk(paragraph, [&](xmlNode* node) {
        if (!_is_element(node, "span")) return false;
        span = node;
        return true;
    });
    if (span == nullptr) return style;
    style = _attribute(span, "style");
    if (style.find("font-family:") == std::string::npos) style = font_family + style;
    if (style.find("font-size:") == std::string::npos) style = font_size + style;
    return style;
}

std::string _serialised(xmlDoc* doc) {
    // No encoder: the tree holds UTF-8 and is written as it is.
    xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
    if (out == nullptr) throw std::bad_alloc();
    htmlDocContentDumpFormatOutput(out, doc, "UTF-8", 0);
    xmlOutputBufferFlush(out);
    const xmlChar* content = xmlOutputBufferGetContent(out);
    std::string text(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(out));
    xmlOutputBufferClose(out);
    return text;
}

// Every line break as CR LF (breaks already written as CR LF stay single).
std::string _crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

std::string template_body_style(const std::string& html) {
    DocPtr doc = _parse(html);
    return _body_style(doc.get(), _body(doc.get()));
}

std::string add_links_to_body(const std::string& html, const std::vector<Link>& links) {
    DocPtr doc = _parse(html);
    xmlNode* body = _body(doc.get());
    const std::string style = _body_style(doc.get(), body);
    xmlNode* list = _link_list(doc.get(), links);
    _insert_first(body, list);
    xmlAddPrevSibling(list, _links_label(doc.get()));
    xmlSetProp(body, _x("style"), _x(style.c_str()));
    return _crlf(_restore_prefixes(_serialised(doc.get())));
}

}  // namespace tessark::mail
