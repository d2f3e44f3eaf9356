#pragma once
// Work handed from another thread to a GLib main loop (g_idle_add, g_main_context_invoke):
// GLib orders the hand-over with futex-based locks that ThreadSanitizer cannot see, so under it
// the hand-over is told explicitly, released where the work is posted and acquired where it
// runs. In every other build these are nothing.

namespace zentoka::handoff {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void posted(void* work) { __tsan_release(work); }
inline void received(void* work) { __tsan_acquire(work); }
#else
inline void posted(void* /*work*/) {}
inline void received(void* /*work*/) {}
#endif

}  // namespace zentoka::handoff
