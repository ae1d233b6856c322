#pragma once
// The desktop entry of the platform shell (Windows: Application::run; macOS: the app shell;
// elsewhere nothing).
namespace tessark::app {
int platform_main(int argc, char** argv);
}
