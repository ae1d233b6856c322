#pragma once
// OneOffixx connector files: the server's instruction XML for the template tool, rewritten so
// that the tool saves the new document where Tessark finds it and calls Tessark back with a
// deferred token instead of the server's checkout token.
#include <functional>
#include <string>

#include "tessark/base/util/json.h"

namespace tessark::oneoffixx {

inline constexpr const char* CONNECTOR_FILENAME = "oneoffixx.xml";

// Rewrites the connector XML:
//  - Command[@Name="SaveAs"]/Parameters/Add[@key="Filename"] gets `save_path` as its text;
//  - Command[@Name="InvokeProcess"]/Parameters/Add[@key="Arguments"] holds "tk:" and the
//    server's token; `defer` receives that token (the text after the last ":") and answers the
//    deferred token that replaces it ("tk:" + deferred token).
// Elements are looked up in the namespace of the root element, at any depth, first match. The
// result is UTF-8 with an XML declaration, the root's namespace as the default namespace and
// "xsi" for the XML Schema instance namespace. Raises OneoffixxXMLParsingFailed (with
// `metadata`) for text that is not acceptable XML or lacks either element.
std::string rewrite_connector_xml(const std::string& text, const std::string& save_path,
                                  const std::function<std::string(const std::string&)>& defer,
                                  const Metadata& metadata);

}  // namespace tessark::oneoffixx
