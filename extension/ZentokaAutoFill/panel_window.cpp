/*
 * Draws the AutoFill panel with GTK and turns clicks, typing and keys into view events for the
 * model. The widget tree is built once; after that each render asks describe() for the whole panel
 * and copies the result into the widgets, with list rows rebuilt only when their shape changes.
 * Events, model notices and scrolling request a render through one shared idle source, while a
 * timer renders every second. The rows on screen are measured before each description, so
 * scrolling decides which codes are asked for. Everything runs on the GTK main loop, and the
 * destructor detaches sources and handlers before the widgets go.
 */
#include "panel_window.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace zentoka::autofill_ext {

// Maps the symbol names used by the descriptions to themed icon names. An unknown symbol gets the
// search icon, and the "magnifyingglass" of the no-results page relies on that fallback.
const char* iconFor(std::string_view symbol) {
    if (symbol == "key.horizontal.fill" || symbol == "key.horizontal") return "dialog-password-symbolic";
    if (symbol == "lock.fill") return "changes-prevent-symbolic";
    if (symbol == "lock.open") return "changes-allow-symbolic";
    if (symbol == "touchid") return "auth-fingerprint-symbolic";
    if (symbol == "exclamationmark.triangle") return "dialog-warning-symbolic";
    return "edit-find-symbolic";
}

namespace {

// The class names must match the strings given to addClass(): a mismatch raises no error and
// merely leaves the widget unstyled. The avatar colours come from the current theme, so they
// follow it.
constexpr const char* kStyle = R"(
.zentoka-message { color: #e67e00; }
.zentoka-secondary { opacity: 0.65; }
.zentoka-avatar { background-color: alpha(@theme_selected_bg_color, 0.12); color: @theme_selected_bg_color;
                  border-radius: 8px; font-weight: bold; }
.zentoka-code { font-family: monospace; font-size: 15pt; }
.zentoka-seconds { font-family: monospace; font-size: 9pt; opacity: 0.65; }
.zentoka-warning { color: #e67e00; }
.zentoka-section { font-weight: bold; opacity: 0.65; }
)";

// The provider applies to the whole screen, so one installation serves every panel in the process;
// adding it per panel would pile up identical providers.
void installStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so only the one from
    // gtk_css_provider_new() is dropped here.
    g_object_unref(provider);
}

void addClass(GtkWidget* w, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(w), name);
}

void setMargins(GtkWidget* w, int horizontal, int top, int bottom) {
    gtk_widget_set_margin_start(w, horizontal);
    gtk_widget_set_margin_end(w, horizontal);
    gtk_widget_set_margin_top(w, top);
    gtk_widget_set_margin_bottom(w, bottom);
}

GtkWidget* icon(std::string_view symbol, int pixels) {
    GtkWidget* image = gtk_image_new_from_icon_name(iconFor(symbol), GTK_ICON_SIZE_BUTTON);
    // An explicit pixel size overrides the GTK_ICON_SIZE_BUTTON passed above.
    gtk_image_set_pixel_size(GTK_IMAGE(image), pixels);
    return image;
}

void setAccessibleName(GtkWidget* w, const std::string& name) {
    if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_name(a, name.c_str());
}

void setAccessibleDescription(GtkWidget* w, const std::string& text) {
    if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_description(a, text.c_str());
}

// What decides the shape of the list; codes, seconds and the warning change in place.
struct RowShape {
    std::string id, avatar, title;
    std::optional<std::string> subtitle;
    bool operator==(const RowShape&) const = default;
};
struct SectionShape {
    std::optional<std::string> header;
    std::vector<RowShape> rows;
    bool operator==(const SectionShape&) const = default;
};

// Copies the strings because the described sections last for one render only, while the result is
// kept to be compared with the next one.
std::vector<SectionShape> shapeOf(const std::vector<AccountSection>& sections) {
    std::vector<SectionShape> out;
    for (const auto& s : sections) {
        SectionShape shape{s.header, {}};
        for (const auto& r : s.rows) shape.rows.push_back({r.id, r.avatar, r.title, r.subtitle});
        out.push_back(std::move(shape));
    }
    return out;
}

}  // namespace

