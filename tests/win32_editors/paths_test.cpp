// The path forms the monitors compare (device form of a document, UNC form of network
// documents, long and short executable paths), checked against what Windows reports for a file
// that the stand-in editor holds open; and the exclusive file-time reading on such a file.
#include <gtest/gtest.h>

#include <algorithm>

#include "win32_editors/editor_test_support.h"

#include "tessark/base/util/exclusive_mtime.h"
#include "tessark/docs/document.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/device_path.h"
#include "win32/editors/pid.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::test::editors::EditorScene;

TEST(DevicePath, MatchesTheNameOfTheFileHeldOpenByAnotherProcess) {
    EditorScene scene;
    fs::path doc = scene.document("Größe Ü 1.txt");
    auto device = ed::device_path_of(doc, ed::unc_path_of(doc));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->rfind("\\Device\\", 0), 0u) << *device;
    DWORD pid = scene.start(scene.editor_copy("Holder.exe"), "mode=hold", doc);
    ASSERT_TRUE(scene.opened.wait(10));
    auto files = ed::open_file_names(pid);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->complete);
    EXPECT_NE(std::find(files->names.begin(), files->names.end(), *device), files->names.end()) << *device;
    // The folder form used with check_dir.
    EXPECT_EQ(ed::device_dirname(*device), *ed::local_device_path_of(scene.folder()));
}

TEST(DevicePath, NetworkPathsUseTheMupDevice) {
    EXPECT_EQ(ed::unc_path_of("\\\\srv\\docs\\dir\\a.docx"), std::optional<std::string>("\\\\srv\\docs\\dir\\a.docx"));
    EXPECT_EQ(ed::device_path_of("\\\\srv\\docs\\dir\\a.docx", std::string("\\\\srv\\docs\\dir\\a.docx")),
              std::optional<std::string>("\\Device\\Mup\\srv\\docs\\dir\\a.docx"));
    // A mapped drive is reported through its share.
    EXPECT_EQ(ed::device_path_of("Z:\\dir\\a.docx", std::string("\\\\srv\\docs\\dir\\a.docx")),
              std::optional<std::string>("\\Device\\Mup\\srv\\docs\\dir\\a.docx"));
    EXPECT_EQ(ed::unc_path_of(fs::temp_directory_path() / "local.txt"), std::nullopt);
}

TEST(DevicePath, DriveWithoutAVolumeHasNoDeviceForm) {
    EXPECT_EQ(ed::local_device_path_of("Q:\\no\\such\\drive.txt"), std::nullopt);
    EXPECT_EQ(ed::device_dirname("\\Device\\HarddiskVolume1\\a\\b.txt"), "\\Device\\HarddiskVolume1\\a");
}

TEST(ExecutablePath, LongAndShortForms) {
    EditorScene scene;
    fs::path program = scene.editor_copy("A Long Program Name.exe");
    EXPECT_EQ(ed::long_path_of(program), program);
    fs::path short_form = ed::short_path_of(program);
    EXPECT_FALSE(short_form.empty());
    EXPECT_TRUE(fs::equivalent(short_form, program));
    EXPECT_EQ(ed::long_path_of(short_form), program);
    // A missing file: the long form is the path unchanged, the short form is empty.
    EXPECT_EQ(ed::long_path_of(scene.folder() / "missing.exe"), scene.folder() / "missing.exe");
    EXPECT_EQ(ed::short_path_of(scene.folder() / "missing.exe"), fs::path());
}

TEST(FileTime, HeldOpenByAnEditorOrMissingIsZero) {
    EditorScene scene;
    fs::path doc = scene.document();
    auto before = tessark::exclusive_mtime(doc);
    ASSERT_TRUE(before);
    EXPECT_GT(*before, 1e9);
    scene.start(scene.editor_copy("Holder.exe"), "mode=hold", doc);
    ASSERT_TRUE(scene.opened.wait(10));
    EXPECT_EQ(tessark::exclusive_mtime(doc), std::optional<double>(0.0));
    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    EXPECT_EQ(tessark::exclusive_mtime(doc), before);
    EXPECT_EQ(tessark::exclusive_mtime(scene.folder() / "missing.txt"), std::optional<double>(0.0));
}

}  // namespace
