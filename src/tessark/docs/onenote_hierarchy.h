#pragma once
// OneNote's notebook hierarchy, as its automation interface hands it out (GetHierarchy: an XML
// text of notebooks, section groups and sections): the OneNote monitor counts a section file
// open while the hierarchy lists it. The reading is kept apart from the automation so that it
// builds and is tested on every platform.
#include <optional>
#include <string>
#include <vector>

namespace tessark::onenote {

// The namespaces OneNote publishes for its hierarchy: the 2013 schema (OneNote 2013 and later)
// and the 2010 schema (OneNote 2010).
inline constexpr const char* NAMESPACE_2013 = "http://schemas.microsoft.com/office/onenote/2013/onenote";
inline constexpr const char* NAMESPACE_2010 = "http://schemas.microsoft.com/office/onenote/2010/onenote";

// The "path" attribute of every Section element of namespace `ns` at any depth below the root
// element, in document order (sections without a path are left out). Absent when the text is
// not well-formed XML or declares a document type.
std::optional<std::vector<std::string>> section_paths(const std::string& xml, const std::string& ns);

}  // namespace tessark::onenote
