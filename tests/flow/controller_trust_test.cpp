// Requests act only for trusted servers: the question about an unknown server and what each
// answer does, the administrator's lists and switch, requests that name no web server,
// redirects to other origins, hostile document addresses, and documents of types that run
// code, which are never opened.
#include <fstream>

#include "flow/flow_support.h"
#include "tessark/net/origins.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

const Json PLAIN = Profiles::webdav();

class Trust : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        origin = origins::origin_of(server->url()).value_or("");
        // Another name of the same server is another origin.
        other_origin = origins::origin_of(other_url(server->url())).value_or("");
        user = "trust-" + random_id(8);
    }

    // The server's address under its other name (127.0.0.1 <-> localhost).
    static std::string other_url(const std::string& url) {
        auto at = url.find("127.0.0.1");
        return at == std::string::npos ? url : url.substr(0, at) + "localhost" + url.substr(at + 9);
    }

    void no_machine_list() { adapter->settings_values.machine.erase(origins::TRUSTED_SERVERS); }

    // A document created through the admin interface with any of its entries.
    std::string create(const std::string& filename, Json extra = Json::object()) {
        std::string id = "flow-trust-" + random_id(10);
        Json body{{"id", id}, {"filename", filename}, {"title", filename}, {"content_type", "text/plain"},
                  {"profile", PLAIN}, {"content", "content of " + filename}};
        for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
        server->admin("POST", "documents", body);
        return id;
    }

    std::string link(const std::string& action, const std::string& id, Json claims = Json::object()) {
        Json extra{{"user", user}};
        if (!claims.empty()) extra["claims"] = claims;
        return server->link(action, Json::array({id}), extra);
    }

    std::optional<std::string> user_list() const {
        auto it = adapter->settings_values.user.find(origins::TRUSTED_SERVERS);
        if (it == adapter->settings_values.user.end()) return std::nullopt;
        return std::get<std::string>(it->second);
    }

    // A file left in either store, "" when both are empty.
    std::string file_in_store() const {
        for (const fs::path& dir : {adapter->documents_store_path(), adapter->readonly_documents_store_path()}) {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it); ++it)
                if (it->is_regular_file()) return it->path().string();
        }
        return "";
    }

    std::string question() const {
        return origin + " wants to open a document with Tessark. Do you trust this server?";
    }

    std::string origin, other_origin, user;
};

TEST_F(Trust, AnUnknownServerIsAskedAboutOnceAndYesAddsItToTheUserList) {
    no_machine_list();
    std::string id = create("Notes.txt");
    adapter->prompt_answers = {true};
    DocumentPtr doc = edit(link("checkout", id));
    ASSERT_TRUE(doc);
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].first, "Unknown server");
    EXPECT_EQ(prompts[0].second, question());
    EXPECT_EQ(user_list(), origin);
    EXPECT_EQ(server->document(id)["checked_out_by"], user);

    // Trusted now: a view of another document asks nothing.
    std::string other = create("Other.txt");
    EXPECT_TRUE(controller->register_and_handle(link("view", other)));
    EXPECT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(user_list(), origin);  // kept once

    // A further origin the user trusts joins the list.
    adapter->prompt_answers = {true};
    EXPECT_TRUE(controller->register_and_handle(
        link("view", other, Json{{"url", other_url(server->url()) + "/tessark/metadata"}})));
    EXPECT_EQ(user_list(), origin + ";" + other_origin);
}

TEST_F(Trust, NoEndsTheRequestWithNothingSentWrittenOrLocked) {
    no_machine_list();
    for (const char* action : {"checkout", "view", "attach"}) {
        SCOPED_TRACE(action);
        std::string id = create("Notes.txt");
        adapter->prompt_answers = {false};
        std::size_t prompts = shown("prompt").size();
        EXPECT_EQ(controller->register_and_handle(link(action, id)), nullptr);
        EXPECT_EQ(shown("prompt").size(), prompts + 1);
        EXPECT_TRUE(server->user_requests(user).empty()) << server->user_requests(user).dump();
        EXPECT_TRUE(server->requests(id).empty());
        Json state = server->document(id);
        EXPECT_TRUE(state["checked_out_by"].is_null());
        EXPECT_TRUE(state["lock"].is_null());
        EXPECT_EQ(file_in_store(), "");
        EXPECT_EQ(adapter->launch_editor_calls + adapter->launch_viewer_calls + adapter->attach_calls, 0);
        EXPECT_EQ(user_list(), std::nullopt);
    }
    EXPECT_TRUE(shown("alert").empty());
}

