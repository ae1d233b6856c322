// The template tools: deferred tokens, the OneOffixx connector rewrite and the Docugate file,
// and both two-pass flows against the development server.
#include <gtest/gtest.h>

#include "tessark/docs/docugate.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/oneoffixx.h"
#include "tessark/net/xml_document.h"
#include "tessark/base/util/jwt.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Text of the first element with this local name.
std::string element_text(const std::string& xml_text, const char* name, const char* key = nullptr) {
    auto doc = xml::parse(xml_text);
    if (!doc) return "<unparsed>";
    xmlNode* root = xmlDocGetRootElement(doc.get());
    std::vector<xmlNode*> all{root};
    for (xmlNode* n : xml::descendants(root)) all.push_back(n);
    for (xmlNode* n : all)
        if (xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name)) && (!key || xml::attribute(n, "key") == key))
            return xml::text(n);
    return "<missing>";
}

const char* CONNECTOR =
    R"(<?xml version="1.0" encoding="utf-8"?>
<o:Batch xmlns:o="urn:oneoffixx" xmlns:x="http://www.w3.org/2001/XMLSchema-instance" x:type="t">
  <o:Deep><o:Commands>
    <o:Command Name="SaveAs"><o:Parameters><o:Add key="Overwrite">true</o:Add><o:Add key="Filename">orig.docx</o:Add></o:Parameters></o:Command>
    <o:Command Name="InvokeProcess"><o:Parameters><o:Add key="Arguments">tk:server.token.sig</o:Add></o:Parameters></o:Command>
  </o:Commands></o:Deep>
</o:Batch>
)";

TEST(OneOffixxXml, RewritesBothParametersWithTheRootNamespaceAsDefault) {
    std::string seen;
    std::string out = oneoffixx::rewrite_connector_xml(
        CONNECTOR, "C:\\Temp\\tk\\Letter.docx",
        [&](const std::string& token) {
            seen = token;
            return std::string("deferred.token.x");
        },
        Metadata::object());
    EXPECT_EQ(seen, "server.token.sig");
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << out;
    EXPECT_NE(out.find("<Batch xmlns=\"urn:oneoffixx\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:type=\"t\">"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("o:"), std::string::npos) << out;
    EXPECT_EQ(element_text(out, "Add", "Filename"), "C:\\Temp\\tk\\Letter.docx");
    EXPECT_EQ(element_text(out, "Add", "Arguments"), "tk:deferred.token.x");
    EXPECT_EQ(element_text(out, "Add", "Overwrite"), "true");
}

TEST(OneOffixxXml, BadInputEndsInParsingFailed) {
    auto defer = [](const std::string&) { return std::string("d"); };
    const std::vector<std::string> bad = {
        "not xml at all",
        "",
        // Elements outside the root's namespace do not count.
        R"(<Batch xmlns="urn:a"><Command xmlns="urn:b" Name="SaveAs"><Parameters><Add key="Filename"/></Parameters></Command></Batch>)",
        // No InvokeProcess arguments.
        R"(<Batch xmlns="urn:a"><Command Name="SaveAs"><Parameters><Add key="Filename"/></Parameters></Command></Batch>)",
        // One parameter inside the other: replacing the outer one's text would drop the inner.
        R"(<Batch xmlns="urn:a"><Command Name="InvokeProcess"><Parameters><Add key="Arguments">tk:a.b.c)"
        R"(<Command Name="SaveAs"><Parameters><Add key="Filename">x</Add></Parameters></Command>)"
        R"(</Add></Parameters></Command></Batch>)",
        R"(<Batch xmlns="urn:a"><Command Name="SaveAs"><Parameters><Add key="Filename">x)"
        R"(<Command Name="InvokeProcess"><Parameters><Add key="Arguments">tk:a.b.c</Add></Parameters></Command>)"
        R"(</Add></Parameters></Command></Batch>)",
        // External entities are never fetched: a document type declaration is refused.
        R"(<?xml version="1.0"?><!DOCTYPE b [<!ENTITY x SYSTEM "file:///etc/passwd">]><Batch xmlns="urn:a">&x;</Batch>)",
        R"(<?xml version="1.0"?><!DOCTYPE b SYSTEM "http://127.0.0.1:1/x.dtd"><Batch/>)",
    };
    for (const auto& text : bad)
        EXPECT_THROW(oneoffixx::rewrite_connector_xml(text, "p", defer, Metadata::object()), OneoffixxXMLParsingFailed)
            << text;
}

TEST(DocugateXml, AppendsTheThreeElementsWithTheFileLayout) {
    const char* input = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<docugate>\n  <docproperties>\n"
                        "    <docproperty name=\"A\">1</docproperty>\n  </docproperties>\n</docugate>\n";
    std::string out = docugate::augment_xml(input, "C:\\Data\\abc", [] { return std::string("\"C:\\T\\Tessark.exe\" tk:d.e.f"); });
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<docugate>\n  <docproperties>\n"
              "    <docproperty name=\"A\">1</docproperty>\n    <AutoSave>True</AutoSave>\n"
              "    <SavePath>C:\\Data\\abc</SavePath>\n"
              "    <Command>\"C:\\T\\Tessark.exe\" tk:d.e.f</Command>\n  </docproperties>\n</docugate>\n");
    std::string empty = docugate::augment_xml("<a><b><docproperties/></b></a>", "p", [] { return std::string("c"); });
    EXPECT_NE(empty.find("<docproperties>\n    <AutoSave>True</AutoSave>\n    <SavePath>p</SavePath>\n    "
                         "<Command>c</Command>\n  </docproperties>"),
              std::string::npos)
        << empty;
    bool asked = false;
    EXPECT_THROW(docugate::augment_xml("<a><other/></a>", "p", [&] { asked = true; return std::string(); }), ActionError);
    EXPECT_FALSE(asked);
    for (const char* bad : {"<a", "",
                            R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a><docproperties>&x;</docproperties></a>)",
                            R"(<?xml version="1.0"?><!DOCTYPE a SYSTEM "http://127.0.0.1:1/x.dtd"><docproperties/>)",
                            R"(<a xmlns="urn:x"><docproperties/></a>)"}) {
        try {
            docugate::augment_xml(bad, "p", [&] { asked = true; return std::string(); });
            ADD_FAILURE() << bad;
        } catch (const ActionError& e) {
            EXPECT_EQ(e.title, "Docugate Error");
        }
    }
    EXPECT_FALSE(asked);
}

class TemplatesTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        user = "u-" + random_id(8);
        store = make_store();
    }
    std::string template_token(const std::string& action) {
        return server->token(action, Json::array({Json{{"template", "letter"}, {"ticket", random_id(16)}}}),
                             Json{{"user", user}});
    }
    std::string user;
    std::unique_ptr<DocumentStore> store;
};

TEST_F(TemplatesTest, DeferredTokenIsSignedWithTheConfiguredKey) {
    adapter->settings_values.user["DeferredTokenKey"] = std::string("configured-key");
    EXPECT_EQ(store->deferred_token_key(), "configured-key");
    std::string token = store->deferred_actions().add("t", Metadata::object());
    EXPECT_TRUE(jwt::verify_hs256(token, "configured-key"));
    adapter->settings_values.user.clear();
    EXPECT_EQ(store->deferred_token_key(), DEFAULT_DEFERRED_TOKEN_KEY);
    EXPECT_TRUE(jwt::verify_hs256(store->deferred_actions().add("t", Metadata::object()), DEFAULT_DEFERRED_TOKEN_KEY));
}

TEST_F(TemplatesTest, UnknownDeferredKey) {
    std::string token = jwt::encode_hs256(Json{{"action", "deferred"}, {"key", "nope"}}, "x");
    try {
        store->register_document("tk:" + token, *client);
        ADD_FAILURE();
    } catch (const ActionError& e) {
        EXPECT_EQ(e.title, "Unknown deferred action");
        EXPECT_EQ(e.message, "Cannot continue with unknown deferred action. The action has been canceled.");
    }
}

