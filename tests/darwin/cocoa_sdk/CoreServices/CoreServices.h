#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): the
// quarantine property keys of Launch Services, which GNUstep does not have. Each line names the
// Apple header it is taken from.
#include <CoreFoundation/CoreFoundation.h>

extern "C" {
extern const CFStringRef kLSQuarantineAgentNameKey;                              // LaunchServices LSQuarantine.h
extern const CFStringRef kLSQuarantineTypeKey;                                   // LaunchServices LSQuarantine.h
extern const CFStringRef kLSQuarantineTypeWebDownload;                           // LaunchServices LSQuarantine.h
extern const CFStringRef kLSQuarantineDataURLKey;                                // LaunchServices LSQuarantine.h
extern const CFStringRef kLSQuarantineOriginURLKey;                              // LaunchServices LSQuarantine.h
}
