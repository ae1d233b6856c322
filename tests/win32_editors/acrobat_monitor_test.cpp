// Acrobat and Adobe Reader: the choice between Acrobat Pro's automation and the Reader mode by
// the installer's product code; Pro against the stand-in registered as "AcroExch.AVDoc"; the
// Reader mode and Adobe Reader against the stand-in editor started by the shell on the
// document; Reader's protected-mode test against real registry values and allow-list files.
#include <gtest/gtest.h>

#include <fstream>

#include "win32_editors/com_test_support.h"
#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/unicode.h"
#include "win32/com/apartment.h"
#include "win32/editors/acrobat.h"
#include "win32/editors/adobereader.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::Json;
using tessark::LaunchResult;
using namespace tessark::test::editors;

constexpr const char* PRO = "{AC76BA86-1033-FFFF-7760-BC15014EA700}";
constexpr const char* READER = "{AC76BA86-1031-1033-7760-BC15014EA700}";

class AcrobatMonitor : public ::testing::Test {
public:
    AcrobatMonitor() : adapter(scene.folder() / "adapter"), log(scene), doc_path(scene.document("Contract.tkpdf")) {
        doc = make_document(doc_path);
        services.sleeper = &sleeper;
        sleeper.on_pause = [this] {
            if (!seen_open) seen_open = scene.opened.wait(10);
        };
    }

    std::unique_ptr<ed::acrobat::EditorProcess> acrobat(const fs::path& program) {
        return std::make_unique<ed::acrobat::EditorProcess>(*doc, adapter, program, services);
    }
    std::string path() const { return tessark::unicode::path_to_utf8(doc_path); }

    tessark::win32::com::Apartment com;
    EditorScene scene;
    SettingsAdapter adapter;
    CallLog log;
    fs::path doc_path;
    std::unique_ptr<tessark::Document> doc;
    RecordingSleeper sleeper;
    ed::MonitorServices services;
    bool seen_open = false;
};

TEST_F(AcrobatMonitor, ProductCodeChoosesTheMode) {
    // The installer key of a 64-bit Acrobat is in the native view, that of a 32-bit Acrobat on
    // 64-bit Windows in the 32-bit view (WOW6432Node); the native one wins when both are there.
    struct Case {
        std::optional<std::string> native_code;
        std::optional<std::string> code_32bit;
        const char* monitor;
        std::optional<std::string> warned;
    };
    const std::string other = "{SOMETHING-ELSE}";
    for (const Case& c : {Case{std::string(PRO), std::nullopt, "acrobat.ProEditorProcess", std::nullopt},
                          Case{std::string(READER), std::nullopt, "acrobat.ReaderEditorProcess", std::nullopt},
                          Case{other, std::nullopt, "acrobat.ReaderEditorProcess", other},
                          Case{std::nullopt, std::nullopt, "acrobat.ReaderEditorProcess", std::string()},
                          Case{std::nullopt, std::string(PRO), "acrobat.ProEditorProcess", std::nullopt},
                          Case{std::nullopt, other, "acrobat.ReaderEditorProcess", other},
                          Case{std::string(READER), std::string(PRO), "acrobat.ReaderEditorProcess", std::nullopt}}) {
        SCOPED_TRACE(c.native_code.value_or("<none>") + " / 32-bit " + c.code_32bit.value_or("<none>"));
        LogCapture logs;
        std::optional<RegistryValue> native_code, code_32bit;
        if (c.native_code) native_code.emplace(HKEY_LOCAL_MACHINE, ed::acrobat::INSTALLER_KEY, "ProductCode", *c.native_code);
        if (c.code_32bit)
            code_32bit.emplace(HKEY_LOCAL_MACHINE, ed::acrobat::INSTALLER_KEY, "ProductCode", *c.code_32bit, KEY_WOW64_32KEY);
        auto monitor = acrobat(scene.editor_copy("Acrobat.exe"));
        EXPECT_EQ(monitor->editor_process->class_name(), c.monitor);
        std::vector<std::string> warnings;
        if (c.warned) warnings.push_back("Unknown Acrobat product code: " + *c.warned + ".");
        EXPECT_EQ(logs.warnings(), warnings);
    }
}

