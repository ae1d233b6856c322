#pragma once
// The desktop entry of the platform shell, reached only when the process is not a
// native-messaging invocation (Windows: environment preparation, then the tray application;
// macOS: the app shell; elsewhere nothing).
namespace tessark::app {
int platform_main(int argc, char** argv);
}