// The state behind the view. Its address is the user data of the signal handlers and the main-loop
// sources, so it stays in one heap allocation and must outlive them all.
struct PanelHostingView::Widgets {
    std::shared_ptr<AutoFillModel> model;
    std::function<Date()> now;
    GtkWidget* parent = nullptr;
    GtkWidget* root = nullptr;
    GtkWidget* faces = nullptr;
    // Locked face.
    GtkWidget* hostLabel = nullptr;
    GtkWidget* unlockButton = nullptr;
    GtkWidget* unlockLabel = nullptr;
    GtkWidget* unlockIcon = nullptr;
    GtkWidget* lockedMessage = nullptr;
    // List face.
    GtkWidget* search = nullptr;
    GtkWidget* listMessage = nullptr;
    GtkWidget* contents = nullptr;
    GtkWidget* noResultsTitle = nullptr;
    GtkWidget* listBox = nullptr;
    GtkWidget* scrolled = nullptr;
    // The shape the current rows were built from; it means something only while shapeValid is
    // true.
    std::vector<SectionShape> shape;
    // False until the first list is built and again whenever an empty page replaces the list,
    // which forces a rebuild when accounts return.
    bool shapeValid = false;
    struct RowWidgets {
        GtkWidget* row = nullptr;
        GtkWidget* code = nullptr;
        GtkWidget* seconds = nullptr;
        GtkWidget* warning = nullptr;
    };
    // Entry i belongs to account row i counted over all sections, with headers left out. It can be
    // shorter than the described list, because rows are made in batches.
    std::vector<RowWidgets> rowWidgets;

    guint timer = 0;
    // The source id of the pending redraw, or 0 when none is waiting.
    guint idle = 0;
    // The window carrying the key handler, or null when the panel was not built inside a window.
    GtkWidget* toplevel = nullptr;
    gulong keyHandler = 0;
    bool appeared = false;
    bool listShown = false;
    bool updatingQuery = false;
    // Lifetime token: the model's observers hold it weakly, and once it is reset they no longer
    // touch this object.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // The redraw is put off to the main loop because this runs inside a widget's own signal:
    // rendering here could rebuild the list and destroy the very button that is still reporting
    // its click.
    void send(const ViewEvent& e) {
        handle(*model, e);
        scheduleRender();
    }