TEST_F(AcrobatMonitor, ProOpensThroughItsAVDocAndAsksIsValid) {
    RegistryValue code(HKEY_LOCAL_MACHINE, ed::acrobat::INSTALLER_KEY, "ProductCode", PRO);
    fs::path program = com_app_copy(scene, "Acrobat.exe");
    ComServer avdoc(scene, log, "AcroExch.AVDoc", program);
    LogCapture logs;
    auto monitor = acrobat(program);
    LaunchResult result = monitor->launch();
    ASSERT_EQ(result.status, "ok") << logs.text() << log.text();
    EXPECT_TRUE(logs.contains("Created COM object AcroExch.AVDoc"));
    EXPECT_TRUE(logs.contains("COMTypesEditorProcess#launch() -> ok"));
    EXPECT_TRUE(log.contains("AVDoc.Open(" + path() + ", )")) << log.text();
    EXPECT_TRUE(log.contains("AVDoc.BringToFront()"));
    EXPECT_TRUE(monitor->is_open());
    EXPECT_TRUE(monitor->is_alive());

    // IsValid missing for a while: asked again after half a second each time.
    log.control("isvalid_missing=3");
    sleeper.pauses.clear();
    EXPECT_TRUE(monitor->is_open());
    EXPECT_EQ(sleeper.pauses, std::vector<double>(3, 0.5));
    log.control("isvalid_missing=100");
    sleeper.pauses.clear();
    EXPECT_FALSE(monitor->is_open());
    EXPECT_EQ(sleeper.pauses, std::vector<double>(10, 0.5));
    // Busy: still open, as for the other automation monitors.
    log.control("isvalid_error=0x80010001");
    EXPECT_TRUE(monitor->is_open());
    log.control("");

    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(monitor->is_open());
    EXPECT_FALSE(monitor->is_alive());

    // Acrobat gone: closed.
    scene.reopen.set();
    ASSERT_TRUE(scene.opened.wait(10));
    EXPECT_TRUE(monitor->is_open());
    scene.exit.set();
    for (DWORD running : scene.running_editors()) ASSERT_TRUE(EditorScene::wait_for_exit(running, 10));
    EXPECT_FALSE(monitor->is_open());
}

