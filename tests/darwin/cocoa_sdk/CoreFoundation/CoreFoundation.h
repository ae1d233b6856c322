#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): what
// the layer uses of CoreFoundation, which GNUstep does not provide, with the signatures of
// Apple's headers. Each line names the Apple header it is taken from.
typedef unsigned char Boolean;                                                   // MacTypes.h

extern "C" {
typedef const void* CFTypeRef;                                                   // CoreFoundation CFBase.h
typedef unsigned long CFTypeID;                                                  // CoreFoundation CFBase.h
typedef const struct __CFString* CFStringRef;                                    // CoreFoundation CFBase.h
void CFRelease(CFTypeRef cf);                                                    // CoreFoundation CFBase.h
CFTypeID CFGetTypeID(CFTypeRef cf);                                              // CoreFoundation CFBase.h
typedef const struct __CFDictionary* CFDictionaryRef;                            // CoreFoundation CFDictionary.h
typedef const struct __CFNumber* CFNumberRef;                                    // CoreFoundation CFNumber.h
CFTypeID CFBooleanGetTypeID(void);                                               // CoreFoundation CFNumber.h
Boolean CFNumberIsFloatType(CFNumberRef number);                                 // CoreFoundation CFNumber.h
typedef struct __CFRunLoop* CFRunLoopRef;                                        // CoreFoundation CFRunLoop.h
extern const CFStringRef kCFRunLoopCommonModes;                                  // CoreFoundation CFRunLoop.h
CFRunLoopRef CFRunLoopGetMain(void);                                             // CoreFoundation CFRunLoop.h
void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, void (^block)(void)); // CoreFoundation CFRunLoop.h
void CFRunLoopWakeUp(CFRunLoopRef rl);                                           // CoreFoundation CFRunLoop.h
}
