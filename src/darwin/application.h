#pragma once
// The macOS application's entry: runs the application's event loop with the menu-bar shell
// until the user quits (cocoa/application.mm; macOS only).
namespace tessark::darwin {
int run_application(int argc, char** argv);
}