TEST_F(AcrobatMonitor, ProFailuresAreResults) {
    RegistryValue code(HKEY_LOCAL_MACHINE, ed::acrobat::INSTALLER_KEY, "ProductCode", PRO);
    fs::path program = com_app_copy(scene, "Acrobat.exe");
    {
        // Nothing registered for AcroExch.AVDoc.
        LogCapture logs;
        LaunchResult result = acrobat(program)->launch();
        EXPECT_EQ(result.status, "error");
        EXPECT_EQ(result.details, std::nullopt);
        EXPECT_EQ(result.data, Json::object());
        bool logged = false;
        for (const auto& line : logs.messages()) logged |= line.rfind("Could not create COM object.", 0) == 0;
        EXPECT_TRUE(logged) << logs.text();
    }
    ComServer avdoc(scene, log, "AcroExch.AVDoc", program);
    log.control("open_fail=1");
    LogCapture logs;
    auto monitor = acrobat(program);
    LaunchResult result = monitor->launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::optional<std::string>("open_document_failed"));
    ASSERT_TRUE(result.data.is_string()) << result.data.dump();
    EXPECT_NE(result.data.get<std::string>().find("The document could not be opened."), std::string::npos)
        << result.data.dump();
    EXPECT_EQ(log.count("AVDoc.Open(" + path() + ", )"), 1u) << "no second try";
    bool logged = false;
    for (const auto& line : logs.messages()) logged |= line.rfind("Could not open document.", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(AcrobatMonitor, ReaderModeOpensTheDocumentThroughTheShell) {
    RegistryValue code(HKEY_LOCAL_MACHINE, ed::acrobat::INSTALLER_KEY, "ProductCode", READER);
    fs::path program = scene.editor_copy("Acrobat.exe");
    Association pdf(".tkpdf", program);
    LogCapture logs;
    auto monitor = acrobat(program);
    ASSERT_EQ(monitor->launch().status, "ok") << logs.text();
    ASSERT_TRUE(monitor->pid);
    EXPECT_TRUE(logs.contains("acrobat.ReaderEditorProcess#open_document() -> [ok, pid=" + std::to_string(*monitor->pid) +
                              "]"));
    EXPECT_TRUE(monitor->is_open());
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_FALSE(monitor->is_open());
    EXPECT_TRUE(monitor->is_alive());
}

class AdobeReaderMonitor : public AcrobatMonitor {
public:
    AdobeReaderMonitor() {
        fs::create_directories(scene.folder() / "Programs" / "Acrobat Reader DC" / "Reader");
        program = scene.editor_copy("Acrobat Reader DC/Reader/AcroRd32.exe");
    }
    void allow_list(const std::string& content) {
        std::ofstream(program.parent_path() / ed::adobereader::WHITELIST_FILE, std::ios::binary) << content;
    }
    fs::path program;
    const std::string privileged = "Software\\Adobe\\Acrobat Reader\\DC\\Privileged";
    const std::string lockdown = "Software\\Policies\\Adobe\\Acrobat Reader\\DC\\FeatureLockDown";
};

TEST(AdobeReaderVersion, LastWordOfTheInstallationFolder) {
    EXPECT_EQ(ed::adobereader::reader_version("C:\\Program Files (x86)\\Adobe\\Acrobat Reader DC\\Reader\\AcroRd32.exe"),
              "DC");
    EXPECT_EQ(ed::adobereader::reader_version("C:\\Adobe\\Reader 11.0\\Reader\\AcroRd32.exe"), "11.0");
    EXPECT_EQ(ed::adobereader::reader_version("C:\\Adobe\\Reader\\AcroRd32.exe"), "Adobe");
}

TEST_F(AdobeReaderMonitor, ProtectedModeNeedsTheAllowListLine) {
    const std::string line = ed::adobereader::WL_ENTRY;
    struct Case {
        const char* name;
        std::optional<DWORD> protected_mode;
        std::optional<DWORD> policy;
        std::optional<std::string> list;
        bool allowed;
    };
    for (const Case& c : {
             Case{"protected mode off", 0, std::nullopt, std::nullopt, true},
             Case{"on (by default), no policy", std::nullopt, std::nullopt, "x\r\n" + line + "\r\n", false},
             Case{"on, policy 0", 1, 0, "x\r\n" + line + "\r\n", false},
             Case{"on, policy 1, no list", 1, 1, std::nullopt, false},
             Case{"on, policy 1, list without the line", 1, 1, "FILES_ALLOW_ANY=C:\\Other\\*\r\n", false},
             Case{"on, policy 1, line in the list", 1, 1, "FILES_ALLOW_ANY=C:\\Other\\*\r\n" + line + "\r\n", true},
             Case{"policy 1 alone, line anywhere", std::nullopt, 1, "prefix" + line, true},
         }) {
        SCOPED_TRACE(c.name);
        std::optional<RegistryValue> mode, policy;
        if (c.protected_mode) mode.emplace(HKEY_CURRENT_USER, privileged, "bProtectedMode", *c.protected_mode);
        if (c.policy) policy.emplace(HKEY_LOCAL_MACHINE, lockdown, "bUseWhitelistConfigFile", *c.policy);
        fs::remove(program.parent_path() / ed::adobereader::WHITELIST_FILE);
        if (c.list) allow_list(*c.list);
        adapter.shown.clear();
        ed::adobereader::EditorProcess monitor(*doc, adapter, program, services);
        LaunchResult pre = monitor.pre_open_document();
        if (c.allowed) {
            EXPECT_TRUE(pre.is_ok());
            EXPECT_TRUE(adapter.shown.empty());
            continue;
        }
        EXPECT_EQ(pre.status, "error");
        EXPECT_EQ(pre.details, std::nullopt);
        ASSERT_EQ(adapter.of_kind("alert").size(), 1u);
        EXPECT_EQ(adapter.of_kind("alert")[0].title, "Adobe Reader in protected mode");
        EXPECT_EQ(adapter.of_kind("alert")[0].message,
                  "Adobe Reader is running in protected mode but Tessark is not whitelisted. Reinstall Tessark or "
                  "disable protected mode in Adobe Reader.");
    }
}

TEST_F(AdobeReaderMonitor, RefusedLaunchStartsNothing) {
    RegistryValue policy(HKEY_LOCAL_MACHINE, lockdown, "bUseWhitelistConfigFile", 1);
    ed::adobereader::EditorProcess monitor(*doc, adapter, program, services);
    LaunchResult result = monitor.launch();
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.details, std::nullopt);
    EXPECT_EQ(adapter.of_kind("alert").size(), 1u);
    EXPECT_TRUE(scene.running_editors().empty());
}

TEST_F(AdobeReaderMonitor, AllowedLaunchOpensTheDocumentThroughTheShell) {
    RegistryValue policy(HKEY_LOCAL_MACHINE, lockdown, "bUseWhitelistConfigFile", 1);
    allow_list(std::string(ed::adobereader::WL_ENTRY) + "\r\n");
    Association pdf(".tkpdf", program);
    LogCapture logs;
    ed::adobereader::EditorProcess monitor(*doc, adapter, program, services);
    ASSERT_EQ(monitor.launch().status, "ok") << logs.text();
    ASSERT_TRUE(monitor.pid);
    EXPECT_TRUE(logs.contains("adobereader.EditorProcess#open_document() -> [ok, pid=" + std::to_string(*monitor.pid) +
                              "]"));
    EXPECT_TRUE(monitor.is_open());
    EXPECT_TRUE(adapter.shown.empty());
}

}  // namespace
