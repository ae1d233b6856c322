// The namespace clean-up of the template tools' rewritten XML files (see payload_xml.h).
#include "tessark/docs/payload_xml.h"

#include <map>
#include <string>
#include <vector>

namespace tessark::xml {

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
// S turns a null libxml string into an empty std::string, so an absent prefix or href compares as
// "".
std::string S(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

constexpr const char* XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

}  // namespace

// Gathers the root and all its descendants first, then builds one new chain of declarations for
// the root and re-points every element's and attribute's namespace into it. Only then are the old
// per-element declarations freed.
void declare_namespaces_on_root(xmlDoc* doc, const xmlChar* default_uri) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) return;
    std::vector<xmlNode*> elements{root};
    for (xmlNode* node : descendants(root)) elements.push_back(node);
    const std::string default_ns = S(default_uri);

    xmlNs* head = nullptr;
    xmlNs* tail = nullptr;
    // Declarations are created unattached and chained in creation order; the chain becomes the
    // root's list at the end.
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
    // Keeps the wanted prefix when it is non-empty, not "xsi" and still free; otherwise takes the
    // first free of ns0, ns1, and so on. Two URIs that both want "a" get "a" and "ns0".
    auto fresh_prefix = [&](const xmlChar* wanted) {
        std::string prefix = S(wanted);
        if (prefix.empty() || prefix == "xsi" || prefix_taken[prefix]) {
            do prefix = "ns" + std::to_string(counter++);
            while (prefix_taken[prefix]);
        }
        prefix_taken[prefix] = true;
        return prefix;
    };
    // Declared first so it heads the root's list, and elements of that URI stay unprefixed.
    if (!default_ns.empty()) for_elements[default_ns] = declare(default_ns, nullptr);
    auto prefixed = [&](const std::string& uri, const xmlChar* wanted) -> xmlNs* {
        if (auto it = for_attributes.find(uri); it != for_attributes.end()) return it->second;
        xmlNs* ns;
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
        if (node->ns && node->ns->href && *node->ns->href) {
            std::string uri = S(node->ns->href);
            auto it = for_elements.find(uri);
            // An element URI seen for the first time gets the prefixed declaration that its
            // attributes share.
            node->ns = it != for_elements.end() ? it->second : (for_elements[uri] = prefixed(uri, node->ns->prefix));
        } else {
            node->ns = nullptr;
            if (!default_ns.empty()) unqualified.push_back(node);
        }
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
            // Attributes without a namespace stay as they are; the XML namespace is built in and
            // never declared.
            if (!attr->ns || S(attr->ns->href) == XML_NAMESPACE) continue;
            attr->ns = prefixed(S(attr->ns->href), attr->ns->prefix);
        }
    }
    for (xmlNode* node : elements) {
        // Freed only after the loop above, since element and attribute namespace pointers could
        // still refer into these lists.
        if (node->nsDef) xmlFreeNsList(node->nsDef);
        node->nsDef = nullptr;
    }
    root->nsDef = head;
    // Elements outside any namespace keep that meaning below a default namespace.
    for (xmlNode* node : unqualified) {
        if (node == root) continue;
        xmlNewNs(node, X(""), nullptr);
    }
}

}  // namespace tessark::xml
