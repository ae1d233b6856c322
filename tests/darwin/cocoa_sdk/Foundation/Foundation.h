#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): what
// the layer uses of Foundation and the Apple-event types of CoreServices that
// GNUstep's Foundation lacks, with the signatures of Apple's headers. Each line names the
// Apple header it is taken from.
#include_next <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>

// GNUstep's own localisation macros, which Apple's Foundation does not have.
#undef _
#undef __

#ifndef NS_REQUIRES_SUPER
#define NS_REQUIRES_SUPER __attribute__((objc_requires_super))                   // Foundation NSObjCRuntime.h
#endif

typedef unsigned int FourCharCode;                                               // MacTypes.h (UInt32)
typedef FourCharCode AEEventClass;                                               // CoreServices AE/AEDataModel.h
typedef FourCharCode AEEventID;                                                  // CoreServices AE/AEDataModel.h
typedef FourCharCode AEKeyword;                                                  // CoreServices AE/AEDataModel.h
enum { keyDirectObject = '----' };                                               // CoreServices AE/AppleEvents.h


@interface NSAppleEventDescriptor (AppleSDK)
- (nullable NSAppleEventDescriptor*)paramDescriptorForKeyword:(AEKeyword)keyword; // Foundation NSAppleEventDescriptor.h
@property(nullable, readonly, copy) NSString* stringValue;                       // Foundation NSAppleEventDescriptor.h
@end

@interface NSAppleEventManager (AppleSDK)
+ (NSAppleEventManager*)sharedAppleEventManager;                                 // Foundation NSAppleEventManager.h
- (void)setEventHandler:(id)handler andSelector:(SEL)handleEventSelector forEventClass:(AEEventClass)eventClass andEventID:(AEEventID)eventID; // Foundation NSAppleEventManager.h
@end

extern "C" NSString* const NSAppleScriptErrorMessage;                            // Foundation NSAppleScript.h
@interface NSAppleScript (AppleSDK)
- (nullable instancetype)initWithSource:(NSString*)source;                       // Foundation NSAppleScript.h
- (nullable NSAppleEventDescriptor*)executeAndReturnError:(NSDictionary* _Nullable* _Nullable)errorInfo; // Foundation NSAppleScript.h
@end

@interface NSURL (AppleSDK)
- (BOOL)setResourceValue:(nullable id)value forKey:(NSString*)key error:(NSError**)error; // Foundation NSURL.h
@end

@interface NSFileManager (AppleSDK)
- (BOOL)trashItemAtURL:(NSURL*)url resultingItemURL:(NSURL* _Nullable* _Nullable)outResultingURL error:(NSError**)error; // Foundation NSFileManager.h
@end