TEST_F(TemplatesTest, OneOffixxTwoPassesAndTheTokenWorksOnce) {
    auto first = store->register_document("tk:" + template_token("oneoffixx"), *client);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->filename.empty());
    EXPECT_TRUE(store->documents().empty());
    ASSERT_EQ(adapter->shell_started.size(), 1u);
    const std::string& started = adapter->shell_started[0];
    const std::string prefix = "oneoffixx:connector=\"";
    ASSERT_EQ(started.rfind(prefix, 0), 0u) << started;
    fs::path connector = started.substr(prefix.size(), started.size() - prefix.size() - 1);
    EXPECT_EQ(connector.filename(), "oneoffixx.xml");
    std::string xml_text = read_file(connector);
    EXPECT_EQ(xml_text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

    fs::path save_path = element_text(xml_text, "Add", "Filename");
    EXPECT_EQ(save_path.parent_path(), connector.parent_path());
    std::string arguments = element_text(xml_text, "Add", "Arguments");
    ASSERT_EQ(arguments.rfind("tk:", 0), 0u);
    auto claims = jwt::read_claims(arguments.substr(3));
    ASSERT_TRUE(claims);
    EXPECT_EQ(*claims, (Json{{"action", "deferred"}, {"key", (*claims)["key"]}}));
    ASSERT_EQ(store->deferred_actions().size(), 1u);
    auto resumed = store->deferred_actions().token((*claims)["key"].get<std::string>());
    ASSERT_TRUE(resumed);
    EXPECT_EQ(jwt::read_claims(*resumed)->value("action", ""), "checkout");

    // The tool saves the document and calls back.
    write_file(save_path, "created by the tool");
    auto created = store->register_document(arguments, *client);
    ASSERT_TRUE(created);
    EXPECT_EQ(read_file(created->filename), "created by the tool");
    EXPECT_EQ(created->metadata["is_new"], true);
    EXPECT_EQ(created->synced_at(), 0.0);
    EXPECT_EQ(created->metadata["tempfiles"], Json::array());
    EXPECT_TRUE(created->is_checkout_action());
    EXPECT_TRUE(created->is_locked());
    EXPECT_EQ(store->documents().size(), 1u);
    std::string id = created->url()->substr(created->url()->rfind('/') + 1);
    EXPECT_EQ(server->calls(id), (Calls{"GET template", "POST checkout", "POST lock"}));
    EXPECT_EQ(server->user_calls(user),
              (Calls{"POST metadata", "GET template", "POST metadata", "POST checkout", "POST lock"}));
    EXPECT_TRUE(fs::exists(save_path));  // the tool's own copy stays where it saved it

    // Used a second time, the deferred token is unknown; nothing is asked of the server.
    try {
        store->register_document(arguments, *client);
        ADD_FAILURE();
    } catch (const ActionError& e) {
        EXPECT_EQ(e.title, "Unknown deferred action");
    }
    EXPECT_EQ(server->user_calls(user).size(), 5u);
    EXPECT_EQ(store->documents().size(), 1u);
    fs::remove_all(connector.parent_path());
}

TEST_F(TemplatesTest, OneOffixxConnectorNotAnswered) {
    std::string token = template_token("oneoffixx");
    server->fault("", Json{{"operation", "template"}, {"status", 404}, {"user", user}});
    EXPECT_THROW(store->register_document("tk:" + token, *client), OneoffixxXMLDownloadFailed);
    EXPECT_TRUE(adapter->shell_started.empty());
}

TEST_F(TemplatesTest, OneOffixxConnectorUnusable) {
    const std::vector<std::string> bodies = {
        "not xml",
        R"(<Batch xmlns="urn:a"><Command Name="InvokeProcess"><Parameters><Add key="Arguments">tk:x</Add></Parameters></Command></Batch>)",
        R"(<?xml version="1.0"?><!DOCTYPE b [<!ENTITY x SYSTEM "file:///etc/passwd">]><Batch>&x;</Batch>)",
    };
    for (const auto& body : bodies) {
        server->fault("", Json{{"operation", "template"}, {"status", 200}, {"body", body}, {"user", user}});
        EXPECT_THROW(store->register_document("tk:" + template_token("oneoffixx"), *client), OneoffixxXMLParsingFailed)
            << body;
    }
    EXPECT_TRUE(adapter->shell_started.empty());
    EXPECT_TRUE(store->deferred_actions().empty());
}