TEST_F(Trust, AServerOnNeitherListIsRefusedWhenOnlyListedServersMayAct) {
    struct Case {
        std::optional<std::string> machine_list;
        std::optional<SettingValue> only_trusted;
        bool refused;
    };
    const std::string elsewhere = "https://dms.example.com";
    const Case cases[] = {
        {elsewhere, SettingValue(std::uint32_t(1)), true},
        {elsewhere, SettingValue(std::string("1")), true},
        {elsewhere, SettingValue(std::uint32_t(0)), false},
        {elsewhere, std::nullopt, false},
        {std::nullopt, SettingValue(std::uint32_t(1)), false},  // no machine list: the user decides
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine_list.value_or("-") + (c.only_trusted ? " switch set" : " no switch"));
        adapter->settings_values.machine.clear();
        if (c.machine_list) adapter->settings_values.machine[origins::TRUSTED_SERVERS] = *c.machine_list;
        if (c.only_trusted) adapter->settings_values.machine[origins::ONLY_TRUSTED_SERVERS] = *c.only_trusted;
        adapter->shown.clear();
        adapter->prompt_answers = {false};
        std::string id = create("Notes.txt");
        EXPECT_EQ(controller->register_and_handle(link("checkout", id)), nullptr);
        EXPECT_TRUE(server->requests(id).empty());
        if (c.refused) {
            EXPECT_TRUE(shown("prompt").empty());
            auto alerts = shown("alert");
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].first, "Server not trusted");
            EXPECT_EQ(alerts[0].second, "The server " + origin +
                                            " is not one of the trusted servers set by your administrator. Tessark "
                                            "did not carry out its request.");
        } else {
            EXPECT_EQ(shown("prompt").size(), 1u);
            EXPECT_TRUE(shown("alert").empty());
        }
    }
    // A user's own "Yes" stands even when only listed servers may act.
    adapter->settings_values.machine[origins::TRUSTED_SERVERS] = elsewhere;
    adapter->settings_values.machine[origins::ONLY_TRUSTED_SERVERS] = std::uint32_t(1);
    adapter->settings_values.user[origins::TRUSTED_SERVERS] = server->url();
    adapter->shown.clear();
    EXPECT_TRUE(controller->register_and_handle(link("view", create("Notes.txt"))));
    EXPECT_TRUE(adapter->shown.empty());
}

