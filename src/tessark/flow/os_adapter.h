#pragma once
// The desktop facade through which the core reaches the platform. Windows implements it on
// the tray's main window (src/win32), macOS in src/darwin; tests use a scripted adapter.
//
// It is the union of the role interfaces; each layer takes only the roles it uses:
//   NetworkEnvironment  the HTTP client: proxies, proxy credentials, TLS settings
//   DocumentDesktop     the documents layer: Dialogs, DesktopLauncher, LocalStores
//   OSAdapter           the Controller and the shells
#include "tessark/docs/desktop_for_documents.h"
#include "tessark/net/network_environment.h"

namespace tessark {

class OSAdapter : public DocumentDesktop, public NetworkEnvironment {};

}  // namespace tessark
