#include "shell/page_files.hpp"

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "shell/bridge.hpp"

namespace zentoka::shell {

namespace {

constexpr const char* URI_LIST = "text/uri-list";

// The page's side, in bridge.js.
constexpr std::string_view DRAG_CALL = "window.__zentoka.__drag(phase, x, y, files);";
constexpr std::string_view PASTE_CALL = "return window.__zentoka.__paste(files);";

// The files as the bridge script reads them: [{name, type, data: base64}].
std::string files_json(const std::vector<PageFile>& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& file : files) {
        gchar* data = g_base64_encode(file.bytes.data(), file.bytes.size());
        list.push_back({{"name", file.name}, {"type", file.type}, {"data", data}});
        g_free(data);
    }
    // Names are bytes from the file system; the page gets them with bad sequences replaced.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void call_page(WebKitWebView* view, std::string_view body, GVariantBuilder* args, GAsyncReadyCallback done,
               gpointer data) {
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(args), nullptr, nullptr, nullptr,
                                                   done, data);
}

void drag_to_page(WebKitWebView* view, const char* phase, int x, int y, const std::vector<PageFile>& files) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "phase", g_variant_new_string(phase));
    g_variant_builder_add(&args, "{sv}", "x", g_variant_new_int32(x));
    g_variant_builder_add(&args, "{sv}", "y", g_variant_new_int32(y));
    g_variant_builder_add(&args, "{sv}", "files", g_variant_new_string(files_json(files).c_str()));
    call_page(view, DRAG_CALL, &args, nullptr, nullptr);
}

bool has_target(GdkDragContext* context, const char* name) {
    const GdkAtom wanted = gdk_atom_intern_static_string(name);
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
    }
    return false;
}

bool is_picture(const PageFile& file) { return file.type.starts_with("image/"); }

// --- the clipboard at Ctrl+V ---------------------------------------------------------------

// One paste on its way: the clipboard answers later, when the view may be gone.
struct Paste {
    GWeakRef view;
    explicit Paste(WebKitWebView* v) { g_weak_ref_init(&view, v); }
    ~Paste() { g_weak_ref_clear(&view); }
    Paste(const Paste&) = delete;
    Paste& operator=(const Paste&) = delete;
};

// The page's own paste, as the key would have made it.
void native_paste(WebKitWebView* view) {
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
}

// Ends the paste: the picture goes to the page as a paste event; when there is none, or the
// page's handlers leave the event alone, the key pastes as it always does.
void finish_paste(Paste* paste, std::optional<PageFile> picture) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&paste->view));
    delete paste;
    if (view == nullptr) return;
    if (!picture) {
        native_paste(view);
        g_object_unref(view);
        return;
    }
    std::vector<PageFile> files;
    files.push_back(std::move(*picture));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "files", g_variant_new_string(files_json(files).c_str()));
    call_page(
        view, PASTE_CALL, &args,
        [](GObject* source, GAsyncResult* result, gpointer) {
            auto* v = WEBKIT_WEB_VIEW(source);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(v, result, nullptr);
            // True: no handler took the picture.
            const bool untouched = value == nullptr || jsc_value_to_boolean(value);
            if (value != nullptr) g_object_unref(value);
            if (untouched) native_paste(v);
        },
        nullptr);
    g_object_unref(view);
}

// Raw picture targets the scan reads as they are; anything else of a picture is made a PNG.
constexpr const char* RAW_PICTURES[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/tiff"};

std::optional<PageFile> picture_from(GtkSelectionData* data, const char* type) {
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    if (bytes == nullptr || length <= 0 || static_cast<std::size_t>(length) > bridge::max_body)
        return std::nullopt;
    const std::string_view subtype = std::string_view(type).substr(6);
    return PageFile{"image." + std::string(subtype == "jpeg" ? "jpg" : subtype), type,
                    std::vector<std::uint8_t>(bytes, bytes + length)};
}

void on_clipboard_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
    auto* paste = static_cast<Paste*>(data);
    for (const char* type : RAW_PICTURES) {
        const GdkAtom atom = gdk_atom_intern_static_string(type);
        for (gint i = 0; i < count; ++i) {
            if (targets[i] != atom) continue;
            gtk_clipboard_request_contents(
                clipboard, atom,
                [](GtkClipboard*, GtkSelectionData* selection, gpointer p) {
                    gchar* name = gdk_atom_name(gtk_selection_data_get_data_type(selection));
                    const std::string given = name != nullptr ? name : "";
                    g_free(name);
                    auto picture =
                        given.starts_with("image/") ? picture_from(selection, given.c_str()) : std::nullopt;
                    finish_paste(static_cast<Paste*>(p), std::move(picture));
                },
                paste);
            return;
        }
    }
    if (count > 0 && gtk_targets_include_image(targets, count, FALSE)) {
        gtk_clipboard_request_image(
            clipboard,
            [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
                std::optional<PageFile> picture;
                gchar* buffer = nullptr;
                gsize size = 0;
                if (pixbuf != nullptr &&
                    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
                    auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
                    picture =
                        PageFile{"image.png", "image/png", std::vector<std::uint8_t>(bytes, bytes + size)};
                }
                g_free(buffer);
                finish_paste(static_cast<Paste*>(p), std::move(picture));
            },
            paste);
        return;
    }
    if (count > 0 && gtk_targets_include_uri(targets, count)) {
        gtk_clipboard_request_uris(
            clipboard,
            [](GtkClipboard*, gchar** uris, gpointer p) {
                std::vector<std::string> list;
                for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
                std::optional<PageFile> picture;
                // The first picture among the copied files; reading stops there.
                for (const auto& uri : list) {
                    auto files = read_uri_files(std::span(&uri, 1), 1);
                    if (!files.empty() && is_picture(files.front())) {
                        picture = std::move(files.front());
                        break;
                    }
                }
                finish_paste(static_cast<Paste*>(p), std::move(picture));
            },
            paste);
        return;
    }
    finish_paste(paste, std::nullopt);
}

}  // namespace

