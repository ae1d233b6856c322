#pragma once
// The check's view of the Objective-C runtime: GNU's runtime headers with Apple's nil, which in
// C++ is nullptr (so nil may stand for any pointer, as out-parameters take it).
#include_next <objc/objc.h>
#undef nil
#define nil nullptr                                                              // objc/objc.h