TEST_F(Trust, ARequestThatNamesNoWebServerIsRefused) {
    std::string id = create("Notes.txt");
    const std::pair<const char*, const char*> cases[] = {
        {"file:///C:/Windows/System32/metadata", "file:///C:/Windows/System32/metadata"},
        {"javascript:alert(document.cookie)", "javascript:alert(document.cookie)"},
        {"\\\\attacker.invalid\\share\\metadata", "\\\\attacker.invalid\\share\\metadata"},
        {"ftp://files.example.com/metadata?_authenticator=secret", "ftp://files.example.com/metadata?_authenticator=***"},
    };
    for (const auto& [url, shown_url] : cases) {
        SCOPED_TRACE(url);
        adapter->shown.clear();
        EXPECT_EQ(controller->register_and_handle(link("checkout", id, Json{{"url", url}})), nullptr);
        EXPECT_TRUE(shown("prompt").empty());
        auto alerts = shown("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].first, "Server not trusted");
        EXPECT_EQ(alerts[0].second, std::string("The request names no web server (\"") + shown_url +
                                        "\"). Tessark did not carry it out.");
    }
    EXPECT_TRUE(server->requests(id).empty());
    EXPECT_EQ(file_in_store(), "");
}

TEST_F(Trust, ADozFileOfAnUnknownServerAsksBeforeItsLock) {
    no_machine_list();
    std::string id = create("Notes.txt");
    ClientResult file = client->get(server->url() + "/docs/" + id + "/external_edit");
    ASSERT_EQ(file.status, 200);
    fs::path doz = root / (id + ".doz");
    std::ofstream(doz, std::ios::binary) << file.response->body;
    std::size_t before = server->requests(id).size();  // the download of the DOZ file above

    adapter->prompt_answers = {false};
    EXPECT_EQ(controller->register_and_handle(doz.string()), nullptr);
    EXPECT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(server->requests(id).size(), before);
    EXPECT_TRUE(server->document(id)["lock"].is_null());
    EXPECT_EQ(file_in_store(), "");
    EXPECT_TRUE(fs::exists(doz));  // the browser's file is left as it was

    adapter->prompt_answers = {true};
    DocumentPtr doc = edit(doz.string());
    ASSERT_TRUE(doc);
    EXPECT_EQ(server->document(id)["lock"]["kind"], "webdav");
    EXPECT_EQ(user_list(), origin);
}

TEST_F(Trust, ARedirectToAnotherOriginIsFollowedOnlyWhenThatOriginIsTrusted) {
    std::string id = create("Weitergeleitet.txt", Json{{"redirect_download", true}});
    for (const char* action : {"view", "checkout"}) {
        SCOPED_TRACE(action);
        adapter->shown.clear();
        std::size_t downloads = server->requests(id, "download").size();
        EXPECT_EQ(controller->register_and_handle(link(action, id)), nullptr);
        EXPECT_EQ(server->requests(id, "download").size(), downloads + 1);  // the redirect, not its target
        EXPECT_EQ(shown("alert").size(), 1u);
        EXPECT_EQ(adapter->launch_viewer_calls + adapter->launch_editor_calls, 0);
        EXPECT_EQ(file_in_store(), "");
        // A view takes no lock; what a checkout did on the server before its download was refused
        // (checkout, lock) is not undone, as for any failed registration.
        if (std::string(action) == "view") EXPECT_TRUE(server->document(id)["lock"].is_null());
    }
    EXPECT_NE(log_text().find("redirect refused, to=" + other_url(server->url()) + "/docs/" + id + "/download"),
              std::string::npos);

    // Trusted by the administrator too: the signed download on the other origin serves it.
    adapter->settings_values.machine[origins::TRUSTED_SERVERS] = server->trusted_servers() + ";" + other_origin;
    adapter->shown.clear();
    std::size_t downloads = server->requests(id, "download").size();
    DocumentPtr doc = controller->register_and_handle(link("view", id));
    ASSERT_TRUE(doc);
    EXPECT_EQ(local_content(doc), "content of Weitergeleitet.txt");
    EXPECT_EQ(server->requests(id, "download").size(), downloads + 2);
    EXPECT_TRUE(adapter->shown.empty());
}

TEST_F(Trust, ADocumentAddressThatIsNoWebAddressIsBrokenMetadata) {
    for (const char* url : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(document.cookie)",
                            "\\\\attacker.invalid\\share\\Rechnung.exe"}) {
        SCOPED_TRACE(url);
        std::string id = create("Lokal.txt", Json{{"document_url", url}});
        for (const char* action : {"checkout", "view"}) {
            adapter->shown.clear();
            EXPECT_EQ(controller->register_and_handle(link(action, id)), nullptr);
            auto alerts = shown("alert");
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].second, "Broken document metadata.");
        }
        EXPECT_EQ(server->calls(id), std::vector<std::string>{});  // neither checkout nor download
    }
    EXPECT_TRUE(adapter->browser_urls.empty());
    EXPECT_EQ(file_in_store(), "");
}

TEST_F(Trust, ADocumentOfATypeThatRunsCodeIsNeverOpened) {
    const std::pair<const char*, const char*> cases[] = {
        {"Rechnung.exe", ".exe"}, {"Liste.bat", ".bat"}, {"Verknuepfung.lnk", ".lnk"},
        {"Skript.JS", ".js"},     {"Formular.hta", ".hta"}, {"Rechnung.exe.", ".exe"},  // the trailing dot goes
    };
    for (const auto& [filename, type] : cases) {
        SCOPED_TRACE(filename);
        std::string id = create(filename);
        for (const char* action : {"view", "checkout"}) {
            SCOPED_TRACE(action);
            adapter->shown.clear();
            EXPECT_EQ(controller->register_and_handle(link(action, id)), nullptr);
            auto alerts = shown("alert");
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].first, "Document not opened");
            EXPECT_NE(alerts[0].second.find(std::string("is of the type \"") + type +
                                            "\", which can run programs on this computer. Tessark does not open it."),
                      std::string::npos)
                << alerts[0].second;
            EXPECT_EQ(adapter->launch_viewer_calls + adapter->launch_editor_calls, 0);
            EXPECT_EQ(file_in_store(), "");
            // The checkout is given back and nothing stays locked.
            Json state = server->document(id);
            EXPECT_TRUE(state["checked_out_by"].is_null());
            EXPECT_TRUE(state["lock"].is_null());
        }
    }
    EXPECT_TRUE(controller->documents().empty());
}

}  // namespace
}  // namespace tessark::test
