// The Linux program's decisions over the scripted desktop and loop: the command line, the
// hand-over text, the queue of handed-over requests with nested dialogs, the sync ticks, and
// the check-in question.
#include <gtest/gtest.h>

#include <fstream>

#include "linux/application.h"
#include "scripted_desktop.h"
#include "support/test_doubles.h"
#include "tessark/docs/document.h"
#include "tessark/flow/controller.h"

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;

TEST(LinuxArguments, FirstArgumentAndFlags) {
    struct Case {
        std::vector<std::string> args;
        bool debug, reg, unreg;
        std::optional<std::string> request;
    };
    const Case cases[] = {
        {{}, false, false, false, std::nullopt},
        {{"-d", "/a.doz"}, true, false, false, "/a.doz"},
        {{"/a.doz", "-d"}, false, false, false, "/a.doz"},  // "-d" only counts first
        {{"tk:abc", "tk:def"}, false, false, false, "tk:abc"},
        {{"--register"}, false, true, false, std::nullopt},
        {{"--unregister"}, false, false, true, std::nullopt},
        {{"--register", "x"}, false, false, false, "--register"},  // only alone
    };
    for (const auto& c : cases) {
        const Arguments a = parse_arguments(c.args);
        EXPECT_EQ(a.debug, c.debug);
        EXPECT_EQ(a.register_handlers, c.reg);
        EXPECT_EQ(a.unregister_handlers, c.unreg);
        EXPECT_EQ(a.request, c.request);
    }
}

TEST(LinuxArguments, HandoverText) {
    const fs::path cwd = "/home/anna/Downloads";
    const std::pair<std::string, std::string> cases[] = {
        {"Bericht.doz", "tk-open:/home/anna/Downloads/Bericht.doz"},
        {"../x/./Bericht.doz", "tk-open:/home/anna/x/Bericht.doz"},
        {"/tmp/a.doz", "tk-open:/tmp/a.doz"},
        {"tk:eyJ0.eyJ1.sig", "tk-open:tk:eyJ0.eyJ1.sig"},
        {"tk://open/eyJ0.eyJ1.sig", "tk-open:tk://open/eyJ0.eyJ1.sig"},
        {"a:b.doz", "tk-open:/home/anna/Downloads/a:b.doz"},  // one letter is no scheme
    };
    for (const auto& [argument, text] : cases) EXPECT_EQ(handover_text(argument, cwd), text) << argument;
}

struct Shell : ::testing::Test {
    Shell() {
        fs::create_directories(root);
        setenv("TESSARK_USER_SETTINGS", (root / "user.json").c_str(), 1);
        setenv("TESSARK_SYSTEM_SETTINGS", (root / "machine.json").c_str(), 1);
        log::add_handler(capture);
        app.start();
    }
    ~Shell() override {
        log::remove_handler(capture);
        unsetenv("TESSARK_USER_SETTINGS");
        unsetenv("TESSARK_SYSTEM_SETTINGS");
        fs::remove_all(root);
    }
    int opened(const std::string& text) {
        int n = 0;
        for (const auto& r : capture->records) n += r.message == "Opening " + text;
        return n;
    }

    fs::path root = fs::temp_directory_path() / ("tk-linux-shell-" + tessark::test::random_id());
    test::ScriptedDesktop desktop;
    test::ScriptedLoop loop;
    test::StepSleeper sleeper;
    test::SteppedClock clock;
    std::shared_ptr<tessark::test::CaptureHandler> capture = std::make_shared<tessark::test::CaptureHandler>();
    Application app{desktop, loop, root / "data", clock, sleeper};
};

