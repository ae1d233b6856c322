// The apartment guard: CoInitializeEx on entry, the matching CoUninitialize on exit.
#include "win32/com/apartment.h"

#include <objbase.h>

#include "win32/com/com_error.h"

namespace tessark::win32::com {

Apartment::Apartment() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: already initialised on this thread, counted all the same. RPC_E_CHANGED_MODE:
    // the thread is in the multithreaded apartment, which serves too but is not ours to end.
    if (hr == RPC_E_CHANGED_MODE) return;
    check(hr, "CoInitializeEx");
    uninitialize_ = true;
}

Apartment::~Apartment() {
    if (uninitialize_) CoUninitialize();
}

}  // namespace tessark::win32::com
