#pragma once
// A parsed XML document (libxml2) and the reading of its elements, shared by every reader of
// XML that outside parties hand Tessark: strict parsing with no network access, no entity
// substitution and no DTD loading; a document that carries a document type declaration at all
// is refused, so no external entity can be reached.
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

}  // namespace tessark::xml
