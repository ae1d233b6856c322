// The link list written at the top of a mail body: where it goes, what it holds, and the body
// style taken from the mail template (normal-paragraph rule, first span of the first normal
// paragraph, defaults).
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "tessark/docs/mail/html_body.h"

namespace tessark::test {
namespace {

using mail::add_links_to_body;
using mail::Link;

// The rewritten body read back: the body's style and its leading elements.
struct ReadBack {
    // The body element's style attribute as written; it stays empty when the parse fails, no body
    // is found or the body has no style.
    std::string body_style;
    // Holds at most three entries, each the element name, a colon and its whole text content, for
    // example "span:Links:" for the label.
    std::vector<std::string> leading;  // name and text of the body's first element children
    // Each list item counts only if it holds an anchor; an anchor without href gives an empty
    // first member.
    std::vector<std::pair<std::string, std::string>> links;  // (href, text) of the first list
};

// Gives the concatenated text of the node and all its descendants, or an empty string when libxml
// returns no content.
std::string _text(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

// Searches depth first: it looks at each node, then descends into that node's children before it
// moves to the next sibling. So it returns the first element with exactly this name in document
// order, or null.
xmlNode* _find(xmlNode* node, const char* name) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(node->name)) == name)
            return node;
        if (xmlNode* inner = _find(node->children, name)) return inner;
    }
    return nullptr;
}

// Parses with the libxml HTML parser, with errors and warnings suppressed and network access off,
// so broken markup still yields a tree where libxml can build one.
ReadBack read_back(const std::string& html) {
    ReadBack result;
    // The unique_ptr frees the document with xmlFreeDoc on every return below.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
        xmlFreeDoc);
    // A failed parse returns the ReadBack with every field empty, which the tests then see as a
    // failed expectation rather than a crash.
    if (!doc) return result;
    xmlNode* body = _find(doc->children, "body");
    if (body == nullptr) return result;
    if (xmlChar* style = xmlGetProp(body, reinterpret_cast<const xmlChar*>("style"))) {
        result.body_style = reinterpret_cast<const char*>(style);
        xmlFree(style);
    }
    // Only element children count toward the three, so the CRLF whitespace text between elements
    // is skipped.
    for (xmlNode* child = body->children; child != nullptr && result.leading.size() < 3; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        result.leading.push_back(std::string(reinterpret_cast<const char*>(child->name)) + ":" + _text(child));
    }
    // Only the first ul in document order is read, so the inserted link list must come before any
    // list in the template.
    if (xmlNode* list = _find(body->children, "ul")) {
        for (xmlNode* item = list->children; item != nullptr; item = item->next) {
            xmlNode* anchor = _find(item->children, "a");
            // Text nodes between the li elements, and items with no anchor, are skipped.
            if (anchor == nullptr) continue;
            xmlChar* href = xmlGetProp(anchor, reinterpret_cast<const xmlChar*>("href"));
            result.links.emplace_back(href ? reinterpret_cast<const char*>(href) : "", _text(anchor));
            xmlFree(href);
        }
    }
    return result;
}

// Each Link is {title, url}. The first title holds markup characters and the first URL an
// ampersand, to test escaping. The second title is non-ASCII UTF-8.
const std::vector<Link> TWO_LINKS = {{"Offerte <2024> & Co", "https://dms.example/docs/1?a=1&b=2"},
                                     {"Z\xC3\xBCrich Plan", "https://dms.example/docs/2"}};

// A body as Outlook makes it from a Word-style template with a signature.
const std::string OUTLOOK_BODY =
    "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n"
    "<head><meta http-equiv=Content-Type content=\"text/html; charset=us-ascii\">\r\n"
    "<style><!--\r\n/* Style Definitions */\r\np.MsoNormal, li.MsoNormal, div.MsoNormal\r\n"
    "\t{margin:0cm;\r\n\tfont-size:11.0pt;\r\n\tfont-family:\"Calibri\",sans-serif;}\r\n--></style></head>\r\n"
    "<body lang=DE-CH style='word-wrap:break-word'><div class=WordSection1>"
    "<p class=MsoNormal><o:p>&nbsp;</o:p></p>\r\n"
    "<p class=MsoNormal>Freundliche Gr&uuml;sse<o:p></o:p></p></div></body></html>";

