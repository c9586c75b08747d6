// The C library's heap as a program that runs for days needs it. A thread that
// allocates while the arenas are busy gets an arena of its own, and an arena
// keeps the pages of what was freed in it: the command lane's short-lived
// threads and the pools would each keep their share of the highest use.
#pragma once

namespace app_lib::platform {

// At most a few arenas for all threads; called first thing, before the
// program starts threads of its own.
void bound_heap_arenas();

// Hands the free pages of every arena back to the system: after work that
// freed much at once (a folder run, a generation, a model unload), and once a
// minute.
void return_free_heap();

}  // namespace app_lib::platform
