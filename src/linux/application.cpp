// The Linux desktop program's decisions (see application.h).
#include "linux/application.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <exception>

#include "linux/instance.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/document.h"
#include "tessark/docs/document_store.h"
#include "tessark/flow/controller.h"
#include "tessark/net/masking.h"

namespace tessark::linux {

namespace {

// The entry a document command of the tray menu names ("open:", "checkin:", "discard:").
std::optional<DocumentAction> _document_command(const std::string& command) {
    // rfind at position 0 tests only for a prefix: "open:3" matches, "reopen:3" does not.
    if (command.rfind("open:", 0) == 0) return DocumentAction::open;
    if (command.rfind("checkin:", 0) == 0) return DocumentAction::check_in;
    if (command.rfind("discard:", 0) == 0) return DocumentAction::discard;
    return std::nullopt;
}

// "scheme:" at the start: letters first, then letters, digits, "+", "-" and ".", at least two
// characters (so that no single drive-like letter counts).
bool _has_scheme(const std::string& text) {
    const auto colon = text.find(':');
    // colon < 2 keeps "C:\x" from counting as a scheme, so it is treated as a path; "tk:abc" has
    // its colon at 2 and passes, "a:b" at 1 and fails.
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Runs `work` with `counter` raised; restores it however the work ends.
template <typename F> void _counted(int& counter, F&& work) {
    // The guard's destructor lowers the counter also when work throws, so busy cannot stay raised
    // after a failure and block every later tick.
    ++counter;
    struct Lower {
        int& c;
        ~Lower() { --c; }
    } lower{counter};
    work();
}

void _log_failure(const char* where) {
    log::Extra extra;
    extra.stack = true;
    extra.exception = log::describe_exception(std::current_exception());
    logger().error_extra(std::move(extra), "Exception in %s", where);
}

}  // namespace

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments out;
    // --register counts only alone: with "-d --register", first becomes 1 and "--register" is
    // taken as the request.
    if (args.size() == 1 && args[0] == "--register") {
        out.register_handlers = true;
        return out;
    }
    if (args.size() == 1 && args[0] == "--unregister") {
        out.unregister_handlers = true;
        return out;
    }
    std::size_t first = 0;
    if (!args.empty() && args[0] == "-d") {
        out.debug = true;
        first = 1;
    }
    // With only "-d", first equals the size and request stays empty; {"-d","x","y"} gives debug
    // and request "x".
    if (first < args.size()) out.request = args[first];
    return out;
}

std::string handover_text(const std::string& argument, const std::filesystem::path& cwd) {
    if (_has_scheme(argument)) return std::string(HANDOVER_PREFIX) + argument;
    std::filesystem::path path(argument);
    // In /home/u, "docs/./a.txt" becomes "/home/u/docs/a.txt" after the prefix; lexically_normal
    // folds "." and ".." without touching the disk.
    if (path.is_relative()) path = cwd / path;
    return std::string(HANDOVER_PREFIX) + path.lexically_normal().string();
}

std::vector<MenuEntry> tray_menu(const std::vector<TrayDocument>& documents_in_work) {
    std::vector<MenuEntry> menu;
    for (std::size_t i = 0; i < documents_in_work.size(); ++i) {
        const TrayDocument& doc = documents_in_work[i];
        // Commands carry the position, not the name; _on_menu maps it back through listed_ to the
        // document shown there.
        const std::string position = std::to_string(i);
        menu.push_back({doc.mark.empty() ? doc.name : doc.name + " (" + doc.mark + ")", "open:" + position});
        if (doc.check_in) menu.push_back({doc.name + ": " + _("Check in..."), "checkin:" + position});
        if (doc.discard) menu.push_back({doc.name + ": " + _("Discard changes and release"), "discard:" + position});
    }
    if (!menu.empty()) menu.push_back({});
    menu.push_back({_("About"), "about"});
    menu.push_back({});
    menu.push_back({_("Open data folder"), "folder"});
    menu.push_back({_("Clean up local documents..."), "cleanup"});
    menu.push_back({});
    menu.push_back({_("Quit"), "quit"});
    return menu;
}

Application::Application(Desktop& desktop, EventLoop& loop, std::filesystem::path data_dir, Clock& clock,
                         Sleeper& sleeper, ControllerFactory make_controller)
    : desktop_(desktop),
      loop_(loop),
      clock_(clock),
      sleeper_(sleeper),
      os_adapter_(desktop, std::move(data_dir), clock, sleeper),
      make_controller_(std::move(make_controller)),
      schedule_(clock) {
    // The adapter reaches the controller through this callback; before start() builds it, the
    // callback yields null.
    os_adapter_.tk_controller = [this] { return tk_controller_.get(); };
}

Application::~Application() {
    // The adapter's callback refers to the controller: the controller goes first.
    tk_controller_.reset();
}

void Application::start() {
    if (make_controller_) {
        tk_controller_ = make_controller_(os_adapter_);
    } else {
        tk_controller_ = std::make_unique<Controller>(os_adapter_.documents_store_path(), os_adapter_, clock_, sleeper_);
        tk_controller_->start();
        tk_controller_->adopt_editors();
    }
    schedule_.done();
    loop_.every(SYNC_INTERVAL, [this] { on_tick(); });
    refresh_tray();
}

void Application::refresh_tray() {
    if (!tk_controller_) return;
    std::vector<TrayDocument> documents;
    std::vector<std::string> checksums;
    for (const auto& doc : tk_controller_->documents()) {
        const auto entries = tk_controller_->document_menu(*doc);
        documents.push_back({unicode::path_to_utf8(doc->filename.filename()), tk_controller_->document_mark(*doc),
                             entries[1].enabled, entries[2].enabled});
        checksums.push_back(doc->checksum().value_or(""));
    }
    auto menu = tray_menu(documents);
    // The checksums are compared too, so a document replaced by another with the same name and
    // mark still redraws the tray and realigns the positions.
    if (shown_menu_ && *shown_menu_ == menu && listed_ == checksums) return;
    desktop_.show_tray(menu);
    shown_menu_ = std::move(menu);
    listed_ = std::move(checksums);
}

void Application::on_menu(const std::string& command) {
    // Menu entries are chosen from the toolkit's callbacks: nothing may escape from here.
    try {
        _on_menu(command);
    } catch (...) {
        _log_failure("a menu command");
    }
}

void Application::_on_menu(const std::string& command) {
    if (command == "about") {
        logger().info("Info window opened.");
        std::string text = _("Tessark {} for Linux");
        // Only the first "{}" of the translated text takes the version; a translation without it
        // shows none.
        if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, version());
        os_adapter_.alert(_("Tessark"), text);
    } else if (command == "quit") {
        bool quit = true;
        // busy stays raised while confirm_quit's dialog loop runs, so no tick starts a pass during
        // the question.
        _counted(busy, [&] { quit = tk_controller_->confirm_quit(); });
        if (!quit) return;
        logger().info("Goodbye!");
        loop_.quit(0);
    } else if (command == "folder") {
        os_adapter_.reveal_app_data_folder();
    } else if (command == "cleanup") {
        _counted(busy, [&] {
            tk_controller_->store.cleanup_local_data();
            tk_controller_->view_store.cleanup_local_data(0);
        });
        refresh_tray();
    } else if (const auto action = _document_command(command)) {
        // The document listed at that position, if it is still in work.
        std::size_t position = 0;
        // find(':') cannot fail here because the matched prefix ends in ':'; "checkin:12" parses
        // to 12.
        const char* first = command.data() + command.find(':') + 1;
        const char* last = command.data() + command.size();
        const auto [end, error] = std::from_chars(first, last, position);
        // Trailing characters, a non-number, or a position beyond the list last shown are ignored
        // without a message.
        if (error != std::errc() || end != last || position >= listed_.size()) return;
        for (const auto& doc : tk_controller_->documents()) {
            // Documents are matched by checksum against the list shown, not by their current
            // order; if none matches, the command only redraws the tray.
            if (doc->checksum().value_or("") != listed_[position]) continue;
            _counted(busy, [&] { tk_controller_->do_document_action(*doc, *action); });
            break;
        }
        refresh_tray();
    } else {
        logger().error("Unknown command %s", command);
    }
}