    // Folds any number of requests into one render. A key press that changes the query, the
    // model's notice and a scroll change, all before the loop is idle, cost a single redraw.
    void scheduleRender() {
        if (idle != 0) return;
        idle = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* w = static_cast<Widgets*>(self);
                // Cleared before rendering, so that a scroll signal raised by render() itself can
                // schedule a further pass. Cleared afterwards, such a request would be dropped.
                w->idle = 0;
                w->render();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void build();
    void render();
    void renderLocked(const LockedFace& face);
    void renderList(const ListFace& face);
    // The list's widgets are made for the first rows and then a batch at a time as scrolling
    // comes near their end, so a long list costs no more than what has been scrolled through.
    void rebuildRows(const std::vector<AccountSection>& sections);
    void extendRows(const std::vector<AccountSection>& sections, std::size_t upTo);
    void addHeader(const std::string& text);
    void addRow(const AccountRow& row);
    [[nodiscard]] VisibleRows rowsOnScreen() const;
};

namespace {

// Before the list has been laid out, the rows that fit the panel's first screen.
constexpr std::size_t kFirstScreenRows = 16;
// Rows made at a time.
constexpr std::size_t kRowBatch = 60;

// Sets all three state widgets on each call, so nothing from the previous state remains. With code
// "123 456" and 12 seconds left, both labels show and the warning follows its own symbol; a
// pending row, with neither code nor warning, shows none of the three.
void showCode(GtkWidget* code, GtkWidget* seconds, GtkWidget* warning, const AccountRow& r) {
    gtk_label_set_text(GTK_LABEL(code), r.code.value_or("").c_str());
    // The temporary string lives until the end of the full statement, by which time the label has
    // copied the text.
    gtk_label_set_text(GTK_LABEL(seconds), r.secondsLeft ? std::to_string(*r.secondsLeft).c_str() : "");
    gtk_widget_set_visible(code, r.code.has_value());
    gtk_widget_set_visible(seconds, r.code.has_value());
    gtk_widget_set_visible(warning, r.warningSymbol.has_value());
    // The warning is only an icon, so this name is what a screen reader can announce for it. It is
    // emptied when there is no warning.
    setAccessibleName(warning, r.warningLabel.value_or(""));
}

}  // namespace

// Gives the range of account rows that overlap the viewport, in the flat numbering of rowWidgets.
// With rows 40 pixels high and no headers, a view from 100 to 300 starts at row 2, which spans 80
// to 120, and stops before row 8, which starts at 320 or below the edge: the result is {2, 6}.
VisibleRows PanelHostingView::Widgets::rowsOnScreen() const {
    // With no current list to measure, a first screenful is assumed, so the first description
    // already asks for the codes that will probably be seen.
    if (!shapeValid || rowWidgets.empty()) return {0, kFirstScreenRows};
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    const double top = gtk_adjustment_get_value(adjustment);
    const double bottom = top + gtk_adjustment_get_page_size(adjustment);
    GtkAllocation first{};
    gtk_widget_get_allocation(rowWidgets.front().row, &first);
    // A widget that has not been laid out reports a height of 1, and an unsized viewport has no
    // extent. Measuring either would give a meaningless range, so the first-screen guess is used
    // again.
    if (bottom <= top || first.height <= 1) return {0, kFirstScreenRows};
    // Rows are laid out top to bottom: find the first one reaching into the view, then count
    // those that start above its bottom edge.
    std::size_t begin = 0;
    while (begin < rowWidgets.size()) {
        GtkAllocation a{};
        gtk_widget_get_allocation(rowWidgets[begin].row, &a);
        if (a.y + a.height > top) break;
        ++begin;
    }
    std::size_t end = begin;
    while (end < rowWidgets.size()) {
        GtkAllocation a{};
        gtk_widget_get_allocation(rowWidgets[end].row, &a);
        if (a.y >= bottom) break;
        ++end;
    }
    // The count is 0 when every row made so far lies above the view.
    return {begin, end - begin};
}

// Creates both faces and all three list pages once; later renders only switch between them and
// fill them in. The parent must be set beforehand, and render() must follow to give the empty
// labels their content.
void PanelHostingView::Widgets::build() {
    installStyle();
    root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Repeats the minimumSize default of PanelDescription; render() does not read that field, so
    // the two have to be changed together.
    gtk_widget_set_size_request(root, 380, 360);

    // Header.
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    setMargins(header, 16, 12, 12);
    // Fixed texts are taken from default-constructed descriptions here and below. The header is
    // not touched by later renders, so a header that varied at run time would not show.
    const PanelHeader texts;
    GtkWidget* keyIcon = icon(texts.symbol, 16);
    gtk_box_pack_start(GTK_BOX(header), keyIcon, FALSE, FALSE, 0);
    GtkWidget* title = gtk_label_new(nullptr);
    // The title is inserted as Pango markup, so it must be escaped: a bare "&" or "<" would make
    // the markup invalid. The returned string is owned here and has to be freed.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", texts.title.c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(header), title, FALSE, FALSE, 0);
    GtkWidget* cancel = gtk_button_new_with_label(texts.cancelLabel.c_str());
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. The state comes in through the user data instead of a capture.
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<Widgets*>(self)->send(event::CancelPressed{});
                     }),
                     this);
    gtk_box_pack_end(GTK_BOX(header), cancel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), header, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    // The child names given to this stack and to the contents stack are the keys by which
    // rendering selects a page, so they must stay in step with the render functions.
    faces = gtk_stack_new();
    gtk_box_pack_start(GTK_BOX(root), faces, TRUE, TRUE, 0);

    // Locked face.
    const LockedFace locked;
    GtkWidget* lockedBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    setMargins(lockedBox, 24, 24, 24);
    gtk_widget_set_valign(lockedBox, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(lockedBox), icon(locked.symbol, 32), FALSE, FALSE, 0);
    GtkWidget* texts2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* lockedTitle = gtk_label_new(nullptr);
    markup = g_markup_printf_escaped("<span size='large' weight='semibold'>%s</span>", locked.title.c_str());
    gtk_label_set_markup(GTK_LABEL(lockedTitle), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(texts2), lockedTitle, FALSE, FALSE, 0);
    hostLabel = gtk_label_new("");
    addClass(hostLabel, "zentoka-secondary");
    gtk_box_pack_start(GTK_BOX(texts2), hostLabel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lockedBox), texts2, FALSE, FALSE, 0);
    unlockButton = gtk_button_new();
    GtkWidget* buttonBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttonBox, GTK_ALIGN_CENTER);
    unlockIcon = gtk_image_new();
    unlockLabel = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(buttonBox), unlockIcon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttonBox), unlockLabel, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(unlockButton), buttonBox);
    gtk_widget_set_size_request(unlockButton, 180, -1);
    gtk_widget_set_halign(unlockButton, GTK_ALIGN_CENTER);
    addClass(unlockButton, "suggested-action");
    g_signal_connect(unlockButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<Widgets*>(self)->send(event::UnlockPressed{});
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(lockedBox), unlockButton, FALSE, FALSE, 0);
    lockedMessage = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(lockedMessage), TRUE);
    addClass(lockedMessage, "zentoka-message");
    gtk_box_pack_start(GTK_BOX(lockedBox), lockedMessage, FALSE, FALSE, 0);
    gtk_stack_add_named(GTK_STACK(faces), lockedBox, "locked");

    // List face.
    const ListFace list;
    GtkWidget* listFace = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    search = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(search), list.searchPlaceholder.c_str());
    setMargins(search, 16, 12, 12);
    g_signal_connect(search, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer self) {
                         auto* w = static_cast<Widgets*>(self);
                         // Setting the text from renderList() emits this signal too; without the
                         // check the program's own change would go back to the model as if the
                         // user had typed it.
                         if (w->updatingQuery) return;
                         w->send(event::QueryEdited{gtk_entry_get_text(GTK_ENTRY(e))});
                     }),
                     this);
    // Return gets here only because the window's key handler lets it through when the phase is not
    // locked.
    g_signal_connect(search, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                         static_cast<Widgets*>(self)->send(event::SearchSubmitted{});
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(listFace), search, FALSE, FALSE, 0);
    listMessage = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(listMessage), TRUE);
    setMargins(listMessage, 16, 0, 8);
    addClass(listMessage, "zentoka-message");
    gtk_box_pack_start(GTK_BOX(listFace), listMessage, FALSE, FALSE, 0);
    contents = gtk_stack_new();
    gtk_box_pack_start(GTK_BOX(listFace), contents, TRUE, TRUE, 0);

    const NoAccounts none;
    GtkWidget* noneBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_valign(noneBox, GTK_ALIGN_CENTER);
    setMargins(noneBox, 24, 0, 0);
    gtk_box_pack_start(GTK_BOX(noneBox), icon(none.symbol, 40), FALSE, FALSE, 0);
    GtkWidget* noneLabel = gtk_label_new(nullptr);
    markup = g_markup_printf_escaped("<span size='large' weight='bold'>%s</span>", none.label.c_str());
    gtk_label_set_markup(GTK_LABEL(noneLabel), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(noneBox), noneLabel, FALSE, FALSE, 0);
    GtkWidget* noneText = gtk_label_new(none.description.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(noneText), TRUE);
    gtk_label_set_justify(GTK_LABEL(noneText), GTK_JUSTIFY_CENTER);
    addClass(noneText, "zentoka-secondary");
    gtk_box_pack_start(GTK_BOX(noneBox), noneText, FALSE, FALSE, 0);
    gtk_stack_add_named(GTK_STACK(contents), noneBox, "none");

    GtkWidget* noResults = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_valign(noResults, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(noResults), icon("magnifyingglass", 40), FALSE, FALSE, 0);
    noResultsTitle = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(noResults), noResultsTitle, FALSE, FALSE, 0);
    GtkWidget* noResultsText = gtk_label_new(NoResults::description().c_str());
    addClass(noResultsText, "zentoka-secondary");
    gtk_box_pack_start(GTK_BOX(noResults), noResultsText, FALSE, FALSE, 0);
    gtk_stack_add_named(GTK_STACK(contents), noResults, "noresults");

    scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // No horizontal scrolling: the list has to fit the panel's width, which is why titles and
    // subtitles are ellipsized.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    listBox = gtk_list_box_new();
    // Rows are not selectable because the button inside each one handles the activation.
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(listBox), GTK_SELECTION_NONE);
    setMargins(listBox, 12, 0, 12);
    gtk_container_add(GTK_CONTAINER(scrolled), listBox);
    gtk_stack_add_named(GTK_STACK(contents), scrolled, "list");
    // Codes are read for the rows on screen: scrolling or a new layout shows others.
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    // The first signal reports a moved position, the second changed bounds or page size, as after
    // a rebuild or a resize. Both only schedule, so a burst of them while scrolling does not
    // render once per step.
    for (const char* signal : {"value-changed", "changed"}) {
        g_signal_connect(adjustment, signal, G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                             static_cast<Widgets*>(self)->scheduleRender();
                         }),
                         this);
    }
    gtk_stack_add_named(GTK_STACK(faces), listFace, "list");

    // The first unlock starts by itself once the panel is on screen.
    g_signal_connect(root, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<Widgets*>(self);
                         // A widget is mapped again each time it is hidden and shown; the flag
                         // keeps that from starting another automatic unlock.
                         if (w->appeared) return;
                         w->appeared = true;
                         w->send(event::Appeared{});
                     }),
                     this);

    // The parent is cast to GtkBox, so the caller has to pass a box.
    gtk_box_pack_start(GTK_BOX(parent), root, TRUE, TRUE, 0);
    // This shows the optional labels as well; the constructor's render() then hides those without
    // content. If the parent is already on screen, "map" is emitted during this call, so its
    // handler has to be connected before it.
    gtk_widget_show_all(root);

    // Escape cancels from either face and Return presses the locked face's default button,
    // wherever the keyboard focus is: the window sees the keys before its widgets do.
    toplevel = gtk_widget_get_toplevel(root);
    // gtk_widget_get_toplevel() returns the topmost ancestor, which need not be a window. In that
    // case no key handler is installed, and the null pointer tells the destructor there is nothing
    // to disconnect.
    if (GTK_IS_WINDOW(toplevel)) {
        keyHandler =
            g_signal_connect(toplevel, "key-press-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                                 auto* w = static_cast<Widgets*>(self);
                                 if (key->keyval == GDK_KEY_Escape) {
                                     w->send(event::CancelPressed{});
                                     return TRUE;
                                 }
                                 // Return is taken only in the locked phase; otherwise it must
                                 // travel on to the search field or the focused row's button. The
                                 // model is asked, not the visible face, because the face may
                                 // still be waiting for its redraw.
                                 if ((key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter) &&
                                     w->model->phase() == Phase::locked) {
                                     w->send(event::ReturnPressed{});
                                     return TRUE;
                                 }
                                 return FALSE;
                             }),
                             this);
    } else {
        toplevel = nullptr;
    }
}

