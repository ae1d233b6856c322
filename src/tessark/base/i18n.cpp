/*
 * Keeps the chosen language and its parsed catalogue in one mutex-guarded state, filled lazily on
 * the first translation or language query and replaceable through load. _ looks an English text up
 * in that catalogue and falls back to the English text itself. The language comes from
 * TESSARK_LANGUAGE or the system, and the catalogue is read from
 * locales_dir/<language>/LC_MESSAGES/tessark.mo.
 */
#include "tessark/base/i18n.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "tessark/base/i18n_mo.h"
#include "tessark/base/log_env.h"
#include "tessark/base/macos_version.h"
#include "tessark/base/osutils.h"

namespace tessark {
namespace i18n {
namespace {

constexpr const char* DOMAIN = "tessark";

struct State {
    std::mutex mutex;
    std::optional<std::string> language;
    std::shared_ptr<const Catalogue> catalogue;
};

State& _state() {
    static State* state = new State;  // used until the very end of the process
    return *state;
}

void _load_locked(State& state, const std::string& language) {
    // The language is recorded even when its catalogue fails to load, so a missing or malformed
    // file is not reread on every call; lookups then give the English text.
    state.language = language;
    auto file = locales_dir() / language / "LC_MESSAGES" / (std::string(DOMAIN) + ".mo");
    auto catalogue = Catalogue::load(file);
    state.catalogue = catalogue ? std::make_shared<const Catalogue>(std::move(*catalogue)) : nullptr;
}

// "de", "en" or "fr" when the first two letters of a language or locale name are one of them.
std::optional<std::string> _known_language(std::string_view name) {
    std::string prefix;
    // A name shorter than two letters gives a shorter prefix that matches none of the three, so ""
    // and "d" yield nothing.
    for (char c : name.substr(0, 2)) prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (prefix == "de" || prefix == "en" || prefix == "fr") return prefix;
    return std::nullopt;
}

std::shared_ptr<const Catalogue> _catalogue() {
    auto& state = _state();
    std::lock_guard lock(state.mutex);
    if (!state.language) _load_locked(state, choose_language());
    // A shared pointer is handed out, so a concurrent load can replace the catalogue while callers
    // keep using the old one.
    return state.catalogue;
}

}  // namespace

std::string language() {
    auto& state = _state();
    std::lock_guard lock(state.mutex);
    if (!state.language) _load_locked(state, choose_language());
    return *state.language;
}

std::filesystem::path locales_dir() {
    if (auto dir = log::env_text("TESSARK_LOCALES_DIR")) return std::filesystem::path(*dir);
    return locales_dir_for(log::executable_path());
}

std::filesystem::path locales_dir_for(const std::filesystem::path& executable) {
    if (auto contents = osutils::bundle_contents_dir(executable)) return *contents / "Resources" / "locales";
    return executable.parent_path() / "tessark" / "locales";
}

void load(const std::string& language) {
    auto& state = _state();
    std::lock_guard lock(state.mutex);
    _load_locked(state, language);
}

std::string choose_language() {
    if (auto chosen = log::env_text("TESSARK_LANGUAGE")) return *chosen;
    return system_language();
}

std::string language_from_locale_name(std::string_view locale_name) {
    return _known_language(locale_name).value_or("en");
}

std::string language_from_preferred_languages(const std::vector<std::string>& preferred) {
    for (const auto& name : preferred) {
        if (auto language = _known_language(name)) return *language;
    }
    return "en";
}

}  // namespace i18n

std::string _(std::string_view english) {
    // An empty text returns at once, without triggering the lazy language load.
    if (english.empty()) return {};
    if (auto catalogue = i18n::_catalogue()) {
        if (auto translated = catalogue->lookup(english)) return *translated;
    }
    return std::string(english);
}

std::string fill(std::string_view text, const std::map<std::string, std::string>& values) {
    // One pass from left to right: a filled-in value is never searched for placeholders again.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        auto close = text.find('}', open + 1);
        // An opening brace with no closing brace after it ends the scan; the rest is copied
        // unchanged below.
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        auto name = text.substr(open + 1, close - open - 1);
        // Example: "{a} {{b}" with a=1, b=2: "{a}" becomes 1; at "{{b}" the name "{b" holds a
        // brace, so one "{" is copied and scanning resumes at the inner brace, which fills 2,
        // giving "1 {2".
        auto it = name.find('{') == std::string_view::npos ? values.find(std::string(name)) : values.end();
        if (it != values.end()) {
            out += it->second;
            pos = close + 1;
        } else {
            out += '{';
            pos = open + 1;
        }
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace tessark
