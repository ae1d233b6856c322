#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): what
// the layer uses of UserNotifications, with the signatures of Apple's headers. Each line names
// the Apple header it is taken from.
#import <Foundation/Foundation.h>

@class UNUserNotificationCenter;                                                 // UserNotifications UNUserNotificationCenter.h

typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions){                          // UserNotifications UNUserNotificationCenter.h
    UNAuthorizationOptionBadge = (1 << 0),                                       // UserNotifications UNUserNotificationCenter.h
    UNAuthorizationOptionSound = (1 << 1),                                       // UserNotifications UNUserNotificationCenter.h
    UNAuthorizationOptionAlert = (1 << 2),                                       // UserNotifications UNUserNotificationCenter.h
};                                                                               // UserNotifications UNUserNotificationCenter.h

typedef NS_OPTIONS(NSUInteger, UNNotificationPresentationOptions){               // UserNotifications UNUserNotificationCenter.h
    UNNotificationPresentationOptionBadge = (1 << 0),                            // UserNotifications UNUserNotificationCenter.h
    UNNotificationPresentationOptionSound = (1 << 1),                            // UserNotifications UNUserNotificationCenter.h
    UNNotificationPresentationOptionList = (1 << 3),                             // UserNotifications UNUserNotificationCenter.h
    UNNotificationPresentationOptionBanner = (1 << 4),                           // UserNotifications UNUserNotificationCenter.h
};                                                                               // UserNotifications UNUserNotificationCenter.h

@interface UNNotificationSound : NSObject                                        // UserNotifications UNNotificationSound.h
@property(class, nonatomic, copy, readonly) UNNotificationSound* defaultSound;   // UserNotifications UNNotificationSound.h
@end                                                                             // UserNotifications UNNotificationSound.h

@interface UNNotificationContent : NSObject                                      // UserNotifications UNNotificationContent.h
@property(readonly, copy) NSString* title;                                       // UserNotifications UNNotificationContent.h
@property(readonly, copy) NSString* subtitle;                                    // UserNotifications UNNotificationContent.h
@property(readonly, copy) NSString* body;                                        // UserNotifications UNNotificationContent.h
@property(readonly, copy) NSDictionary* userInfo;                                // UserNotifications UNNotificationContent.h
@property(readonly, copy, nullable) UNNotificationSound* sound;                  // UserNotifications UNNotificationContent.h
@end                                                                             // UserNotifications UNNotificationContent.h

@interface UNMutableNotificationContent : UNNotificationContent                  // UserNotifications UNNotificationContent.h
@property(copy) NSString* title;                                                 // UserNotifications UNNotificationContent.h
@property(copy) NSString* subtitle;                                              // UserNotifications UNNotificationContent.h
@property(copy) NSString* body;                                                  // UserNotifications UNNotificationContent.h
@property(copy) NSDictionary* userInfo;                                          // UserNotifications UNNotificationContent.h
@property(copy, nullable) UNNotificationSound* sound;                            // UserNotifications UNNotificationContent.h
@end                                                                             // UserNotifications UNNotificationContent.h

@interface UNNotificationTrigger : NSObject                                      // UserNotifications UNNotificationTrigger.h
@end                                                                             // UserNotifications UNNotificationTrigger.h

@interface UNNotificationRequest : NSObject                                      // UserNotifications UNNotificationRequest.h
+ (instancetype)requestWithIdentifier:(NSString*)identifier content:(UNNotificationContent*)content trigger:(nullable UNNotificationTrigger*)trigger; // UserNotifications UNNotificationRequest.h
@property(readonly, copy) UNNotificationContent* content;                        // UserNotifications UNNotificationRequest.h
@end                                                                             // UserNotifications UNNotificationRequest.h

@interface UNNotification : NSObject                                             // UserNotifications UNNotification.h
@property(nonatomic, readonly, copy) UNNotificationRequest* request;             // UserNotifications UNNotification.h
@end                                                                             // UserNotifications UNNotification.h

@interface UNNotificationResponse : NSObject                                     // UserNotifications UNNotificationResponse.h
@property(nonatomic, readonly, copy) UNNotification* notification;               // UserNotifications UNNotificationResponse.h
@end                                                                             // UserNotifications UNNotificationResponse.h

@protocol UNUserNotificationCenterDelegate <NSObject>                            // UserNotifications UNUserNotificationCenter.h
@optional                                                                        // UserNotifications UNUserNotificationCenter.h
- (void)userNotificationCenter:(UNUserNotificationCenter*)center willPresentNotification:(UNNotification*)notification withCompletionHandler:(void (^)(UNNotificationPresentationOptions options))completionHandler; // UserNotifications UNUserNotificationCenter.h
- (void)userNotificationCenter:(UNUserNotificationCenter*)center didReceiveNotificationResponse:(UNNotificationResponse*)response withCompletionHandler:(void (^)(void))completionHandler; // UserNotifications UNUserNotificationCenter.h
@end                                                                             // UserNotifications UNUserNotificationCenter.h

@interface UNUserNotificationCenter : NSObject                                   // UserNotifications UNUserNotificationCenter.h
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;         // UserNotifications UNUserNotificationCenter.h
+ (UNUserNotificationCenter*)currentNotificationCenter;                          // UserNotifications UNUserNotificationCenter.h
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options completionHandler:(void (^)(BOOL granted, NSError* _Nullable error))completionHandler; // UserNotifications UNUserNotificationCenter.h
- (void)addNotificationRequest:(UNNotificationRequest*)request withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler; // UserNotifications UNUserNotificationCenter.h
@end                                                                             // UserNotifications UNUserNotificationCenter.h
