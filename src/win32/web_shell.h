#pragma once
// What Tessark hands to the Windows shell on behalf of a server: web URLs only (http, https),
// never a file, a UNC path or another scheme; dangerous file types never (AssocIsDangerous plus
// the portable list); and the Mark of the Web on copies downloaded for viewing, so that the
// programs that open them treat them as coming from the server's security zone.
#include <windows.h>

#include <filesystem>
#include <string>

namespace tessark::win32 {

// Opens a web URL with the shell's "open" verb; anything else is logged (masked) under
// `caller` and ignored. True when the shell accepted the URL.
bool open_web_url(const std::string& url, const char* caller);

// True when the shell would run code to open the file: the portable list of dangerous types, or
// AssocIsDangerous of its extension.
bool is_dangerous_file_type(const std::filesystem::path& file);

// The security zone of a URL (URLZONE_*) from the system's zone mapping; 3 (Internet) when it
// cannot be mapped.
DWORD zone_of_url(const std::string& url);
// The text of a Zone.Identifier stream: "[ZoneTransfer]", "ZoneId=<zone>" and, when given,
// "HostUrl=<url>", lines ended by CR LF.
std::string zone_identifier_text(DWORD zone, const std::string& host_url);
// Writes the Zone.Identifier stream of a copy downloaded from `url` when its zone is Internet
// or Restricted; HostUrl is the URL without its query and fragment (which may carry
// signatures). True when the stream was written.
bool mark_of_the_web(const std::filesystem::path& file, const std::string& url);

}  // namespace tessark::win32
