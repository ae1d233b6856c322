// Reading the section paths out of OneNote's hierarchy XML with libxml2.
#include "tessark/docs/onenote_hierarchy.h"

#include <libxml/parser.h>

#include "tessark/net/xml_document.h"

namespace tessark::onenote {

std::optional<std::vector<std::string>> section_paths(const std::string& xml, const std::string& ns) {
    // The text reaches us as UTF-8 whatever its declaration says (it came through a UTF-16
    // automation string); no entities are substituted, no DTD is loaded, nothing is fetched.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xml::DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", options));
    if (!doc || doc->intSubset || doc->extSubset) return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::nullopt;
    std::vector<std::string> paths;
    const auto* uri = reinterpret_cast<const xmlChar*>(ns.c_str());
    for (xmlNode* node : xml::descendants(root)) {
        if (!xml::is_element(node, "Section", uri)) continue;
        if (!xmlHasProp(node, reinterpret_cast<const xmlChar*>("path"))) continue;
        paths.push_back(xml::attribute(node, "path"));
    }
    return paths;
}

}  // namespace tessark::onenote
