// The strict XML parser and the element helpers (see xml_document.h).
#include "tessark/net/xml_document.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace tessark::xml {

namespace {

// X and S cast between char and libxml's unsigned xmlChar. S turns a null pointer into an empty
// string, so a missing attribute or content comes back as "".
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string S(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// Pre-order walk: each element is appended before its own subtree, which yields document order.
// Non-element children are neither collected nor descended into.
void collect(xmlNode* node, std::vector<xmlNode*>& out) {
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        out.push_back(child);
        collect(child, out);
    }
}

}  // namespace

void DocDeleter::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

DocPtr parse(const std::string& text, std::string* error) {
    // Clears the library's error record, so a message read after a failure belongs to this parse
    // and not to an earlier one.
    xmlResetLastError();
    // Entities stay references (no XML_PARSE_NOENT), no DTD is loaded (no XML_PARSE_DTDLOAD),
    // and nothing is fetched from the network.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    if (!doc) {
        if (error) {
            const xmlError* last = xmlGetLastError();
            *error = last && last->message ? last->message : "not well-formed XML";
        }
        return nullptr;
    }
    // The parse options alone do not reject a DOCTYPE, so any internal or external subset is
    // refused here. The DocPtr frees the tree on return.
    if (doc->intSubset || doc->extSubset) {
        if (error) *error = "document type declarations are not accepted";
        return nullptr;
    }
    if (!xmlDocGetRootElement(doc.get())) {
        if (error) *error = "no root element";
        return nullptr;
    }
    return doc;
}

std::string serialize(xmlDoc* doc, const char* encoding) {
    xmlChar* memory = nullptr;
    int size = 0;
    // The library allocates the buffer. It is copied with its exact size and then freed. When the
    // dump fails the buffer stays null and the result is empty.
    xmlDocDumpMemoryEnc(doc, &memory, &size, encoding);
    std::string out = memory ? std::string(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size)) : "";
    xmlFree(memory);
    return out;
}

// A null or empty `ns` matches only elements without a namespace URI. Otherwise the URIs must be
// equal and the prefix is ignored, so "DAV:" matches both <D:href xmlns:D="DAV:"> and <href
// xmlns="DAV:">.
bool is_element(const xmlNode* node, const char* name, const xmlChar* ns) {
    if (!node || node->type != XML_ELEMENT_NODE || !xmlStrEqual(node->name, X(name))) return false;
    const xmlChar* node_ns = node->ns ? node->ns->href : nullptr;
    if (!ns || !*ns) return !node_ns || !*node_ns;
    return node_ns && xmlStrEqual(node_ns, ns);
}

std::string attribute(const xmlNode* node, const char* name) {
    // Reads only an attribute without a namespace, so a prefixed attribute of the same local name
    // gives "".
    xmlChar* value = xmlGetNoNsProp(node, X(name));
    std::string out = S(value);
    xmlFree(value);
    return out;
}

std::string text(const xmlNode* node) {
    // Concatenates the text of all descendants, so <a>x<b>y</b></a> gives "xy".
    xmlChar* value = xmlNodeGetContent(node);
    std::string out = S(value);
    xmlFree(value);
    return out;
}

void set_text(xmlNode* node, const std::string& value) {
    // Each `next` is saved before its node is freed, and every kind of child is removed, elements
    // included.
    for (xmlNode* child = node->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    // The text node is built with an explicit length, so `value` is stored verbatim and any < or &
    // is escaped at serialization rather than parsed.
    xmlAddChild(node, xmlNewDocTextLen(node->doc, X(value.c_str()), static_cast<int>(value.size())));
}

std::vector<xmlNode*> descendants(xmlNode* root) {
    std::vector<xmlNode*> out;
    collect(root, out);
    return out;
}

std::vector<xmlNode*> element_children(xmlNode* node) {
    std::vector<xmlNode*> out;
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) out.push_back(child);
    return out;
}

}  // namespace tessark::xml