// Optional labels are emptied and hidden when their value is absent, so an earlier message does
// not linger and the box leaves no gap for it.
void PanelHostingView::Widgets::renderLocked(const LockedFace& face) {
    gtk_stack_set_visible_child_name(GTK_STACK(faces), "locked");
    gtk_label_set_text(GTK_LABEL(hostLabel), face.host.value_or("").c_str());
    gtk_widget_set_visible(hostLabel, face.host.has_value());
    gtk_label_set_text(GTK_LABEL(unlockLabel), face.buttonLabel.c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(unlockIcon), iconFor(face.buttonSymbol), GTK_ICON_SIZE_BUTTON);
    // An insensitive button emits no clicks, but Return still reaches the model through the
    // window's key handler.
    gtk_widget_set_sensitive(unlockButton, face.buttonEnabled);
    gtk_label_set_text(GTK_LABEL(lockedMessage), face.message.value_or("").c_str());
    gtk_widget_set_visible(lockedMessage, face.message.has_value());
}

// A header is a list row of its own that cannot be activated. It gets no entry in rowWidgets,
// which keeps the indices there equal to account positions.
void PanelHostingView::Widgets::addHeader(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    setMargins(label, 4, 8, 4);
    addClass(label, "zentoka-section");
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_container_add(GTK_CONTAINER(row), label);
    gtk_container_add(GTK_CONTAINER(listBox), row);
    gtk_widget_show_all(row);
}