void Application::on_handover(const std::string& text) {
    if (text.rfind(HANDOVER_PREFIX, 0) != 0) {
        logger().warning("Application#on_handover() -> refused %s", masking::mask_request_text(text));
        return;
    }
    logger().info("on_handover text=%s", masking::mask_request_text(text));
    // documents_to_open is a set, so one text handed over twice before it is handled opens once.
    documents_to_open.insert(text.substr(text.find(':') + 1));
    loop_.post([this] { on_opendocs(); });
}

void Application::on_opendocs() {
    // The texts queued now; later arrivals are handled by the call posted with them.
    const std::vector<std::string> texts(documents_to_open.begin(), documents_to_open.end());
    for (const std::string& text : texts) {
        if (documents_to_open.erase(text) == 0) continue;  // a nested call took it
        logger().info("Opening %s", masking::mask_request_text(text));
        _counted(busy, [&] {
            try {
                tk_controller_->register_and_handle(text);
            } catch (...) {
                _log_failure("the handling of a request");
            }
        });
    }
    refresh_tray();
}

void Application::on_tick() {
    // A tick before start() finds no controller and is skipped.
    if (busy > 0 || !tk_controller_ || !schedule_.due()) return;
    ++passes;
    _counted(busy, [&] {
        try {
            tk_controller_->sync_all();
        } catch (...) {
            _log_failure("the synchronisation pass");
        }
    });
    // done() runs after the pass, so the interval counts from its end: a pass from t=10 to t=13
    // lets the next one start only on a tick after t=13.5.
    schedule_.done();
    refresh_tray();
}

}  // namespace tessark::linux
