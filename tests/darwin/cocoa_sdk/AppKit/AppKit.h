#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): the
// AppKit classes, methods and constants the layer uses that GNUstep's AppKit lacks or names
// otherwise, with the signatures of Apple's headers. Each line names the Apple header it is
// taken from. Where GNUstep declares a type under Apple's name but not Apple's constant, the
// constant is declared with GNUstep's value of the same meaning.
#include_next <AppKit/AppKit.h>

@interface NSObject (AppleSDK)
- (void)awakeFromNib NS_REQUIRES_SUPER;                                          // AppKit NSNibLoading.h
@end

typedef struct CGImage* CGImageRef;                                              // CoreGraphics CGImage.h

@interface NSImage (AppleSDK)
- (void)setTemplate:(BOOL)isTemplate;                                            // AppKit NSImage.h (property template)
- (BOOL)isTemplate;                                                               // AppKit NSImage.h (property template)
- (nullable CGImageRef)CGImageForProposedRect:(nullable NSRect*)proposedDestRect context:(nullable NSGraphicsContext*)referenceContext hints:(nullable NSDictionary<NSString*, id>*)hints; // AppKit NSImage.h
@end

static const NSBitmapImageFileType NSBitmapImageFileTypePNG = NSPNGFileType;     // AppKit NSBitmapImageRep.h
@interface NSBitmapImageRep (AppleSDK)
- (instancetype)initWithCGImage:(CGImageRef)cgImage;                             // AppKit NSBitmapImageRep.h
@end

enum : NSUInteger { NSAlertStyleWarning = 0, NSAlertStyleInformational = 1, NSAlertStyleCritical = 2 }; // AppKit NSAlert.h
@interface NSAlert (AppleSDK)
@property(nullable, strong) NSView* accessoryView;                               // AppKit NSAlert.h
@end

@interface NSButton (AppleSDK)
@property(getter=isHighlighted) BOOL highlighted;                                // AppKit NSButton.h
@end

@interface NSMenu (AppleSDK)
- (BOOL)popUpMenuPositioningItem:(nullable NSMenuItem*)item atLocation:(NSPoint)location inView:(nullable NSView*)view; // AppKit NSMenu.h
@end

@interface NSStatusItem (AppleSDK)
@property(nullable, readonly, strong) NSStatusBarButton* button;                 // AppKit NSStatusItem.h
@end

static const NSRectEdge NSRectEdgeMinY = NSMinYEdge;                             // Foundation NSGeometry.h
@interface NSPopover (AppleSDK)
@property(readonly, getter=isShown) BOOL shown;                                  // AppKit NSPopover.h
@end

static const NSEventMask NSEventMaskLeftMouseDown = NSLeftMouseDownMask;         // AppKit NSEvent.h
static const NSEventMask NSEventMaskRightMouseDown = NSRightMouseDownMask;       // AppKit NSEvent.h
@interface NSEvent (AppleSDK)
+ (nullable id)addGlobalMonitorForEventsMatchingMask:(NSEventMask)mask handler:(void (^)(NSEvent* event))block; // AppKit NSEvent.h
+ (nullable id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask handler:(NSEvent* _Nullable (^)(NSEvent* event))block; // AppKit NSEvent.h
+ (void)removeMonitor:(id)eventMonitor;                                          // AppKit NSEvent.h
@end

@interface NSApplication (AppleSDK)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;     // AppKit NSApplication.h
- (void)activate;                                                                // AppKit NSApplication.h (macOS 14)
@end

@interface NSWorkspace (AppleSDK)
- (nullable NSURL*)URLForApplicationToOpenURL:(NSURL*)url;                       // AppKit NSWorkspace.h
- (void)activateFileViewerSelectingURLs:(NSArray<NSURL*>*)fileURLs;              // AppKit NSWorkspace.h
- (BOOL)openURLs:(NSArray<NSURL*>*)urls withAppBundleIdentifier:(nullable NSString*)bundleIdentifier options:(NSWorkspaceLaunchOptions)options additionalEventParamDescriptor:(nullable NSAppleEventDescriptor*)descriptor launchIdentifiers:(NSArray<NSNumber*>* _Nullable* _Nullable)identifiers __attribute__((deprecated("Use -[NSWorkspace openURLs:withApplicationAtURL:configuration:completionHandler:] instead."))); // AppKit NSWorkspace.h (deprecated in macOS 11)
@property(readonly, copy) NSArray<NSRunningApplication*>* runningApplications;   // AppKit NSWorkspace.h
@property(nullable, readonly, strong) NSRunningApplication* frontmostApplication; // AppKit NSWorkspace.h
@end