// Appends one account row and its rowWidgets entry. Calls must come in the described order, since
// later updates match widgets to accounts by position alone.
void PanelHostingView::Widgets::addRow(const AccountRow& r) {
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    setAccessibleDescription(button, r.accessibilityHint);
    // The button owns a copy of the id and frees it with itself. The handler reads it from there
    // because the described row is gone once the render that made it ends.
    g_object_set_data_full(G_OBJECT(button), "zentoka-id", g_strdup(r.id.c_str()), g_free);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         const char* id =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(b), "zentoka-id"));
                         static_cast<Widgets*>(self)->send(event::RowActivated{id});
                     }),
                     this);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    setMargins(box, 0, 4, 4);
    GtkWidget* avatar = gtk_label_new(r.avatar.c_str());
    gtk_widget_set_size_request(avatar, 28, 28);
    addClass(avatar, "zentoka-avatar");
    gtk_box_pack_start(GTK_BOX(box), avatar, FALSE, FALSE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(r.title.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(texts), title, FALSE, FALSE, 0);
    if (r.subtitle) {
        GtkWidget* subtitle = gtk_label_new(r.subtitle->c_str());
        gtk_label_set_ellipsize(GTK_LABEL(subtitle), PANGO_ELLIPSIZE_END);
        gtk_widget_set_halign(subtitle, GTK_ALIGN_START);
        addClass(subtitle, "zentoka-secondary");
        gtk_box_pack_start(GTK_BOX(texts), subtitle, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), texts, TRUE, TRUE, 0);
    RowWidgets widgets;
    widgets.code = gtk_label_new("");
    addClass(widgets.code, "zentoka-code");
    widgets.seconds = gtk_label_new("");
    // A minimum width and right alignment keep the code beside it from shifting when the countdown
    // goes from 10 to 9.
    gtk_widget_set_size_request(widgets.seconds, 20, -1);
    gtk_label_set_xalign(GTK_LABEL(widgets.seconds), 1.0);
    addClass(widgets.seconds, "zentoka-seconds");
    gtk_box_pack_start(GTK_BOX(box), widgets.code, FALSE, FALSE, 8);
    gtk_box_pack_start(GTK_BOX(box), widgets.seconds, FALSE, FALSE, 0);
    widgets.warning = icon("exclamationmark.triangle", 16);
    addClass(widgets.warning, "zentoka-warning");
    // These three are exempted from the gtk_widget_show_all() at the end, which would otherwise
    // reveal the empty ones; showCode() alone decides whether they are visible.
    gtk_widget_set_no_show_all(widgets.code, TRUE);
    gtk_widget_set_no_show_all(widgets.seconds, TRUE);
    gtk_widget_set_no_show_all(widgets.warning, TRUE);
    gtk_box_pack_start(GTK_BOX(box), widgets.warning, FALSE, FALSE, 8);
    showCode(widgets.code, widgets.seconds, widgets.warning, r);
    rowWidgets.push_back(widgets);
    gtk_container_add(GTK_CONTAINER(button), box);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_container_add(GTK_CONTAINER(row), button);
    gtk_container_add(GTK_CONTAINER(listBox), row);
    // The list row is created after the entry was pushed, so its pointer is filled in here;
    // rowsOnScreen() measures this widget.
    rowWidgets.back().row = row;
    gtk_widget_show_all(row);
}