std::string guess_type(const std::string& name, std::span<const std::uint8_t> bytes) {
    gboolean uncertain = FALSE;
    gchar* content = g_content_type_guess(name.c_str(), bytes.data(), bytes.size(), &uncertain);
    gchar* mime = content != nullptr ? g_content_type_get_mime_type(content) : nullptr;
    std::string type = mime != nullptr ? mime : "application/octet-stream";
    g_free(mime);
    g_free(content);
    return type;
}

std::vector<PageFile> read_uri_files(std::span<const std::string> uris, std::size_t max_files) {
    std::vector<PageFile> files;
    // All of them together no more than one request to the bridge could carry.
    std::size_t total = 0;
    for (const auto& uri : uris) {
        if (files.size() >= max_files) break;
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (path == nullptr) continue;  // not a local file
        GStatBuf info{};
        gchar* contents = nullptr;
        gsize size = 0;
        const bool fits = g_stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
                          static_cast<std::size_t>(info.st_size) <= bridge::max_body - total;
        if (fits && g_file_get_contents(path, &contents, &size, nullptr) &&
            size <= bridge::max_body - total) {
            total += size;
            gchar* base = g_path_get_basename(path);
            auto* bytes = reinterpret_cast<const std::uint8_t*>(contents);
            PageFile file{base, {}, std::vector<std::uint8_t>(bytes, bytes + size)};
            file.type = guess_type(file.name, file.bytes);
            files.push_back(std::move(file));
            g_free(base);
        }
        g_free(contents);
        g_free(path);
    }
    return files;
}

// --- PageFiles ---------------------------------------------------------------------------------

PageFiles::PageFiles(WebKitWebView* view) : view_(view) {
    // Connected before the view's own handlers run, so a file drag never reaches WebKit's.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
}

PageFiles::~PageFiles() {
    cancel_leave();
    g_signal_handlers_disconnect_by_data(view_, this);
}

gboolean PageFiles::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                              gpointer data) {
    auto* self = static_cast<PageFiles*>(data);
    if (!has_target(context, URI_LIST)) return FALSE;
    self->cancel_leave();
    self->dragging_ = context;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    drag_to_page(self->view_, "over", x, y, {});
    return TRUE;
}

void PageFiles::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<PageFiles*>(data);
    if (context != self->dragging_) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    self->leave_later();
}

gboolean PageFiles::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) {
    auto* self = static_cast<PageFiles*>(data);
    if (!has_target(context, URI_LIST)) return FALSE;
    self->cancel_leave();
    self->dragging_ = context;
    self->dropping_ = true;
    self->drop_x_ = x;
    self->drop_y_ = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
    return TRUE;
}

void PageFiles::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                        guint, guint time, gpointer data) {
    auto* self = static_cast<PageFiles*>(data);
    if (!self->dropping_ || context != self->dragging_) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    self->dropping_ = false;
    self->dragging_ = nullptr;
    std::vector<std::string> list;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
    g_strfreev(uris);
    const auto files = read_uri_files(list);
    gtk_drag_finish(context, files.empty() ? FALSE : TRUE, FALSE, time);
    drag_to_page(self->view_, "drop", self->drop_x_, self->drop_y_, files);
}

void PageFiles::leave_later() {
    if (leave_source_ != 0) return;
    leave_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<PageFiles*>(data);
            self->leave_source_ = 0;
            if (self->dropping_) return G_SOURCE_REMOVE;
            self->dragging_ = nullptr;
            drag_to_page(self->view_, "leave", 0, 0, {});
            return G_SOURCE_REMOVE;
        },
        this);
}

void PageFiles::cancel_leave() {
    if (leave_source_ != 0) g_source_remove(leave_source_);
    leave_source_ = 0;
}

gboolean PageFiles::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<PageFiles*>(data);
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_v) return FALSE;
    // Taken here and made again once the clipboard has said what it holds (see finish_paste).
    GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(self->view_), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_targets(clipboard, on_clipboard_targets, new Paste(self->view_));
    return TRUE;
}

}  // namespace zentoka::shell
