#pragma once
// Work handed from another thread to a GLib main loop (g_idle_add, g_main_context_invoke):
// GLib orders the hand-over with futex-based locks that ThreadSanitizer cannot see, so under it
// the hand-over is told explicitly, released where the work is posted and acquired where it
// runs. In every other build posted() and received() are nothing.

#include <glib.h>

#include <functional>
#include <utility>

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

// Runs `work` once on the loop of `context` (the default one when null) from an idle source:
// never inline, even when called on that loop's own thread.
inline void run_idle(GMainContext* context, std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* posted_work = new std::function<void()>(std::move(work));
    posted(posted_work);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            received(data);
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        posted_work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace zentoka::handoff
