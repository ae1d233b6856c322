// The JavaScript engine that evaluates PAC scripts: Duktape, compiled here from the amalgamated
// source that Debian's duktape-dev package installs for embedding (/usr/share/duktape), because
// the packaged shared library is built without an execution time-out. A PAC script is code
// from the network: one that never returns ("while (true) {}" in its top level or in
// FindProxyForURL) would otherwise block the program for good. This build turns on Duktape's
// interrupt counter and its execution time-out check, which asks pac_execution_expired()
// (pac.cpp) every 1,024 bytecode instructions (the interval is set in the copy of the source
// that the build makes, src/CMakeLists.txt); when it answers true the running code gets a
// RangeError ("execution timeout") that unwinds it.
//
// Only the configuration header of the same source folder is used, so the engine and its
// configuration always match; the public API (duktape.h) is the packaged one's, the same
// version. A build that has the amalgamation elsewhere defines TK_DUKTAPE_SOURCE and
// TK_DUKTAPE_CONFIG (quoted paths of duktape.c and its duk_config.h).
#include "tessark/net/http/pac_engine.h"

#if !defined(TK_DUKTAPE_SOURCE)
#define TK_DUKTAPE_SOURCE "/usr/share/duktape/duktape.c"
#define TK_DUKTAPE_CONFIG "/usr/share/duktape/duk_config.h"
#endif

#if !__has_include(TK_DUKTAPE_SOURCE)
#error "The Duktape amalgamation (duktape.c of Debian's duktape-dev) is needed to build the PAC engine."
#endif

// The engine is third-party C code compiled as C++: its own warnings are not ours to fix. They
// stay off to the end of this unit (some are only reported there).
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wvolatile"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wcast-function-type"

// The configuration selects its providers (date, time zone) only while the engine itself is
// compiled.
#define DUK_COMPILING_DUKTAPE
#include TK_DUKTAPE_CONFIG

#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (::tessark::http::pac_execution_expired(udata) ? 1 : 0)

#include TK_DUKTAPE_SOURCE