// The body must start with the label span, then the list, then the template's WordSection div. The
// links are compared as (url, title) pairs in payload order. Only font-size and font-family carry
// over from the MsoNormal rule; margin is dropped.
TEST(MailBody, LinksComeFirstInPayloadOrderAfterTheLabel) {
    const std::string out = add_links_to_body(OUTLOOK_BODY, TWO_LINKS);
    const ReadBack back = read_back(out);
    ASSERT_GE(back.leading.size(), 3u);
    EXPECT_EQ(back.leading[0], "span:Links:");
    EXPECT_EQ(back.leading[1].substr(0, 3), "ul:");
    EXPECT_EQ(back.leading[2].substr(0, 4), "div:");  // the template's content follows
    ASSERT_EQ(back.links.size(), 2u);
    EXPECT_EQ(back.links[0], std::make_pair(TWO_LINKS[0].url, TWO_LINKS[0].title));
    EXPECT_EQ(back.links[1], std::make_pair(TWO_LINKS[1].url, TWO_LINKS[1].title));
    // Titles are text: their markup characters arrive escaped, never as elements.
    EXPECT_NE(out.find("Offerte &lt;2024&gt; &amp; Co"), std::string::npos);
    // The earlier body style is replaced.
    EXPECT_EQ(back.body_style, "font-size:11.0pt;font-family:\"Calibri\",sans-serif;");
}