// Discards the headers and rows and starts again with the first batch. The children list is a
// separate copy, so destroying widgets while walking it is fine, and afterwards only the list
// itself is freed.
void PanelHostingView::Widgets::rebuildRows(const std::vector<AccountSection>& sections) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(listBox));
    for (GList* l = children; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    // The pointers are dangling by now, and extendRows() takes the size of this vector as the
    // number of rows already made.
    rowWidgets.clear();
    extendRows(sections, kRowBatch);
}

// Makes rows until upTo exist in total; it is not the number to add. With 60 made, upTo 120 and
// 150 described, positions 0 to 59 are skipped, 60 to 119 are added and position 120 ends the
// walk. Asking for more than are described simply stops at the end.
void PanelHostingView::Widgets::extendRows(const std::vector<AccountSection>& sections, std::size_t upTo) {
    std::size_t flat = 0;
    for (const auto& section : sections) {
        for (std::size_t j = 0; j < section.rows.size(); ++j, ++flat) {
            if (flat >= upTo) return;
            if (flat < rowWidgets.size()) continue;
            // The header comes with its section's first row, so a section that begins on a batch
            // boundary gets it exactly once, and a section without rows gets none.
            if (j == 0 && section.header) addHeader(*section.header);
            addRow(section.rows[j]);
        }
    }
}

