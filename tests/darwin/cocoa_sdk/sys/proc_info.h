/*
 * Every type here is one that the libproc.h calls fill: PROC_PIDLISTFDS asks proc_pidinfo for a
 * process's descriptors as an array of proc_fdinfo, and PROC_PIDFDVNODEPATHINFO asks
 * proc_pidfdinfo about one descriptor, filling a vnode_fdinfowithpath. That answer nests from the
 * outside in: the descriptor's open state, then the vnode's stat-like record with its type and
 * file system id, then its path. Reading a process's open files takes two steps: list the
 * descriptors, keep those whose proc_fdtype equals PROX_FDTYPE_VNODE, then ask about each one by
 * its proc_fd. The layer's code compiles against these names and types.
 */
#pragma once
// Apple SDK declarations for the syntax check of the Objective-C++ layer (never linked): the
// process-information structures the layer reads, as Apple's sys/proc_info.h defines them.
// Each line names the Apple header it is taken from.
#include <stdint.h>
#include <sys/param.h>
#include <sys/types.h>

// Flavor for proc_pidinfo whose buffer receives proc_fdinfo entries, one for each open descriptor.
#define PROC_PIDLISTFDS 1                                                        // sys/proc_info.h
// Flavor for proc_pidfdinfo that reports one descriptor's file state together with its vnode and
// path.
#define PROC_PIDFDVNODEPATHINFO 2                                                // sys/proc_info.h
// Value of proc_fdtype that marks a descriptor backed by a vnode; only such descriptors are asked
// about with the path flavor.
#define PROX_FDTYPE_VNODE 1                                                      // sys/proc_info.h

// One entry of the descriptor list: the number to pass on to proc_pidfdinfo and the kind of object
// it refers to.
struct proc_fdinfo {                                                             // sys/proc_info.h
    int32_t proc_fd;                                                             // sys/proc_info.h
    uint32_t proc_fdtype;                                                        // sys/proc_info.h
};                                                                               // sys/proc_info.h

// The descriptor's open state: its flags and status, the current offset, its type and its guard
// flags.
struct proc_fileinfo {                                                           // sys/proc_info.h
    uint32_t fi_openflags;                                                       // sys/proc_info.h
    uint32_t fi_status;                                                          // sys/proc_info.h
    off_t fi_offset;                                                             // sys/proc_info.h
    int32_t fi_type;                                                             // sys/proc_info.h
    uint32_t fi_guardflags;                                                      // sys/proc_info.h
};                                                                               // sys/proc_info.h

// The vnode's stat-like record: device, mode, link count, inode, owner and group, four timestamps,
// size, blocks, flags, generation and raw device.
struct vinfo_stat {                                                              // sys/proc_info.h
    uint32_t vst_dev;                                                            // sys/proc_info.h
    uint16_t vst_mode;                                                           // sys/proc_info.h
    uint16_t vst_nlink;                                                          // sys/proc_info.h
    uint64_t vst_ino;                                                            // sys/proc_info.h
    uid_t vst_uid;                                                               // sys/proc_info.h
    gid_t vst_gid;                                                               // sys/proc_info.h
    // Each timestamp is split into whole seconds and a separate nanosecond part, as with vst_atime
    // and vst_atimensec.
    int64_t vst_atime;                                                           // sys/proc_info.h
    int64_t vst_atimensec;                                                       // sys/proc_info.h
    int64_t vst_mtime;                                                           // sys/proc_info.h
    int64_t vst_mtimensec;                                                       // sys/proc_info.h
    int64_t vst_ctime;                                                           // sys/proc_info.h
    int64_t vst_ctimensec;                                                       // sys/proc_info.h
    int64_t vst_birthtime;                                                       // sys/proc_info.h
    int64_t vst_birthtimensec;                                                   // sys/proc_info.h
    off_t vst_size;                                                              // sys/proc_info.h
    int64_t vst_blocks;                                                          // sys/proc_info.h
    int32_t vst_blksize;                                                         // sys/proc_info.h
    uint32_t vst_flags;                                                          // sys/proc_info.h
    uint32_t vst_gen;                                                            // sys/proc_info.h
    uint32_t vst_rdev;                                                           // sys/proc_info.h
    // Spare room at the end of the record.
    int64_t vst_qspare[2];                                                       // sys/proc_info.h
};                                                                               // sys/proc_info.h

// The stat record together with the vnode's type and the id of the file system it lives on.
struct vnode_info {                                                              // sys/proc_info.h
    struct vinfo_stat vi_stat;                                                   // sys/proc_info.h
    int vi_type;                                                                 // sys/proc_info.h
    int vi_pad;                                                                  // sys/proc_info.h
    fsid_t vi_fsid;                                                              // sys/proc_info.h
};                                                                               // sys/proc_info.h

// The path sits in a fixed MAXPATHLEN-byte array, so the struct's size stays the same whatever the
// path's length.
struct vnode_info_path {                                                         // sys/proc_info.h
    struct vnode_info vip_vi;                                                    // sys/proc_info.h
    char vip_path[MAXPATHLEN];                                                   // sys/proc_info.h
};                                                                               // sys/proc_info.h

// The buffer for the path flavor: the descriptor's file state followed by the vnode with its path,
// its size passed as buffersize.
struct vnode_fdinfowithpath {                                                    // sys/proc_info.h
    struct proc_fileinfo pfi;                                                    // sys/proc_info.h
    struct vnode_info_path pvip;                                                 // sys/proc_info.h
};                                                                               // sys/proc_info.h