TEST_F(TemplatesTest, DocugateNotFound) {
    for (std::optional<fs::path> app : {std::optional<fs::path>(), std::optional<fs::path>("C:\\Windows\\system32\\OpenWith.exe"),
                                        std::optional<fs::path>("C:\\Windows\\system32\\shell32.dll")}) {
        adapter->associated_application = app;
        try {
            store->register_document("tk:" + template_token("docugate"), *client);
            ADD_FAILURE();
        } catch (const ActionError& e) {
            EXPECT_EQ(e.title, "Docugate not found");
        }
    }
}

class DocugateFlowTest : public TemplatesTest {
protected:
    // The first pass; answers the folder and the callback argument of the Command element.
    std::pair<fs::path, std::string> first_pass() {
        adapter->associated_application = fs::path("C:\\Program Files\\Docugate\\Docugate.exe");
        auto first = store->register_document("tk:" + template_token("docugate"), *client);
        EXPECT_TRUE(first && first->filename.empty());
        EXPECT_EQ(adapter->shell_started.size(), 1u);
        fs::path dgatex = adapter->shell_started.at(0);
        EXPECT_EQ(dgatex.filename(), "document.dgatex");
        EXPECT_EQ(dgatex.parent_path().parent_path(), store_dir());
        std::string text = read_file(dgatex);
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
        EXPECT_EQ(element_text(text, "AutoSave"), "True");
        EXPECT_EQ(fs::path(element_text(text, "SavePath")), dgatex.parent_path());
        std::string command = element_text(text, "Command");
        EXPECT_EQ(command.rfind("\"", 0), 0u);
        auto tk = command.find("\" tk:");
        EXPECT_NE(tk, std::string::npos) << command;
        return {dgatex.parent_path(), command.substr(tk + 2)};
    }
};

TEST_F(DocugateFlowTest, OwnerFileIsIgnoredAndTheDocumentEntersTheEditFlow) {
    auto [folder, callback] = first_pass();
    write_file(folder / "Letter.docx", "docugate output");
    write_file(folder / "~$Letter.docx", "owner");
    auto doc = store->register_document(callback, *client);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->filename, folder / "Letter.docx");
    EXPECT_EQ(doc->action(), "checkout");
    EXPECT_EQ(doc->metadata["filename"], "Letter.docx");
    EXPECT_EQ(doc->metadata["is_new"], true);
    EXPECT_FALSE(doc->synced_at());
    EXPECT_TRUE(doc->is_modified(false));
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(fs::exists(folder / METADATA_FILENAME));
    std::string id = doc->url()->substr(doc->url()->rfind('/') + 1);
    EXPECT_EQ(server->calls(id), (Calls{"GET template", "GET checkout_url", "POST checkout", "POST lock"}));
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "GET template", "POST metadata", "GET checkout_url",
                                               "POST metadata", "POST checkout", "POST lock"}));
    EXPECT_EQ(read_file(doc->filename), "docugate output");
    EXPECT_EQ(store->documents().size(), 1u);
    // After a restart the record points at the document in the Docugate folder.
    auto restarted = make_store();
    ASSERT_EQ(restarted->documents().size(), 1u);
    EXPECT_EQ(restarted->documents()[0]->filename, doc->filename);
}

TEST_F(DocugateFlowTest, TwoNewFilesAreAnError) {
    auto [folder, callback] = first_pass();
    write_file(folder / "A.docx", "a");
    write_file(folder / "B.docx", "b");
    try {
        store->register_document(callback, *client);
        ADD_FAILURE();
    } catch (const ActionError& e) {
        EXPECT_EQ(e.title, "Docugate Error");
        EXPECT_EQ(e.message, "The document created by Docugate was not found.\nDocuments found: A.docx, B.docx");
    }
    EXPECT_TRUE(store->documents().empty());
}

TEST_F(DocugateFlowTest, NoNewFileIsAnError) {
    auto [folder, callback] = first_pass();
    write_file(folder / "~$only-an-owner-file.docx", "owner");
    try {
        store->register_document(callback, *client);
        ADD_FAILURE();
    } catch (const ActionError& e) {
        EXPECT_EQ(e.message, "The document created by Docugate was not found.\nDocuments found: ");
    }
}

}  // namespace
}  // namespace tessark::test