void PanelHostingView::Widgets::renderList(const ListFace& face) {
    gtk_stack_set_visible_child_name(GTK_STACK(faces), "list");
    // The model's query is the one that counts: the field is written only when it differs, as when
    // the model has changed the query itself.
    if (face.query != gtk_entry_get_text(GTK_ENTRY(search))) {
        updatingQuery = true;
        gtk_entry_set_text(GTK_ENTRY(search), face.query.c_str());
        updatingQuery = false;
    }
    // The flag is not reset, so a later return from the locked face does not grab the focus again.
    if (!listShown) {
        // The search field takes the keyboard when the list first appears.
        listShown = true;
        gtk_widget_grab_focus(search);
    }
    gtk_label_set_text(GTK_LABEL(listMessage), face.message.value_or("").c_str());
    gtk_widget_set_visible(listMessage, face.message.has_value());

    if (std::holds_alternative<NoAccounts>(face.content)) {
        gtk_stack_set_visible_child_name(GTK_STACK(contents), "none");
        // The old rows stay in the hidden list, but marking the shape invalid keeps rowsOnScreen()
        // from measuring them and makes the next list start afresh.
        shapeValid = false;
        return;
    }
    if (const auto* none = std::get_if<NoResults>(&face.content)) {
        gtk_label_set_text(GTK_LABEL(noResultsTitle), none->title().c_str());
        gtk_stack_set_visible_child_name(GTK_STACK(contents), "noresults");
        shapeValid = false;
        return;
    }
    const auto& sections = std::get<std::vector<AccountSection>>(face.content);
    auto newShape = shapeOf(sections);
    // A new search result or a changed title leads to a rebuild, whereas a new code or a countdown
    // step compares equal and takes the other branch. That keeps the scroll position and the
    // keyboard focus through the redraw of every second.
    if (!shapeValid || newShape != shape) {
        rebuildRows(sections);
        shape = std::move(newShape);
        shapeValid = true;
    } else {
        std::size_t i = 0;
        for (const auto& s : sections) {
            for (const auto& r : s.rows) {
                // Only rows that have widgets can be updated. The break leaves just the inner
                // loop, but i stays at the limit, so each later section stops at its first row
                // too.
                if (i == rowWidgets.size()) break;
                const auto& widgets = rowWidgets[i++];
                showCode(widgets.code, widgets.seconds, widgets.warning, r);
            }
        }
        const VisibleRows onScreen = rowsOnScreen();
        // Extends once fewer than about half a batch of rows remains below the view. With 60 made
        // and rows 20 to 29 on screen, 20 + 10 + 30 reaches 60 and the list grows to as many as
        // 120; one row higher the sum is 59 and nothing happens. When all rows are already made,
        // the call adds none.
        if (onScreen.first + onScreen.count + kRowBatch / 2 >= rowWidgets.size()) {
            extendRows(sections, rowWidgets.size() + kRowBatch);
        }
    }
    gtk_stack_set_visible_child_name(GTK_STACK(contents), "list");
}