// The template's text must survive: the ü entity comes back as UTF-8 bytes, and the style block
// with its selector list is kept.
TEST(MailBody, KeepsTheTemplateContentAndWritesCrLf) {
    const std::string out = add_links_to_body(OUTLOOK_BODY, TWO_LINKS);
    EXPECT_NE(out.find("Freundliche Gr\xC3\xBCsse"), std::string::npos);
    EXPECT_NE(out.find("p.MsoNormal, li.MsoNormal, div.MsoNormal"), std::string::npos);
    // Word's empty-paragraph marker keeps its name (not a nested paragraph).
    EXPECT_NE(out.find("<o:p>"), std::string::npos);
    // Together with the check above, this shows that Word's marker is written under its prefixed
    // name and not turned into a plain paragraph.
    EXPECT_EQ(out.find("<p> "), std::string::npos);
    // Every LF must follow a CR and every CR must precede an LF, so the output has CRLF line ends
    // only. The ASSERT stops at the first offending index.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (out[i] == '\r') {
            ASSERT_TRUE(i + 1 < out.size() && out[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }
}

// name labels a failed case; html is the template; style is the expected derived body style.
struct StyleCase {
    const char* name;
    std::string html;
    std::string style;
};

// The MsoNormal rule sets size and family, and the defaults are 11pt and Calibri. A style on the
// first span of the first normal paragraph is added to this. For example, the rule plus a span
// with 'color:#1F497D' gives "font-size:12.0pt;font-family:\"Arial\",sans-serif;color:#1F497D".
TEST(MailBody, BodyStyleFromTheTemplate) {
    const std::string rule = "<style>p.MsoNormal, li.MsoNormal\n{margin:0cm 0cm 0.0001pt; font-size:12.0pt; "
                             "font-family:\"Arial\",sans-serif;}</style>";
    // In the div case the first MsoNormal element is the div, which has no span, so the red span
    // in the later paragraph is ignored. In the case with no blank between the selector and the
    // brace, the 30pt rule is not recognised and the defaults apply.
    const std::vector<StyleCase> cases = {
        {"rule, normal paragraph without span", "<html><head>" + rule + "</head><body><p class=MsoNormal>x</p></body>",
         "font-size:12.0pt;font-family:\"Arial\",sans-serif;"},
        {"first span with a colour only",
         "<html><head>" + rule +
             "</head><body><p class=MsoNormal><b><span style='color:#1F497D'>x</span></b></p></body>",
         "font-size:12.0pt;font-family:\"Arial\",sans-serif;color:#1F497D"},
        {"first span with a family only",
         "<body><p class=MsoNormal><span style='font-family:Verdana;color:red'>x</span></p></body>",
         "font-size:11pt;font-family:Verdana;color:red"},
        {"first span with size and family",
         "<body><p class=MsoNormal><span style='font-size:9pt;font-family:Verdana'>x</span></p></body>",
         "font-size:9pt;font-family:Verdana"},
        {"first span without style", "<body><p class=MsoNormal><span>x</span></p></body>",
         "font-size:11pt;font-family:Calibri;"},
        {"only the first normal paragraph counts",
         "<body><div class=MsoNormal>a</div><p class=MsoNormal><span style='color:red'>b</span></p></body>",
         "font-size:11pt;font-family:Calibri;"},
        {"class list holding MsoNormal among others",
         "<body><p class='x MsoNormal'><span style='color:red'>b</span></p></body>",
         "font-size:11pt;font-family:Calibri;color:red"},
        {"a similar class name is no normal paragraph",
         "<body><table class=MsoNormalTable><tr><td><span style='color:red'>b</span></td></tr></table></body>",
         "font-size:11pt;font-family:Calibri;"},
        {"neither rule nor normal paragraph", "<html><body><p>x</p></body></html>",
         "font-size:11pt;font-family:Calibri;"},
        {"later style elements and later declarations win",
         "<style>p.MsoNormal {font-size:8pt; font-family:A;}</style><style>p.MsoNormal "
         "{font-size:9pt; font-size:10pt;}</style><body></body>",
         "font-size:10pt;font-family:A;"},
        {"only the first rule of a style element counts",
         "<style>p.MsoNormal {font-size:8pt;} p.MsoNormal {font-size:20pt;}</style><body></body>",
         "font-size:8pt;font-family:Calibri;"},
        {"a family with blanks stays whole",
         "<style>p.MsoNormal\n{font-family:\"Times New Roman\",serif; font-size:12pt}</style><body></body>",
         "font-size:12pt;font-family:\"Times New Roman\",serif;"},
        {"declarations without blanks between them",
         "<style>p.MsoNormal {margin:0;font-size:10pt;font-family:Arial}</style><body></body>",
         "font-size:10pt;font-family:Arial;"},
        {"selector needs something between the class and the block",
         "<style>p.MsoNormal{font-size:30pt;}</style><body></body>", "font-size:11pt;font-family:Calibri;"},
        {"empty text", "", "font-size:11pt;font-family:Calibri;"},
    };
    // Each case is checked twice: directly, and as the style add_links_to_body writes on the body.
    // So the written style is always the derived one.
    for (const auto& c : cases) {
        EXPECT_EQ(mail::template_body_style(c.html), c.style) << c.name;
        EXPECT_EQ(read_back(add_links_to_body(c.html, TWO_LINKS)).body_style, c.style) << c.name;
    }
}

// Empty text, plain words, unclosed tags, a document without a body and invalid UTF-8 must all
// still come out with the label and both links.
TEST(MailBody, BrokenOrBodilessInputStillGetsTheLinks) {
    for (const std::string& html : {std::string(), std::string("plain words"), std::string("<p>unclosed <b>bold"),
                                   std::string("<html><head><title>t</title></head></html>"),
                                   std::string("\xFF\xFE not utf-8 \xC3")}) {
        // read_back returns no leading elements when it finds no body, so passing here also shows
        // that the output always has a body element.
        const ReadBack back = read_back(add_links_to_body(html, TWO_LINKS));
        ASSERT_FALSE(back.leading.empty()) << html;
        EXPECT_EQ(back.leading[0], "span:Links:") << html;
        EXPECT_EQ(back.links.size(), 2u) << html;
    }
}

}  // namespace
}  // namespace tessark::test
