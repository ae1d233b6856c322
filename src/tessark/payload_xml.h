#pragma once
// XML of the template tools (OneOffixx connector files, Docugate files), read with libxml2
// under strict rules: no network access, no entity substitution, no DTD loading, and a
// document that carries a document type declaration at all is refused, so no external entity
// can be reached.
#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace tessark::xml {

struct DocDeleter {
    void operator()(xmlDoc* doc) const;
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// The parsed document, or null when the text is not well-formed XML, has no root element or
// holds a document type declaration. `error` receives a short description.
DocPtr parse(const std::string& text, std::string* error = nullptr);

// The document as text with an XML declaration naming `encoding` ("UTF-8" or "utf-8").
std::string serialize(xmlDoc* doc, const char* encoding);

// Element helpers. `ns` is a namespace URI, or null for elements without namespace.
bool is_element(const xmlNode* node, const char* name, const xmlChar* ns);
std::string attribute(const xmlNode* node, const char* name);
std::string text(const xmlNode* node);
// Replaces the element's content by one text node (no entity interpretation).
void set_text(xmlNode* node, const std::string& value);
// Elements below `root` (not root itself) in document order.
std::vector<xmlNode*> descendants(xmlNode* root);
std::vector<xmlNode*> element_children(xmlNode* node);

// Declares the namespace `default_uri` as the default namespace on the root element, the XML
// Schema instance namespace with the prefix "xsi", keeps any other namespace with a prefix of
// its own, and removes every other declaration, so the file reads like one written afresh.
void declare_namespaces_on_root(xmlDoc* doc, const xmlChar* default_uri);

inline constexpr const char* XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace tessark::xml
