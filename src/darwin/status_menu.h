#pragma once
// The status item's menu, shown from the popover's menu button: its entries in order, with the
// English titles (translated where shown) and the command each runs. An empty title is a
// separator.
#include "tessark/base/i18n.h"

namespace tessark::darwin {

enum class MenuCommand { about, reveal_data_folder, clean_up, diagnostic_report, separator, quit };

struct MenuEntry {
    const char* title;
    MenuCommand command;
};

inline constexpr MenuEntry STATUS_MENU[] = {
    {N_("About"), MenuCommand::about},
    {N_("Open data folder"), MenuCommand::reveal_data_folder},
    {N_("Clean up local documents"), MenuCommand::clean_up},
    {N_("Create diagnostic report..."), MenuCommand::diagnostic_report},
    {"", MenuCommand::separator},
    {N_("Quit"), MenuCommand::quit},
};

}  // namespace tessark::darwin
