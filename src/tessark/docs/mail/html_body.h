#pragma once
// The rewrite of a mail's HTML body that puts the documents' links at its top: a "Links:"
// label and a list of links, written in the font of the user's mail template (the rule for
// the template's normal paragraph, or the style of its first normal paragraph's first span).
// A pure function on texts, so it runs (and is tested) on every platform.
#include <string>
#include <vector>

#include "tessark/docs/mail/mail_request.h"

namespace tessark::mail {

inline constexpr const char* DEFAULT_FONT_SIZE = "font-size:11pt;";
inline constexpr const char* DEFAULT_FONT_FAMILY = "font-family:Calibri;";

// The body style of a mail template: font size then font family from the normal-paragraph
// rule of its style elements (defaults above), or, when the body has a normal paragraph with
// a span, that span's style completed with them.
std::string template_body_style(const std::string& html);

// The body with the "Links:" label and the list of `links` (in their order) inserted at the
// top of the body element, the body's style set to template_body_style, serialised with CR LF
// line ends. Anything the HTML parser accepts is accepted (it repairs broken markup); an
// empty or unreadable text gives a new document holding just the links.
std::string add_links_to_body(const std::string& html, const std::vector<Link>& links);

}  // namespace tessark::mail
