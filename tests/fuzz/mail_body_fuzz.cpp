// Fuzz target: the HTML body of the user's mail template (from the mail program) with the
// documents' links put at its top. Any text gives a body that holds every link's address and a
// body style; nothing the template holds may crash the rewrite.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/docs/mail/html_body.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = fuzz::text_of(data, size);
    const std::vector<mail::Link> links{{"Report <1> & \"draft\"", "https://dms.example/doc/1?a=1&b=2"},
                                        {"Budget", "https://dms.example/doc/2"}};
    (void)mail::template_body_style(html);
    const std::string out = mail::add_links_to_body(html, links);
    fuzz::check(out.find("https://dms.example/doc/2") != std::string::npos, "the second link is in the body");
    fuzz::check(out.find("Report &lt;1&gt; &amp;") != std::string::npos, "the link text is escaped");
    return 0;
}
