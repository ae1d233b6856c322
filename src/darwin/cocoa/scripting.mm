// AppleScript texts, compiled and run in the application.
#include "darwin/cocoa/cocoa_desktop.h"

namespace tessark::darwin::cocoa {

ScriptAnswer CocoaDesktop::run_applescript(const std::string& source) {
    NSAppleScript* script = [[NSAppleScript alloc] initWithSource:ns(source)];
    NSDictionary* error = nil;
    NSAppleEventDescriptor* result = [script executeAndReturnError:&error];
    if (!result) return ScriptAnswer{false, "", utf8(error[NSAppleScriptErrorMessage])};
    return ScriptAnswer{true, utf8(result.stringValue), ""};
}

}  // namespace tessark::darwin::cocoa