// A document left in work by an earlier run: the tray menu marks it and offers its check-in and
// its release; the release asks first, and Quit asks while it is in work.
TEST_F(Shell, ADocumentLeftInWorkIsMarkedOfferedAndKeepsQuitFromAskingNothing) {
    const fs::path folder = root / "data" / "Documents" / "left";
    fs::create_directories(folder);
    std::ofstream(folder / "Bericht.odt") << "left in work";
    std::ofstream(folder / "metadata.json")
        << Json{{"checksum", "left"}, {"basename", "Bericht.odt"}, {"action", "checkout"}, {"jwt", "x.y.z"},
                {"url", "http://127.0.0.1:9/doc"}}.dump();
    app.tk_controller().store.load();
    app.refresh_tray();
    ASSERT_EQ(desktop.tray_menus.size(), 2u);
    const auto& menu = desktop.tray_menus.back();
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0], (MenuEntry{"Bericht.odt (Not open, still checked out)", "open:0"}));
    EXPECT_EQ(menu[1], (MenuEntry{"Bericht.odt: Check in...", "checkin:0"}));
    EXPECT_EQ(menu[2], (MenuEntry{"Bericht.odt: Discard changes and release", "discard:0"}));

    desktop.alert_answers.push_back({1, ""});  // Cancel
    app.on_menu("discard:0");
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.title, "Discard changes and release?");
    EXPECT_EQ(app.tk_controller().documents().size(), 1u);

    desktop.alert_answers.push_back({1, ""});  // Cancel
    app.on_menu("quit");
    ASSERT_EQ(desktop.alerts.size(), 2u);
    EXPECT_EQ(desktop.alerts[1].request.title, "1 document is still checked out to you");
    EXPECT_FALSE(loop.quitted);
    desktop.alert_answers.push_back({0, ""});  // Yes
    app.on_menu("quit");
    EXPECT_TRUE(loop.quitted);
    EXPECT_EQ(app.tk_controller().documents().size(), 1u);
}

TEST_F(Shell, ATextHandedOverTwiceBeforeItsTurnIsHandledOnce) {
    // Missing DOZ files: each handling ends in one alert, which shows how often it ran.
    const std::string a = (root / "a.doz").string(), b = (root / "b.doz").string();
    app.on_handover("tk-open:" + a);
    app.on_handover("tk-open:" + a);
    app.on_handover("tk-open:" + b);
    app.on_handover("other:" + b);  // no hand-over
    EXPECT_EQ(app.documents_to_open.size(), 2u);
    loop.pump();
    EXPECT_EQ(opened(a), 1);
    EXPECT_EQ(opened(b), 1);
    EXPECT_TRUE(app.documents_to_open.empty());
}

TEST_F(Shell, OnlyThePrefixUpToTheFirstColonIsDropped) {
    app.on_handover("tk-open:/home/u/tk:xyz");
    EXPECT_EQ(app.documents_to_open, (std::set<std::string>{"/home/u/tk:xyz"}));
}

TEST_F(Shell, AHandOverDuringADialogIsHandledInsideItAndNoPassStarts) {
    const std::string a = (root / "a.doz").string(), b = (root / "b.doz").string();
    bool nested = false;
    desktop.on_alert = [&](const AlertRequest&) {
        if (nested) return;
        nested = true;
        // The dialog's own loop: a tick comes, a second request arrives and is handled.
        clock.t += 10;
        loop.tick_all();
        app.on_handover("tk-open:" + b);
        app.on_handover("tk-open:" + a);  // the one whose dialog is open: not again
        loop.pump();
    };
    app.on_handover("tk-open:" + a);
    loop.pump();
    // b was handled inside a's dialog; a's second arrival was refused by the controller's
    // guard while a was still under way: one dialog each.
    EXPECT_EQ(opened(b), 1);
    EXPECT_EQ(desktop.alerts.size(), 2u);
    EXPECT_EQ(app.passes, 0);
    // Once the requests are done, the next tick starts a pass.
    loop.tick_all();
    EXPECT_EQ(app.passes, 1);
}

