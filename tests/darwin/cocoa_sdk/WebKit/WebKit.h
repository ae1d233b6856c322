#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): what
// the layer uses of WebKit, with the signatures of Apple's headers. Each line names the Apple
// header it is taken from.
#import <AppKit/AppKit.h>

@class WKWebView;                                                                // WebKit WKWebView.h
@class WKUserContentController;                                                  // WebKit WKUserContentController.h

@interface WKScriptMessage : NSObject                                            // WebKit WKScriptMessage.h
@property(nonatomic, readonly, copy) id body;                                    // WebKit WKScriptMessage.h
@property(nonatomic, readonly, copy) NSString* name;                             // WebKit WKScriptMessage.h
@end                                                                             // WebKit WKScriptMessage.h

@protocol WKScriptMessageHandler <NSObject>                                      // WebKit WKScriptMessageHandler.h
@required                                                                        // WebKit WKScriptMessageHandler.h
- (void)userContentController:(WKUserContentController*)userContentController didReceiveScriptMessage:(WKScriptMessage*)message; // WebKit WKScriptMessageHandler.h
@end                                                                             // WebKit WKScriptMessageHandler.h

@interface WKUserContentController : NSObject                                    // WebKit WKUserContentController.h
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler name:(NSString*)name; // WebKit WKUserContentController.h
- (void)removeScriptMessageHandlerForName:(NSString*)name;                       // WebKit WKUserContentController.h
@end                                                                             // WebKit WKUserContentController.h

@interface WKWebViewConfiguration : NSObject                                     // WebKit WKWebViewConfiguration.h
@property(nonatomic, strong) WKUserContentController* userContentController;     // WebKit WKWebViewConfiguration.h
@end                                                                             // WebKit WKWebViewConfiguration.h

@interface WKNavigation : NSObject                                               // WebKit WKNavigation.h
@end                                                                             // WebKit WKNavigation.h

@protocol WKNavigationDelegate <NSObject>                                        // WebKit WKNavigationDelegate.h
@optional                                                                        // WebKit WKNavigationDelegate.h
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation; // WebKit WKNavigationDelegate.h
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;                // WebKit WKNavigationDelegate.h
@end                                                                             // WebKit WKNavigationDelegate.h

@interface WKWebView : NSView                                                    // WebKit WKWebView.h
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration; // WebKit WKWebView.h (CGRect is NSRect)
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate; // WebKit WKWebView.h
- (nullable WKNavigation*)loadFileURL:(NSURL*)URL allowingReadAccessToURL:(NSURL*)readAccessURL; // WebKit WKWebView.h
- (nullable WKNavigation*)reload;                                                // WebKit WKWebView.h
- (void)evaluateJavaScript:(NSString*)javaScriptString completionHandler:(void (^_Nullable)(_Nullable id, NSError* _Nullable error))completionHandler; // WebKit WKWebView.h
@end                                                                             // WebKit WKWebView.h
