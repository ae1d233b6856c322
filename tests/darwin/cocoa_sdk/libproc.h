#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): the
// process-information calls the layer makes, as Apple's libproc.h declares them. Each line
// names the Apple header it is taken from.
#include <sys/proc_info.h>

extern "C" {
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);   // libproc.h
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);       // libproc.h
}
