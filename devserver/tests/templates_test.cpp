// The template tools: a creation ticket makes one new document, the connector files name it,
// and the checkout link they carry opens the normal edit flow on it.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "support.h"

namespace tessark::devserver::test {
namespace {

using TemplateTest = DevServerTest;

// Every ticket here names the template "letter"; the tests vary only the ticket text.
Json ticket_entry(const std::string& ticket) { return Json{{"template", "letter"}, {"ticket", ticket}}; }

// Text of the first element `name` (any namespace) with attribute attr=value, searched depth first.
std::string find_text(xmlNode* node, const char* name, const char* attr, const char* value) {
    // Walks the siblings in order and descends into each one's children before moving on, so the
    // first match in document order wins; with attr null any element of that name matches. An
    // empty string means not found, so a match whose text is empty cannot be told apart from no
    // match.
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == name) {
            // xmlGetProp returns an allocated copy, freed right after the comparison.
            xmlChar* a = attr ? xmlGetProp(n, reinterpret_cast<const xmlChar*>(attr)) : nullptr;
            bool match = !attr || (a && std::string(reinterpret_cast<char*>(a)) == value);
            if (a) xmlFree(a);
            if (match) {
                xmlChar* t = xmlNodeGetContent(n);
                std::string s = reinterpret_cast<char*>(t);
                xmlFree(t);
                return s;
            }
        }
        std::string inner = find_text(n->children, name, attr, value);
        if (!inner.empty()) return inner;
    }
    return "";
}

// The same ticket posted twice must give the same document-url, and the document list is counted
// after both calls, so a second creation would show up there. A ticket like "short" must be
// answered 400.
TEST_F(TemplateTest, TicketCreatesOneNewDocument) {
    Json docs = Json::array({ticket_entry("0123456789abcdef")});
    std::string tok = token("oneoffixx", docs);
    auto first = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, docs.dump());
    ASSERT_EQ(first.status, 200) << first.body;
    auto second = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, docs.dump());
    std::string url = first.json()[0]["document-url"];
    EXPECT_EQ(second.json()[0]["document-url"], url);
    // The payload names the subresource "connect-xml", which the next test fetches under
    // document-url.
    EXPECT_EQ(first.json()[0]["connect-xml"], "connect-xml");
    EXPECT_EQ(first.json()[0]["filename"], "Letter.docx");
    EXPECT_EQ(admin("GET", "documents").json()["documents"].size(), 5u);

    Json bad = Json::array({Json{{"template", "letter"}, {"ticket", "short"}}});
    auto r = call("POST", server->url + "/tessark/metadata", token("oneoffixx", bad), {"Content-Type: application/json"}, bad.dump());
    EXPECT_EQ(r.status, 400);
}

TEST_F(TemplateTest, OneOffixxConnectorFileLeadsIntoTheEditFlow) {
    Json docs = Json::array({ticket_entry("aaaabbbbccccdddd")});
    std::string tok = token("oneoffixx", docs);
    Json p = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, docs.dump()).json()[0];
    std::string url = p["document-url"];
    auto xml = call("GET", url + "/connect-xml", tok);
    ASSERT_EQ(xml.status, 200);
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while parsing.
    xmlDoc* doc = xmlReadMemory(xml.body.data(), static_cast<int>(xml.body.size()), "c.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNode* root = xmlDocGetRootElement(doc);
    // find_text compares local names only, so the namespace is checked separately here.
    ASSERT_NE(root->ns, nullptr) << "the root element lies in a namespace";
    EXPECT_EQ(find_text(root, "Add", "key", "Filename"), "Letter.docx");
    std::string arguments = find_text(root, "Add", "key", "Arguments");
    xmlFreeDoc(doc);
    // rfind starting at 0 tests only the "tk:" prefix; what follows it is the checkout JWT.
    ASSERT_EQ(arguments.rfind("tk:", 0), 0u) << arguments;
    std::string checkout_token = arguments.substr(3);
    Json claims = jwt_claims(checkout_token);
    EXPECT_EQ(claims["action"], "checkout");

    // The checkout token names the same document: metadata, checkout, lock, upload, check-in.
    Json cp = payload(claims["documents"][0], checkout_token);
    EXPECT_EQ(cp["document-url"], url);
    // This is the normal edit sequence; the PATCH needs the token from /lock, and its 5-byte body
    // matches Upload-Length: 5, so the upload completes in one PATCH and check-in can follow.
    EXPECT_EQ(call("POST", url + "/checkout", checkout_token).status, 204);
    std::string lock = call("POST", url + "/lock", checkout_token).json()["token"];
    auto created = call("POST", url + "/upload", checkout_token, {"Tus-Resumable: 1.0.0", "Upload-Length: 5"});
    ASSERT_EQ(created.status, 201);
    ASSERT_EQ(call("PATCH", *created.header("Location"), checkout_token,
                   {"Tus-Resumable: 1.0.0", "Content-Type: application/offset+octet-stream", "Upload-Offset: 0", "Lock-Token: " + lock},
                   "hello").status, 204);
    EXPECT_EQ(call("POST", url + "/checkin", checkout_token, {"Content-Type: application/json"}, R"({"comment":"created"})").status, 204);
    EXPECT_EQ(call("GET", url + "/download", checkout_token).body, "hello");
    // The template token itself cannot edit.
    EXPECT_EQ(call("POST", url + "/lock", tok).status, 403);
}

// Both the document's own tessark_checkout_url and the server-level one must lead from the
// docugate token to the same document.
TEST_F(TemplateTest, DocugateFileAndCheckoutAddress) {
    Json docs = Json::array({ticket_entry("1111222233334444")});
    std::string tok = token("docugate", docs);
    Json p = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"}, docs.dump()).json()[0];
    std::string url = p["document-url"];
    EXPECT_EQ(p["docugate-xml"], "docugate-xml");
    auto xml = call("GET", url + "/docugate-xml", tok, {"Accept: text/xml"});
    ASSERT_EQ(xml.status, 200);
    xmlDoc* doc = xmlReadMemory(xml.body.data(), static_cast<int>(xml.body.size()), "d.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(find_text(xmlDocGetRootElement(doc), "docproperties", nullptr, nullptr).empty());
    xmlFreeDoc(doc);

    for (const std::string& address : {url + "/tessark_checkout_url", server->url + "/tessark_checkout_url"}) {
        auto r = call("GET", address, tok, {"Accept: application/json"});
        ASSERT_EQ(r.status, 200) << address << ": " << r.body;
        std::string link = r.json()["url"];
        ASSERT_EQ(link.rfind("tk:", 0), 0u);
        // Takes what follows the last colon, which works because a compact JWT contains no colon.
        std::string checkout_token = link.substr(link.rfind(':') + 1);
        Json claims = jwt_claims(checkout_token);
        EXPECT_EQ(claims["action"], "checkout");
        EXPECT_EQ(payload(claims["documents"][0], checkout_token)["document-url"], url);
    }
    // Before the metadata call created it, the ticket names no document yet.
    Json unused = Json::array({ticket_entry("9999888877776666")});
    // A ticket never posted to the metadata call must be answered 404 here.
    EXPECT_EQ(call("GET", server->url + "/tessark_checkout_url", token("docugate", unused)).status, 404);
}

}  // namespace
}  // namespace tessark::devserver::test
