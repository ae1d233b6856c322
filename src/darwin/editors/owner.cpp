// Owner-file monitors (see owner.h).
#include "darwin/editors/owner.h"

#include <algorithm>
#include <system_error>

#include "darwin/editors/msoffice.h"
#include "tessark/base/clock.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin::editors::owner {

// For example, "/Users/a/Report.docx" gives "/Users/a/~$Report.docx". The prefix is joined to the
// name as UTF-8 text, and the result is then turned back into a path in the same folder.
std::filesystem::path default_owner_file(const std::filesystem::path& doc_path) {
    return doc_path.parent_path() / unicode::path_from_utf8("~$" + unicode::path_to_utf8(doc_path.filename()));
}

// An empty owner_file selects the default, which is derived from the inherited doc_path. That
// member is already set here, because the base class is built before this class's members, so
// doc_path_ having been moved does not matter.
OwnerFileEditorProcess::OwnerFileEditorProcess(Environment env_, std::string bundle_id_,
                                               std::filesystem::path app_path_, std::filesystem::path doc_path_,
                                               std::filesystem::path owner_file, int attempts_)
    : PIDEditorProcess(env_, std::move(bundle_id_), std::move(app_path_), std::move(doc_path_)),
      owner_file_name(owner_file.empty() ? default_owner_file(doc_path) : std::move(owner_file)),
      attempts(attempts_) {
    logger().info("OwnerFileEditorProcess#__init__() owner_file=%s", unicode::path_to_utf8(owner_file_name));
}

// The error_code overload does not throw. Any filesystem error reads as false, so the document
// then counts as not open.
bool OwnerFileEditorProcess::has_owner_file() const {
    std::error_code error;
    return std::filesystem::exists(owner_file_name, error);
}

// The steps run in this order: before_open_document may refuse (Excel sets custom_error), then the
// workspace opens the document, then up to `attempts` polls run until the process has been seen
// and the owner file has appeared. The two flags stay true once set and are not cleared here, so
// the two conditions may be met in different attempts.
LaunchResult OwnerFileEditorProcess::launch() {
    if (!before_open_document()) {
        logger().info("OwnerFileEditorProcess#launch() -> [before_open_document=False]");
        if (custom_error.is_object()) return LaunchResult::error("custom_error", custom_error);
        return LaunchResult::error();
    }
    if (!_open_with_application()) {
        logger().info("OwnerFileEditorProcess#launch() -> [error]");
        return LaunchResult::error();
    }
    // The pid may still be absent while the application is starting; _watched_pid looks for it
    // again on each attempt.
    pid = get_pid();
    logger().info("OwnerFileEditorProcess#launch() -> [pid=%d]", pid.value_or(-1));
    // The waits are 0.5, 0.75, 1.125 and so on, each capped at MAX_WAIT. With ATTEMPTS = 12 there
    // are 11 sleeps, about 55 s in total. With Excel's 20 attempts there are 19 sleeps, about 135
    // s.
    double wait = FIRST_WAIT;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        _watched_pid();
        // Before the process has ever been seen, a missing process only means waiting longer. Once
        // it has been seen, its disappearance ends the launch at once.
        if (is_alive()) {
            process_found = true;
        } else if (process_found) {
            // The application quit before the document was seen open.
            return LaunchResult::error();
        }
        if (has_owner_file()) owner_file_created = true;
        if (process_found && owner_file_created) {
            logger().info("OwnerFileEditorProcess#launch() -> [ok]");
            return LaunchResult::ok();
        }
        // No sleep follows the last attempt.
        if (attempt < attempts) {
            env.sleeper.sleep(wait);
            wait = std::min(wait * WAIT_FACTOR, MAX_WAIT);
        }
    }
    logger().info("OwnerFileEditorProcess#launch() -> [error, document_open_timeout]");
    return LaunchResult::error("document_open_timeout");
}

}  // namespace tessark::darwin::editors::owner

namespace tessark::darwin::editors::word {

namespace {

// The text without its first n characters (UTF-8 code points).
std::string _drop_chars(const std::string& text, std::size_t n) {
    // Each step passes one lead byte and then skips its continuation bytes (10xxxxxx). For
    // example, "Ébauche" with n = 1 skips the bytes C3 89 and gives "bauche". If the text has
    // fewer than n characters, the result is empty.
    std::size_t i = 0;
    while (n > 0 && i < text.size()) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --n;
    }
    return text.substr(i);
}

// Counts the bytes that are not continuation bytes, which equals the code points of valid UTF-8.
// Byte length would overcount accented stems and pick the wrong Word rule.
std::size_t _char_count(const std::string& text) {
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Three examples: "Memo.docx" (stem of 4 characters) gives "~$Memo.docx"; "Summary.docx" (exactly
// 7) gives "~$ummary.docx"; "Quarterly.docx" (9) gives "~$arterly.docx".
std::filesystem::path owner_file(const std::filesystem::path& doc_path) {
    const std::string name = unicode::path_to_utf8(doc_path.filename());
    const std::string stem = unicode::path_to_utf8(doc_path.filename().stem());
    // The extension keeps its leading dot and is empty when the name has none, so only the stem is
    // shortened.
    const std::string extension = unicode::path_to_utf8(doc_path.filename().extension());
    const std::size_t length = _char_count(stem);
    std::string owner;
    if (length < 7) {
        owner = "~$" + name;
    } else if (length == 7) {
        owner = "~$" + _drop_chars(stem, 1) + extension;
    } else {
        owner = "~$" + _drop_chars(stem, 2) + extension;
    }
    return doc_path.parent_path() / unicode::path_from_utf8(owner);
}

// doc_path_ is copied, not moved, into the base because the same argument list also reads it for
// word::owner_file. The order in which arguments are evaluated is unspecified, so a move could
// empty the path first.
OwnerFileEditorProcess::OwnerFileEditorProcess(Environment env_, std::string bundle_id_,
                                               std::filesystem::path app_path_, std::filesystem::path doc_path_)
    : owner::OwnerFileEditorProcess(env_, std::move(bundle_id_), std::move(app_path_), doc_path_,
                                    word::owner_file(doc_path_)) {}

}  // namespace tessark::darwin::editors::word

namespace tessark::darwin::editors::excel {

// Excel uses the default "~$" name and EXCEL_ATTEMPTS (20) polls instead of 12.
OwnerFileEditorProcess::OwnerFileEditorProcess(Environment env_, std::string bundle_id_,
                                               std::filesystem::path app_path_, std::filesystem::path doc_path_)
    : owner::OwnerFileEditorProcess(env_, std::move(bundle_id_), std::move(app_path_), std::move(doc_path_), {},
                                    EXCEL_ATTEMPTS) {}

// The check is by file name only, so an open workbook of the same name from any folder blocks the
// launch. launch() then reports custom_error with the data set here.
bool OwnerFileEditorProcess::before_open_document() {
    const std::string name = unicode::path_to_utf8(doc_path.filename());
    if (!workbook_named_open(env.desktop, bundle_id, name)) return true;
    custom_error = same_name_error(name);
    return false;
}

}  // namespace tessark::darwin::editors::excel