void PanelHostingView::Widgets::render() {
    // The range is measured on the rows as the previous render left them. If this render changes
    // the list, a later one measures the new layout and asks for the codes now in view, at the
    // latest on the next timer tick.
    const PanelDescription panel = describe(*model, now(), rowsOnScreen());
    if (const auto* locked = std::get_if<LockedFace>(&panel.face)) {
        renderLocked(*locked);
    } else {
        renderList(std::get<ListFace>(panel.face));
    }
}

PanelHostingView::PanelHostingView(GtkWidget* parent, std::shared_ptr<AutoFillModel> model,
                                   std::function<Date()> now)
    : w_(std::make_unique<Widgets>()) {
    // These three must be set before build() and render(), which use the parent, the model and the
    // clock.
    w_->model = std::move(model);
    w_->now = std::move(now);
    w_->parent = parent;
    w_->build();
    w_->render();
    std::weak_ptr<int> alive = w_->alive;
    Widgets* widgets = w_.get();
    // The observers are not unregistered from the model, which is shared and can outlive this
    // view. The raw pointer is therefore used only after the weak token shows that the view still
    // exists.
    w_->model->observe([alive, widgets] {
        if (alive.lock()) widgets->scheduleRender();
    });
    // Both kinds of notice lead to the same scheduled redraw, so arriving together they cost one
    // render.
    w_->model->observeCodes([alive, widgets] {
        if (alive.lock()) widgets->scheduleRender();
    });
    // The list redraws every second: codes change with their step and the countdown ticks.
    w_->timer = g_timeout_add(
        1000,
        [](gpointer self) -> gboolean {
            // Renders directly, without the idle source, on either face. The source keeps
            // repeating until the destructor removes it.
            static_cast<Widgets*>(self)->render();
            return G_SOURCE_CONTINUE;
        },
        w_.get());
}

PanelHostingView::~PanelHostingView() {
    // Both sources carry a raw pointer to the state, so they are removed before it is freed. The
    // token is reset next, so a notice from the model can no longer schedule a new one.
    if (w_->timer != 0) g_source_remove(w_->timer);
    if (w_->idle != 0) g_source_remove(w_->idle);
    w_->alive.reset();
    // The window is not owned by this view and normally goes on living, so its handler must be
    // removed by hand. The window therefore has to exist still when this runs.
    if (w_->toplevel != nullptr && w_->keyHandler != 0)
        g_signal_handler_disconnect(w_->toplevel, w_->keyHandler);
    // Tearing the list down may move its scroll position: nothing may schedule a redraw then.
    g_signal_handlers_disconnect_by_data(
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w_->scrolled)), w_.get());
    // Takes the panel out of its parent together with its child widgets. The state is freed only
    // after this body ends, so handlers that run during the teardown still find it.
    gtk_widget_destroy(w_->root);
}

}  // namespace zentoka::autofill_ext
