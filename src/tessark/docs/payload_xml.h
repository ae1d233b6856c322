#pragma once
// XML of the template tools (OneOffixx connector files, Docugate files), read with the strict
// parser of xml_document.h, and the namespace clean-up with which their rewritten files are
// written back.
#include <libxml/tree.h>

#include "tessark/net/xml_document.h"

namespace tessark::xml {

// Declares the namespace `default_uri` as the default namespace on the root element, the XML
// Schema instance namespace with the prefix "xsi", keeps any other namespace with a prefix of
// its own, and removes every other declaration, so the file reads like one written afresh.
void declare_namespaces_on_root(xmlDoc* doc, const xmlChar* default_uri);

inline constexpr const char* XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace tessark::xml
