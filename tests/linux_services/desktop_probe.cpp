// A program that asks the real desktop layer (GtkDesktop, without a display) and the Linux OS
// adapter for one thing, for the tests of the desktop's services: each run is a process of its
// own with the environment the test gives it (GSettings' backend, XDG folders).
//   desktop_probe proxy-settings   prints the adapter's proxy map (JSON)
//   desktop_probe trash <path>     moves the path to the trash through the adapter; prints
//                                  "trashed" or "refused" and the pauses between attempts
#include <cstdio>
#include <string>
#include <vector>

#include "linux/gtk/gtk_desktop.h"
#include "linux/os_adapter.h"
#include "tessark/base/clock.h"

namespace {

// The adapter's pauses between trash attempts, counted instead of slept.
class CountingSleeper final : public tessark::Sleeper {
public:
    void sleep(double seconds) override { pauses.push_back(seconds); }
    std::vector<double> pauses;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tessark;
    if (argc < 2) return 2;
    const std::string command = argv[1];
    linux::gtk::GtkDesktop desktop(false);
    CountingSleeper sleeper;
    linux::OSAdapter adapter(desktop, std::filesystem::temp_directory_path(), system_clock(), sleeper);
    if (command == "proxy-settings") {
        std::printf("%s\n", adapter.proxy_settings().dump().c_str());
    } else if (command == "trash" && argc == 3) {
        const bool trashed = adapter.move_to_trash(argv[2]);
        std::printf("%s", trashed ? "trashed" : "refused");
        for (double pause : sleeper.pauses) std::printf(" %.2f", pause);
        std::printf("\n");
    } else {
        return 2;
    }
    return 0;
}
