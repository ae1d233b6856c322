/*
 * Parses, inspects and rewrites template-tool XML with libxml2. parse yields a DocPtr that owns
 * the tree and refuses any document that carries a DOCTYPE. The element helpers then test names
 * and namespaces, read attributes and text, or replace text. declare_namespaces_on_root rewrites
 * every namespace declaration before serialize turns the tree back into text. All helpers share
 * the private collect walk and hand out raw xmlNode pointers, which stay valid only while the
 * DocPtr keeps the document alive.
 */
#include "tessark/payload_xml.h"

#include <cstring>
#include <map>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace tessark::xml {

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string S(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// Attributes in this namespace (xml:lang, xml:space) are bound implicitly, so the rewrite leaves
// them as they are.
constexpr const char* XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

// Same pre-order, elements-only walk as descendants. declare_namespaces_on_root puts the root in
// front of its result.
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
    // Only a document without any document type declaration gets past this point.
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
    xmlDocDumpMemoryEnc(doc, &memory, &size, encoding);
    std::string out = memory ? std::string(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size)) : "";
    xmlFree(memory);
    return out;
}

bool is_element(const xmlNode* node, const char* name, const xmlChar* ns) {
    if (!node || node->type != XML_ELEMENT_NODE || !xmlStrEqual(node->name, X(name))) return false;
    const xmlChar* node_ns = node->ns ? node->ns->href : nullptr;
    if (!ns || !*ns) return !node_ns || !*node_ns;
    return node_ns && xmlStrEqual(node_ns, ns);
}

std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, X(name));
    std::string out = S(value);
    xmlFree(value);
    return out;
}

std::string text(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string out = S(value);
    xmlFree(value);
    return out;
}

// Saves `next` before freeing each child, then stores `value` verbatim as a single text node.
void set_text(xmlNode* node, const std::string& value) {
    for (xmlNode* child = node->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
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

// Builds new unattached xmlNs records in one chain, rebinds every element and attribute to them,
// frees all old declarations, and finally hangs the chain on the root.
void declare_namespaces_on_root(xmlDoc* doc, const xmlChar* default_uri) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) return;
    // Root first, then descendants in document order, so prefixes are handed out in order of first
    // use.
    std::vector<xmlNode*> elements{root};
    collect(root, elements);
    const std::string default_ns = S(default_uri);

    xmlNs* head = nullptr;
    xmlNs* tail = nullptr;
    // xmlNewNs with a null node attaches the record nowhere. The records are linked through `next`
    // in creation order, and `head` later becomes the root's nsDef.
    auto declare = [&](const std::string& href, const char* prefix) {
        xmlNs* ns = xmlNewNs(nullptr, X(href.c_str()), prefix ? X(prefix) : nullptr);
        if (tail)
            tail->next = ns;
        else
            head = ns;
        tail = ns;
        return ns;
    };
    std::map<std::string, xmlNs*> for_elements;    // URI -> declaration used by elements
    std::map<std::string, xmlNs*> for_attributes;  // URI -> prefixed declaration
    std::map<std::string, bool> prefix_taken;
    int counter = 0;
    // Keeps the wanted prefix when it is non-empty, not "xsi" and unused; otherwise it counts up
    // ns0, ns1 and so on, skipping taken ones. Two URIs that both want "a" get "a" and "ns0".
    auto fresh_prefix = [&](const xmlChar* wanted) {
        std::string prefix = S(wanted);
        if (prefix.empty() || prefix == "xsi" || prefix_taken[prefix]) {
            do prefix = "ns" + std::to_string(counter++);
            while (prefix_taken[prefix]);
        }
        prefix_taken[prefix] = true;
        return prefix;
    };
    // The default is declared first, so it heads the chain, and elements in that URI end up
    // unprefixed.
    if (!default_ns.empty()) for_elements[default_ns] = declare(default_ns, nullptr);
    auto prefixed = [&](const std::string& uri, const xmlChar* wanted) -> xmlNs* {
        if (auto it = for_attributes.find(uri); it != for_attributes.end()) return it->second;
        xmlNs* ns;
        // The XSI URI always gets "xsi", and fresh_prefix never gives that prefix to another URI.
        if (uri == XSI_NAMESPACE) {
            prefix_taken["xsi"] = true;
            ns = declare(uri, "xsi");
        } else {
            ns = declare(uri, fresh_prefix(wanted).c_str());
        }
        for_attributes[uri] = ns;
        return ns;
    };

    std::vector<xmlNode*> unqualified;
    for (xmlNode* node : elements) {
        // An element in a URI other than the default shares its prefixed declaration with
        // attributes of that URI, and the declaration is cached in both maps. With default
        // "urn:a", an element p:x in "urn:b" gets xmlns:p="urn:b" on the root.
        if (node->ns && node->ns->href && *node->ns->href) {
            std::string uri = S(node->ns->href);
            auto it = for_elements.find(uri);
            node->ns = it != for_elements.end() ? it->second : (for_elements[uri] = prefixed(uri, node->ns->prefix));
        } else {
            node->ns = nullptr;
            if (!default_ns.empty()) unqualified.push_back(node);
        }
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
            // Unprefixed attributes have no namespace and keep none.
            if (!attr->ns || S(attr->ns->href) == XML_NAMESPACE) continue;
            attr->ns = prefixed(S(attr->ns->href), attr->ns->prefix);
        }
    }
    // This must come after the rebinding above, because until then node->ns may point into these
    // old lists.
    for (xmlNode* node : elements) {
        if (node->nsDef) xmlFreeNsList(node->nsDef);
        node->nsDef = nullptr;
    }
    // Assigned after the freeing loop, which would otherwise release the new chain along with the
    // root's old list.
    root->nsDef = head;
    // Elements outside any namespace keep that meaning below a default namespace.
    for (xmlNode* node : unqualified) {
        if (node == root) continue;
        // Adds an xmlns="" declaration to this element's nsDef while node->ns stays null, so after
        // serializing and reparsing the element's name still has no namespace.
        xmlNewNs(node, X(""), nullptr);
    }
}

}  // namespace tessark::xml
