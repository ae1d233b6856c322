#pragma once
// The hook between the PAC engine (pac_engine.cpp, Duktape built with an execution time-out)
// and the PAC evaluation (pac.cpp).

namespace tessark::http {

// Asked by the engine while it runs script code, with the heap's user data (the evaluation
// budget of pac.cpp): true once the running evaluation has used up its time. It keeps
// answering true until the evaluation has been unwound and the budget is disarmed.
bool pac_execution_expired(void* heap_udata);

}  // namespace tessark::http
