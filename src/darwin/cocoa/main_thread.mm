// The main thread's run loop as the shell's MainThread.
#include "darwin/cocoa/cocoa_desktop.h"

namespace tessark::darwin::cocoa {

bool CocoaMainThread::is_main_thread() const { return NSThread.isMainThread; }

void CocoaMainThread::post(std::function<void()> task) {
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    CFRunLoopRef loop = CFRunLoopGetMain();
    CFRunLoopPerformBlock(loop, kCFRunLoopCommonModes, ^{ (*shared)(); });
    CFRunLoopWakeUp(loop);
}

}  // namespace tessark::darwin::cocoa
