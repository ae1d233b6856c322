#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): what
// the layer uses of SystemConfiguration, with the signatures of Apple's headers. Each line
// names the Apple header it is taken from.
#include <CoreFoundation/CoreFoundation.h>

extern "C" {
typedef const struct __SCDynamicStore* SCDynamicStoreRef;                        // SystemConfiguration SCDynamicStore.h
CFDictionaryRef _Nullable SCDynamicStoreCopyProxies(SCDynamicStoreRef _Nullable store); // SystemConfiguration SCDynamicStoreCopySpecific.h
}
