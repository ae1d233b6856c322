/*
 * Includes GNU's runtime header with its own object_getClass renamed, then declares an external
 * one.
 */
#pragma once
#include <objc/objc.h>
#define object_getClass(declared_parameter) tk_gcc_inline_object_getClass(struct objc_object* object)
#include_next <objc/runtime.h>
#undef object_getClass
extern "C" Class object_getClass(id obj);