TEST_F(Shell, ATickStartsAPassOnlyAfterTheInterval) {
    ASSERT_EQ(loop.ticks.size(), 1u);
    EXPECT_EQ(loop.ticks[0].first, SYNC_INTERVAL);
    clock.t += 0.5;  // not strictly more
    loop.tick_all();
    EXPECT_EQ(app.passes, 0);
    clock.t += 0.01;
    loop.tick_all();
    EXPECT_EQ(app.passes, 1);
    clock.t += 0.4;
    loop.tick_all();
    EXPECT_EQ(app.passes, 1);
    clock.t += 0.2;
    loop.tick_all();
    EXPECT_EQ(app.passes, 2);
}

TEST_F(Shell, TheCheckInQuestionAsksWithACommentField) {
    const fs::path file = root / "Bericht.odt";
    std::ofstream(file) << "x";
    Document doc(file, Metadata::object());
    // "No": nothing is checked in.
    desktop.alert_answers.push_back({1, "ignored"});
    EXPECT_FALSE(app.os_adapter().checkin_dialog(doc));
    ASSERT_EQ(desktop.alerts.size(), 1u);
    const AlertRequest& asked = desktop.alerts[0].request;
    EXPECT_EQ(asked.title, "Finished editing \"Bericht.odt\". Would you like to check in the document?");
    EXPECT_EQ(asked.message, "Comment:");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(asked.text_field);
    // Closed without a button: no check-in either.
    desktop.alert_answers.push_back({-1, "x"});
    EXPECT_FALSE(app.os_adapter().checkin_dialog(doc));
}

TEST_F(Shell, TheThreeButtonDialogMapsButtonsToValues) {
    const std::vector<std::pair<std::string, std::string>> choices{{"cancel", "Cancel"}, {"no", "No"}, {"yes", "Yes"}};
    const std::pair<int, std::string> cases[] = {{0, "yes"}, {1, "no"}, {2, "cancel"}, {-1, "cancel"}};
    for (const auto& [button, value] : cases) {
        desktop.alert_answers.push_back({button, ""});
        EXPECT_EQ(app.os_adapter().dialog("T", "M", choices), value) << button;
    }
    EXPECT_EQ(desktop.alerts.back().request.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
}

}  // namespace
}  // namespace tessark::linux

namespace tessark::linux {
namespace {

TEST_F(Shell, TheTrayMenuListsTheDocumentsAndItsCommandsAnswer) {
    // Shown once at the start, with the four commands.
    ASSERT_EQ(desktop.tray_menus.size(), 1u);
    const std::vector<MenuEntry> empty{{"About", "about"}, {}, {"Open data folder", "folder"},
                                       {"Clean up local documents...", "cleanup"}, {}, {"Quit", "quit"}};
    EXPECT_EQ(desktop.tray_menus[0], empty);
    const std::vector<TrayDocument> two{{"Bericht.odt"}, {"Brief.docx"}};
    EXPECT_EQ(tray_menu(two).front(), (MenuEntry{"Bericht.odt", "open:0"}));
    EXPECT_EQ(tray_menu(two).size(), empty.size() + 3);

    // A pass that changes nothing does not show it again.
    clock.t += 1;
    loop.tick_all();
    EXPECT_EQ(desktop.tray_menus.size(), 1u);

    app.on_menu("about");
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].request.title, "Tessark");
    EXPECT_EQ(desktop.alerts[0].request.message.rfind("Tessark ", 0), 0u);
    EXPECT_NE(desktop.alerts[0].request.message.find(" for Linux"), std::string::npos);

    app.on_menu("folder");
    ASSERT_EQ(desktop.opened_uris.size(), 1u);
    EXPECT_EQ(desktop.opened_uris[0], file_uri(root / "data"));

    // A position no longer listed, and an unknown command, change nothing.
    app.on_menu("open:3");
    app.on_menu("open:x");
    app.on_menu("frobnicate");
    EXPECT_EQ(desktop.alerts.size(), 1u);

    EXPECT_FALSE(loop.quitted);
    app.on_menu("quit");
    EXPECT_TRUE(loop.quitted);
    EXPECT_EQ(loop.code, 0);
}

}  // namespace
}  // namespace tessark::linux
