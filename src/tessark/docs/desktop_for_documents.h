#pragma once
// What the documents layer (stores, payload handlers, template tools) needs of the desktop:
// dialogs, launching (the template tools are started through the shell) and the local stores
// with the settings. Everything but the network.
#include "tessark/docs/desktop_launcher.h"
#include "tessark/docs/dialogs.h"
#include "tessark/docs/local_stores.h"

namespace tessark {

class DocumentDesktop : public Dialogs, public DesktopLauncher, public LocalStores {};

}  // namespace tessark
