// The X clipboard through GTK. GTK may only be touched on its main thread, so calls from
// other threads (the clearing timers, the auto-lock thread) are carried over to it.

#include "platform/pasteboard.hpp"

#include "platform/handoff.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace zentoka::platform::pasteboard {
namespace {

void cleanse_text(std::string& text) {
    // volatile so the zeroing of a code we no longer serve is not optimised away.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

class GtkPasteboard final : public Pasteboard {
public:
    explicit GtkPasteboard(GtkClipboard* clipboard)
        : clipboard_(clipboard),
          owner_(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))),
          main_thread_(std::this_thread::get_id()) {
        g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&GtkPasteboard::on_owner_change), this);
        g_object_set_data(owner_, "zentoka-pasteboard", this);
    }

    std::int64_t write_concealed(std::string_view text) override {
        if (std::this_thread::get_id() == main_thread_) return write_on_main(text);
        struct Call {
            GtkPasteboard* self;
            std::string text;
            std::promise<std::int64_t> done;
        };
        auto* call = new Call{this, std::string(text), {}};
        auto result = call->done.get_future();
        handoff::posted(call);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                handoff::received(data);
                auto* c = static_cast<Call*>(data);
                c->done.set_value(c->self->write_on_main(c->text));
                cleanse_text(c->text);
                delete c;
                return G_SOURCE_REMOVE;
            },
            call);
        return result.get();
    }

    std::int64_t change_count() override { return count_.load(); }

    void clear_if_unchanged(std::int64_t expected) override {
        if (std::this_thread::get_id() == main_thread_) {
            clear_on_main(expected);
            return;
        }
        struct Call {
            GtkPasteboard* self;
            std::int64_t expected;
        };
        auto* call = new Call{this, expected};
        handoff::posted(call);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                handoff::received(data);
                auto* c = static_cast<Call*>(data);
                c->self->clear_on_main(c->expected);
                delete c;
                return G_SOURCE_REMOVE;
            },
            call);
    }

private:
    enum Info : guint { TEXT = 1, HINT = 2 };

    std::int64_t write_on_main(std::string_view text) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, TEXT);
        gtk_target_list_add(list, gdk_atom_intern_static_string(PASSWORD_HINT_TARGET.data()), 0, HINT);
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);

        // Replacing our own earlier contents runs the clear callback; that is no outside change.
        self_change_ = true;
        const bool owned =
            gtk_clipboard_set_with_owner(clipboard_, targets, static_cast<guint>(n), &GtkPasteboard::on_get,
                                         &GtkPasteboard::on_clear, owner_) != FALSE;
        self_change_ = false;
        gtk_target_table_free(targets, n);
        if (owned) text_.assign(text);
        return ++count_;
    }

    void clear_on_main(std::int64_t expected) {
        if (count_.load() != expected) return;
        self_change_ = true;
        // Gives the selection up only while we own it; another owner's text is never touched.
        gtk_clipboard_clear(clipboard_);
        self_change_ = false;
        cleanse_text(text_);
        ++count_;
    }

    static GtkPasteboard* from_owner(gpointer owner) {
        return static_cast<GtkPasteboard*>(g_object_get_data(G_OBJECT(owner), "zentoka-pasteboard"));
    }

    static void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
        GtkPasteboard* self = from_owner(owner);
        if (info == HINT) {
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(PASSWORD_HINT_VALUE.data()),
                                   static_cast<gint>(PASSWORD_HINT_VALUE.size()));
        } else {
            gtk_selection_data_set_text(data, self->text_.data(), static_cast<gint>(self->text_.size()));
        }
    }

    // Our contents are gone: replaced by us, cleared by us, or taken over by another program.
    static void on_clear(GtkClipboard*, gpointer owner) {
        GtkPasteboard* self = from_owner(owner);
        cleanse_text(self->text_);
        if (!self->self_change_) ++self->count_;
    }

    // Every change of the selection's owner as the X server reports it. Our own writes are
    // counted when they are made; a report that arrives while we still own the selection is
    // one of them.
    static void on_owner_change(GtkClipboard* clipboard, GdkEvent*, gpointer user_data) {
        auto* self = static_cast<GtkPasteboard*>(user_data);
        if (gtk_clipboard_get_owner(clipboard) == self->owner_) return;
        ++self->count_;
    }

    GtkClipboard* clipboard_;
    GObject* owner_;
    std::thread::id main_thread_;
    std::atomic<std::int64_t> count_{0};
    // What we serve to readers; main thread only.
    std::string text_;
    bool self_change_ = false;
};

}  // namespace

std::shared_ptr<Pasteboard> gtk_clipboard() {
    // Never destroyed: it owns the clipboard for the process, and no GTK code of ours runs
    // during static destruction.
    static auto* instance = new std::shared_ptr<Pasteboard>([]() -> std::shared_ptr<Pasteboard> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return nullptr;
        return std::make_shared<GtkPasteboard>(
            gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
    }());
    return *instance;
}

}  // namespace zentoka::platform::pasteboard
