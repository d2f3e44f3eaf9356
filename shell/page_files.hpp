#pragma once
// Files from outside for a window's page: files dragged onto the window and a picture on the
// clipboard at Ctrl+V. WebKitGTK hands the page's drop and paste events no files from outside
// (their lists stay empty), so the shell takes the drop and the clipboard itself, reads the
// files, and hands them to the page as its own drag, drop and paste events carrying real File
// objects (bridge.js builds them).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentoka::shell {

// One file as the page receives it.
struct PageFile {
    std::string name;  // the file's base name
    std::string type;  // its MIME type, e.g. "image/png"; "application/octet-stream" when unknown
    std::vector<std::uint8_t> bytes;
};

// Reads the local files of a URI list (text/uri-list), in order; directories, files that
// cannot be read and files that would take the total over the bridge's body limit are left out,
// and at most `max_files` are read.
[[nodiscard]] std::vector<PageFile> read_uri_files(std::span<const std::string> uris,
                                                   std::size_t max_files = 16);
// The MIME type of a file from its name and its first bytes.
[[nodiscard]] std::string guess_type(const std::string& name, std::span<const std::uint8_t> bytes);

// Takes file drags and picture pastes for one web view (main thread only; made after the view,
// destroyed before it). Drags that carry no files (text, links from a page) stay WebKit's.
class PageFiles {
public:
    explicit PageFiles(WebKitWebView* view);
    ~PageFiles();
    PageFiles(const PageFiles&) = delete;
    PageFiles& operator=(const PageFiles&) = delete;

private:
    static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                              gpointer self);
    static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
    static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer self);
    static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                        guint info, guint time, gpointer self);
    static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self);

    void leave_later();
    void cancel_leave();

    WebKitWebView* view_;
    // The file drag over the view now (the toolkit's, not held).
    GdkDragContext* dragging_ = nullptr;
    bool dropping_ = false;
    int drop_x_ = 0;
    int drop_y_ = 0;
    // The toolkit announces "left" right before a drop; the page hears it only when no drop
    // follows in the same turn of the main loop.
    guint leave_source_ = 0;
};

}  // namespace zentoka::shell
