#pragma once
// The data-protection key of the Linux program in the desktop's keyring, through the Secret
// Service (libsecret). The key is one item of the default collection, labelled "Tessark data
// protection key", holding 32 random bytes (Base64); the secrets themselves are sealed with it
// (protect_linux.cpp), so the keyring holds one item whatever the number of stored secrets.
//
// Only a Secret Service that runs is asked: one that the bus could start on demand is not
// started. Every call is bounded: it runs on a private GLib main context (never the program's
// own loop) and is cancelled when its time is up, so a keyring that does not answer costs
// the program a wait of at most that time.
#include <optional>
#include <string>

namespace tessark::linux::secret_service {

// The bound of one look-up or creation of the key. It leaves a user time to answer the
// keyring's unlock prompt.
inline constexpr double ANSWER_TIMEOUT = 25.0;

enum class Status {
    ok,          // the key (read or made)
    no_key,      // the service runs but holds no key (and none was to be made)
    no_service,  // no session bus, or no Secret Service runs on it
    no_answer,   // the bus or the service did not answer within the bound
    refused,     // the service answered with an error (locked and not unlocked, refused, damaged item)
};

struct KeyAnswer {
    Status status = Status::no_service;
    std::optional<std::string> key;  // 32 bytes, with Status::ok
};

// Whether the environment names a session bus: DBUS_SESSION_BUS_ADDRESS (an empty one names
// none), else the socket "bus" in XDG_RUNTIME_DIR. GLib finds the bus the same way.
bool session_bus_named();

// The key from the Secret Service; with create, a new random key is stored when the service
// holds none (and the stored one read back, so two programs that make one at once agree).
KeyAnswer protection_key(bool create, double timeout = ANSWER_TIMEOUT);

const char* status_name(Status status);

}  // namespace tessark::linux::secret_service
