#pragma once
// Owner-file monitors (unit owner, with the Word and Excel forms): Microsoft Office writes an
// owner file ("~$" and the file name) beside a document while it is open. The launch waits
// until the application runs and the owner file exists; afterwards the document counts as
// open exactly as long as the owner file is there.
#include <filesystem>
#include <string>

#include "darwin/editors/pid.h"

namespace tessark::darwin::editors::owner {

class OwnerFileEditorProcess : public PIDEditorProcess {
public:
    static constexpr int ATTEMPTS = 12;
    static constexpr double FIRST_WAIT = 0.5;
    static constexpr double WAIT_FACTOR = 1.5;
    static constexpr double MAX_WAIT = 10.0;

    // owner_file: the owner file's path; by default "~$" and the file name in its folder.
    OwnerFileEditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                           std::filesystem::path doc_path, std::filesystem::path owner_file = {},
                           int attempts = ATTEMPTS);

    LaunchResult launch() override;
    bool is_open() override { return has_owner_file(); }
    std::string class_name() const override { return "OwnerFileEditorProcess"; }

    virtual bool before_open_document() { return true; }
    bool has_owner_file() const;

    std::filesystem::path owner_file_name;
    bool owner_file_created = false;
    bool process_found = false;
    int attempts;
};

// "~$" followed by the file name, in the document's folder.
std::filesystem::path default_owner_file(const std::filesystem::path& doc_path);

}  // namespace tessark::darwin::editors::owner

namespace tessark::darwin::editors::word {

// Word's owner file: with the stem S (characters, not bytes) shorter than 7: "~$" + file name;
// exactly 7: "~$" + S without its first character + extension; longer: "~$" + S without its
// first two characters + extension.
std::filesystem::path owner_file(const std::filesystem::path& doc_path);

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    OwnerFileEditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                           std::filesystem::path doc_path);
    std::string class_name() const override { return "word.OwnerFileEditorProcess"; }
};

}  // namespace tessark::darwin::editors::word

namespace tessark::darwin::editors::excel {

class OwnerFileEditorProcess : public owner::OwnerFileEditorProcess {
public:
    static constexpr int EXCEL_ATTEMPTS = 20;
    OwnerFileEditorProcess(Environment env, std::string bundle_id, std::filesystem::path app_path,
                           std::filesystem::path doc_path);
    // Excel cannot open two workbooks of the same name.
    bool before_open_document() override;
    std::string class_name() const override { return "excel.OwnerFileEditorProcess"; }
};

}  // namespace tessark::darwin::editors::excel
