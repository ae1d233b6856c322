#pragma once
// The browser's native-messaging host inside the one Tessark executable. The program asks
// is_nmh_invocation() before anything else; when it answers yes the process serves the
// browser's channel with run_nmh() and does nothing else (no window, no single-instance check,
// no change of environment).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef TESSARK_NMH_NAME
#error "TESSARK_NMH_NAME (the host name registered with the browsers) is a build setting"
#endif
#ifndef TESSARK_FIREFOX_ADDON_ID
#error "TESSARK_FIREFOX_ADDON_ID (the Firefox add-on id of the extension) is a build setting"
#endif

namespace tessark::nmh {

// The name under which the host is registered with the browsers (reverse-domain form).
inline constexpr const char* NMH_NAME = TESSARK_NMH_NAME;
// The Firefox add-on id of the server's browser extension (e-mail-like form).
inline constexpr const char* FIREFOX_ADDON_ID = TESSARK_FIREFOX_ADDON_ID;

// Fixes where "nmh.log" goes: the data directory, which is created if missing. The program
// calls this at start in either mode; run_nmh() does it itself when that has not happened.
void determine_log_path();
// "nmh.log" in the data directory, or nothing when the data directory cannot be had.
std::optional<std::filesystem::path> log_path();

// The program's arguments as UTF-8 text, the program path first (on Windows read from the
// wide command line, so that non-ANSI characters survive).
std::vector<std::string> program_arguments(int argc, char** argv);

// Whether the command line shows that a browser started the process as its host.
bool is_nmh_invocation(int argc, char** argv);

// Sets up the "NMH" log and serves the standard streams until the end; answers the exit status
// the process must end with (0: end of input or reader gone, 1: failure).
int run_nmh(int argc = 0, char** argv = nullptr);

}  // namespace tessark::nmh
