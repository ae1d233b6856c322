#pragma once
// COM on the calling thread, for as long as an Apartment lives: a single-threaded apartment,
// as the message-loop thread needs it (automation servers call back through its messages).
// Apartments nest; a thread already in the multithreaded apartment is used as it is.
#include <windows.h>

namespace tessark::win32::com {

class Apartment {
public:
    // Throws ComError when COM cannot be started on this thread.
    Apartment();
    ~Apartment();
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool uninitialize_ = false;
};

}  // namespace tessark::win32::com
