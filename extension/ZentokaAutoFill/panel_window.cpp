/*
 * Draws the AutoFill panel with GTK 3 and feeds its clicks, keys and typing to the model. Widgets
 * builds the widget tree once; afterwards render compares the model with what is displayed and
 * changes only the differences. Input goes through send, which hands an event to the model and
 * queues a redraw; model notifications queue one too, and a timer redraws every second. The list
 * is a small pool of slots that bindSlots points at the items under the scroll position. Callbacks
 * carry raw pointers to Widgets or Slot, so the destructor has to detach them before that memory
 * goes.
 */
#include "panel_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zentoka::autofill_ext {

// Maps a symbol name from the panel description to a themed icon name. A name not listed here
// falls through to the search icon, which is how "magnifyingglass" gets its picture. The results
// are string literals, so they can be kept without copying.
const char* iconFor(std::string_view symbol) {
    if (symbol == "key.horizontal.fill" || symbol == "key.horizontal") return "dialog-password-symbolic";
    if (symbol == "lock.fill") return "changes-prevent-symbolic";
    if (symbol == "lock.open") return "changes-allow-symbolic";
    if (symbol == "touchid") return "auth-fingerprint-symbolic";
    if (symbol == "exclamationmark.triangle") return "dialog-warning-symbolic";
    return "edit-find-symbolic";
}

namespace {

// Undoes the sRGB transfer curve for one channel in 0 to 1. Luminance has to be summed from linear
// light, so the stored value can't be weighted directly.
double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(const Rgb& c) {
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}
// Linear blend on the stored channel values: t = 0 gives a, t = 1 gives b.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

// The WCAG contrast ratio, independent of argument order. It runs from 1 for equal luminance to 21
// for black on white: (1 + 0.05) / (0 + 0.05).
double contrast(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The 0.12 has to match the alpha of the avatar's background in kStyle. If they differ, the
// letter's contrast is worked out against a colour that isn't on screen.
Rgb avatarBackground(const Rgb& tint, const Rgb& background) { return mix(background, tint, 0.12); }

// Returns the tint itself when it stands out from the avatar's background at least as well as the
// light theme's pair does, a ratio of about 3. Otherwise the tint is blended towards white or
// black just far enough to reach that ratio.
Rgb avatarLetterColour(const Rgb& tint, const Rgb& background) {
    // The light theme's pair: Adwaita's blue on its window background.
    const Rgb lightTint{0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0};
    const Rgb lightBackground{0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0};
    const double wanted = contrast(lightTint, avatarBackground(lightTint, lightBackground));
    const Rgb behind = avatarBackground(tint, background);
    // Most of the work is skipped here when the theme's own tint is already readable enough.
    if (contrast(tint, behind) >= wanted) return tint;
    // Towards white on a dark background, towards black on a light one, as little as it takes.
    const Rgb far = luminance(behind) < 0.18 ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
    // Bisection for the smallest blend that reaches the wanted contrast. The tint itself fell
    // short and the blend moves steadily towards one extreme, so once a blend passes, every
    // stronger one passes as well. Twenty halvings narrow t to about one millionth.
    double low = 0, high = 1;
    for (int i = 0; i < 20; ++i) {
        const double t = (low + high) / 2;
        (contrast(mix(tint, far, t), behind) >= wanted ? high : low) = t;
    }
    // high is the last blend that passed, or 1, plain white or black, when none of the tried
    // blends did. low would be a blend that fell short.
    return mix(tint, far, high);
}

namespace {

// The colours named with @ are looked up in the current theme. The avatar's letter colour given
// here is a fallback, which installStyle overrides once it has computed a better one.
constexpr const char* kStyle = R"(
.zentoka-message { color: #e67e00; }
.zentoka-secondary { opacity: 0.65; }
.zentoka-avatar { background-color: alpha(@theme_selected_bg_color, 0.12); color: @theme_selected_bg_color;
                  border-radius: 8px; font-weight: bold; }
.zentoka-list, .zentoka-list viewport { background-color: @theme_bg_color; }
.zentoka-code { font-family: monospace; font-size: 15pt; }
.zentoka-seconds { font-family: monospace; font-size: 9pt; opacity: 0.65; }
.zentoka-warning { color: #e67e00; }
.zentoka-section { font-weight: bold; opacity: 0.65; }
)";

// Adds the styles to the whole screen once per process, so further panels reuse them. The widget
// passed in serves only to look up the theme's colours.
void installStyle(GtkWidget* any) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the local one can be dropped.
    g_object_unref(provider);

    // The avatar's letter in the tint colour reads as well on every theme as on the light one:
    // on a dark theme the tint is lightened until it has the light theme's contrast.
    GdkRGBA tint{}, background{};
    GtkStyleContext* context = gtk_widget_get_style_context(any);
    // If the theme doesn't define both colours there is nothing to compute from, and the letter
    // keeps the colour given in kStyle.
    if (!gtk_style_context_lookup_color(context, "theme_selected_bg_color", &tint) ||
        !gtk_style_context_lookup_color(context, "theme_bg_color", &background)) {
        return;
    }
    const Rgb letter = avatarLetterColour({tint.red, tint.green, tint.blue},
                                          {background.red, background.green, background.blue});
    // Channels are written as whole numbers from 0 to 255, so a locale with a decimal comma can't
    // produce invalid CSS.
    gchar* css = g_strdup_printf(
        ".zentoka-avatar { color: rgb(%d, %d, %d); }", static_cast<int>(std::lround(letter.r * 255)),
        static_cast<int>(std::lround(letter.g * 255)), static_cast<int>(std::lround(letter.b * 255)));
    GtkCssProvider* avatar = gtk_css_provider_new();
    gtk_css_provider_load_from_data(avatar, css, -1, nullptr);
    g_free(css);
    // One step above the first provider's priority: both rules use the same selector, and the
    // higher priority makes this letter colour win.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(avatar),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_unref(avatar);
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
    // The pixel size set next takes precedence over the icon size given here.
    GtkWidget* image = gtk_image_new_from_icon_name(iconFor(symbol), GTK_ICON_SIZE_BUTTON);
    gtk_image_set_pixel_size(GTK_IMAGE(image), pixels);
    return image;
}

void setAccessibleName(GtkWidget* w, const std::string& name) {
    // GTK may have no accessible object for a widget, in which case there is nothing to name.
    if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_name(a, name.c_str());
}

void setAccessibleDescription(GtkWidget* w, const std::string& text) {
    if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_description(a, text.c_str());
}

}  // namespace

// The list draws only the rows on screen: a few slots, each a header or a row, show the items
// under a scroll position of its own, so a list of any length costs what one screen costs.
struct PanelHostingView::Widgets {
    std::shared_ptr<AutoFillModel> model;
    std::function<Date()> now;
    GtkWidget* parent = nullptr;
    GtkWidget* root = nullptr;
    // Stack with the pages "locked" and "list"; the phase decides which is visible.
    GtkWidget* faces = nullptr;
    // Locked face.
    GtkWidget* hostLabel = nullptr;
    GtkWidget* unlockButton = nullptr;
    GtkWidget* unlockLabel = nullptr;
    GtkWidget* unlockIcon = nullptr;
    // Compared on each render so that the icon is replaced only when the symbol changes.
    std::string unlockSymbol;  // the symbol unlockIcon shows
    GtkWidget* lockedMessage = nullptr;
    // List face.
    GtkWidget* search = nullptr;
    GtkWidget* listMessage = nullptr;
    // Stack inside the list face with the pages "none", "noresults" and "list".
    GtkWidget* contents = nullptr;
    GtkWidget* noResultsTitle = nullptr;
    GtkWidget* clip = nullptr;     // shows the slots, offset by the scroll position within an item
    GtkWidget* catcher = nullptr;  // takes the wheel, and the keys while no slot has the focus
    GtkWidget* slotBox = nullptr;
    // Holds a reference of its own, taken in buildList and released in the destructor, because the
    // position is still touched while the widgets are being taken down.
    GtkAdjustment* scroll = nullptr;  // in pixels over the whole list
    GtkWidget* scrollbar = nullptr;
    // Height from the last layout; 0 until there has been one, and bindSlots then assumes the
    // first screen of slots.
    int clipHeight = 0;

    // One reusable place in the list. It contains both a header label and a row button, and
    // bindSlots shows whichever the current item needs. While scrolling, the slots stay where they
    // are in the box and their contents change.
    struct Slot {
        GtkWidget* box = nullptr;
        GtkWidget* header = nullptr;
        GtkWidget* button = nullptr;
        GtkWidget* avatar = nullptr;
        GtkWidget* title = nullptr;
        GtkWidget* subtitle = nullptr;
        GtkWidget* code = nullptr;
        GtkWidget* seconds = nullptr;
        GtkWidget* warning = nullptr;
        std::optional<std::size_t> item;  // the list item shown
        std::size_t entry = 0;            // with a row: its index into the model's entries
        // Reset to an empty row when the slot shows a header or nothing. The empty id then stops
        // clicks and makes the next bindRow set every widget again.
        AccountRow shown;                 // what the row's widgets show now
        Widgets* owner = nullptr;
    };
    // Held by pointer because signal handlers keep the address of their Slot, which has to survive
    // the vector growing.
    std::vector<std::unique_ptr<Slot>> slots;
    std::optional<std::string> listedQuery;  // the query the scroll position belongs to
    std::optional<std::size_t> focusItem;    // the row the keyboard is on
    // Taken from the last bindSlots; listKey leaves the arrow keys alone while it is 0.
    std::size_t itemCount = 0;

    // Ids of the GLib sources that call back into this object; 0 means none is pending. The
    // destructor removes those still set.
    guint timer = 0;
    guint idle = 0;
    guint slotsIdle = 0;
    GtkWidget* toplevel = nullptr;
    gulong keyHandler = 0;
    bool appeared = false;
    // Set at the first list render and not cleared afterwards, so later redraws don't pull the
    // keyboard back to the search field.
    bool listShown = false;
    // True while renderList writes the model's query into the field, so that the resulting
    // "changed" signal isn't sent back as the user's typing.
    bool updatingQuery = false;
    // The model's observers hold this weakly. Its expiry tells them that the panel is gone, since
    // the model is shared and can outlive it.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // The redraw is queued even if the event changed nothing, so an event that gets ignored also
    // leaves the widgets matching the model.
    void send(const ViewEvent& e) {
        handle(*model, e);
        scheduleRender();
    }

    // Any number of calls before the main loop is next idle lead to a single render.
    void scheduleRender() {
        if (idle != 0) return;
        idle = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* w = static_cast<Widgets*>(self);
                // Cleared before rendering, so a change that render itself sets off can queue
                // another pass instead of being lost.
                w->idle = 0;
                w->render();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void build();
    void buildList();
    void render();
    void renderLocked(const LockedFace& face);
    void renderList();
    void addSlot();
    void bindSlots(const ListOutline& list);
    void bindRow(Slot& slot, std::size_t entry);
    // Moves the keyboard to a row item, scrolling it into view.
    void focusRow(std::size_t item);
    [[nodiscard]] std::optional<std::size_t> nextRow(const ListOutline& list, std::optional<std::size_t> from,
                                                     int direction) const;
    gboolean listKey(const GdkEventKey* key);
    void wheel(const GdkEventScroll* event);
};

namespace {

// Every item, header or row, has this height, so the scroll position names the items at once.
constexpr int kItemHeight = 46;
// Slots before the list has been laid out: the panel's first screen.
constexpr std::size_t kFirstSlots = 12;

// A label changed only when its text does: every change lays the panel out again.
void setText(GtkWidget* label, const std::string& text) {
    if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

}  // namespace

void PanelHostingView::Widgets::build() {
    root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    installStyle(root);
    gtk_widget_set_size_request(root, 380, 360);

    // Header.
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    setMargins(header, 16, 12, 12);
    // A default-constructed description supplies the fixed texts; LockedFace, ListFace and
    // NoAccounts are used the same way below.
    const PanelHeader texts;
    GtkWidget* keyIcon = icon(texts.symbol, 16);
    gtk_box_pack_start(GTK_BOX(header), keyIcon, FALSE, FALSE, 0);
    GtkWidget* title = gtk_label_new(nullptr);
    // The escaping variant keeps characters such as & or < in a text from being read as markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", texts.title.c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(header), title, FALSE, FALSE, 0);
    GtkWidget* cancel = gtk_button_new_with_label(texts.cancelLabel.c_str());
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs for its
    // cast.
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<Widgets*>(self)->send(event::CancelPressed{});
                     }),
                     this);
    gtk_box_pack_end(GTK_BOX(header), cancel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), header, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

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
                         if (w->updatingQuery) return;
                         w->send(event::QueryEdited{gtk_entry_get_text(GTK_ENTRY(e))});
                     }),
                     this);
    g_signal_connect(search, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                         static_cast<Widgets*>(self)->send(event::SearchSubmitted{});
                     }),
                     this);
    // Down from the search field moves to the list's first row.
    g_signal_connect(search, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* k, gpointer self) {
                         auto* w = static_cast<Widgets*>(self);
                         // Other keys go on to the entry, so typing and cursor movement work as
                         // usual.
                         if (k->keyval != GDK_KEY_Down && k->keyval != GDK_KEY_KP_Down) return FALSE;
                         // With no current row, nextRow starts at the top of the list, wherever
                         // the keyboard was before.
                         w->focusItem.reset();
                         return w->listKey(k);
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

    buildList();
    gtk_stack_add_named(GTK_STACK(faces), listFace, "list");

    // The first unlock starts by itself once the panel is on screen.
    g_signal_connect(root, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<Widgets*>(self);
                         // A widget can be mapped more than once, for instance after being hidden
                         // and shown again; only the first time counts as the panel appearing.
                         if (w->appeared) return;
                         w->appeared = true;
                         w->send(event::Appeared{});
                     }),
                     this);

    // Done after the signals are connected, because showing the tree inside a visible parent can
    // map it at once and the first "map" must not be missed.
    gtk_box_pack_start(GTK_BOX(parent), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);

    // Escape cancels from either face and Return presses the locked face's default button,
    // wherever the keyboard focus is: the window sees the keys before its widgets do.
    toplevel = gtk_widget_get_toplevel(root);
    // gtk_widget_get_toplevel returns the topmost ancestor even when that isn't a window, so the
    // type is checked. Without a window there is no key handler, and bindSlots treats the focus as
    // unknown.
    if (GTK_IS_WINDOW(toplevel)) {
        keyHandler =
            g_signal_connect(toplevel, "key-press-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                                 auto* w = static_cast<Widgets*>(self);
                                 if (key->keyval == GDK_KEY_Escape) {
                                     w->send(event::CancelPressed{});
                                     // TRUE ends the handling of the key, so the search entry's
                                     // own Escape behaviour doesn't run as well.
                                     return TRUE;
                                 }
                                 // Taken only while locked. On the list, Return has to reach the
                                 // focused widget, where it submits the search or activates a row.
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

void PanelHostingView::Widgets::buildList() {
    GtkWidget* area = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    setMargins(area, 12, 0, 12);
    // A new adjustment is floating; sinking it makes this object an owner alongside the scrollbar.
    // The range stays empty until bindSlots knows the list.
    scroll = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(0, 0, 0, kItemHeight, kItemHeight, 0)));
    // The slots never ask for their height: the clip is as tall as the panel gives it.
    clip = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    // Scrolling is done by wheel on the adjustment above; the scrolled window's own adjustment
    // only shifts the slots by less than one item.
    gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(clip), FALSE);
    addClass(clip, "zentoka-list");
    // A plain box has no window of its own to receive events, so the event box collects them for
    // the whole list area.
    catcher = gtk_event_box_new();
    gtk_widget_set_can_focus(catcher, TRUE);
    gtk_widget_add_events(catcher, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK);
    addClass(catcher, "zentoka-list");
    slotBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Keeps the slots at their own height instead of letting them stretch over a taller clip,
    // which would break the fixed item height.
    gtk_widget_set_valign(slotBox, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(catcher), slotBox);
    gtk_container_add(GTK_CONTAINER(clip), catcher);
    gtk_box_pack_start(GTK_BOX(area), clip, TRUE, TRUE, 0);
    // Shares the adjustment with wheel and focusRow, so dragging it arrives through the same
    // "value-changed" signal.
    scrollbar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, scroll);
    // bindSlots decides whether it is visible; without this the show_all in build would reveal it
    // for lists that fit.
    gtk_widget_set_no_show_all(scrollbar, TRUE);
    gtk_box_pack_start(GTK_BOX(area), scrollbar, FALSE, FALSE, 0);
    gtk_stack_add_named(GTK_STACK(contents), area, "list");
    for (std::size_t i = 0; i < kFirstSlots; ++i) addSlot();

    g_signal_connect(scroll, "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                         static_cast<Widgets*>(self)->scheduleRender();
                     }),
                     this);
    g_signal_connect(catcher, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer self) {
                         static_cast<Widgets*>(self)->wheel(e);
                         // TRUE keeps the event from the enclosing scrolled window, which would
                         // otherwise move its own adjustment as well.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(catcher, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* k, gpointer self) {
                         return static_cast<Widgets*>(self)->listKey(k);
                     }),
                     this);
    // A taller panel needs more slots; they are made after the layout, not during it.
    g_signal_connect(clip, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                         auto* w = static_cast<Widgets*>(self);
                         // Most allocations keep the height, and leaving early avoids a render
                         // after each of them.
                         if (a->height == w->clipHeight) return;
                         w->clipHeight = a->height;
                         if (w->slotsIdle == 0) {
                             w->slotsIdle = g_idle_add(
                                 [](gpointer p) -> gboolean {
                                     auto* widgets = static_cast<Widgets*>(p);
                                     widgets->slotsIdle = 0;
                                     // Two more than the whole items that fit, because the first
                                     // and last can both be cut off. In 300 pixels 6 fit, but with
                                     // 45 pixels of the first scrolled away, 8 are partly visible.
                                     // Slots are added and not taken away, so the first 12 suffice
                                     // up to 505 pixels.
                                     const auto wanted =
                                         static_cast<std::size_t>(widgets->clipHeight / kItemHeight + 2);
                                     while (widgets->slots.size() < wanted) widgets->addSlot();
                                     widgets->render();
                                     return G_SOURCE_REMOVE;
                                 },
                                 w);
                         }
                     }),
                     this);
}

// Creates a hidden slot at the end of the pool. It stays hidden until bindSlots gives it an item.
void PanelHostingView::Widgets::addSlot() {
    auto slot = std::make_unique<Slot>();
    slot->owner = this;
    slot->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // This is a minimum, so the contents have to fit in kItemHeight; a taller slot would put the
    // rows out of step with the scroll position.
    gtk_widget_set_size_request(slot->box, -1, kItemHeight);

    slot->header = gtk_label_new("");
    gtk_widget_set_halign(slot->header, GTK_ALIGN_START);
    gtk_widget_set_valign(slot->header, GTK_ALIGN_END);
    gtk_widget_set_vexpand(slot->header, TRUE);
    setMargins(slot->header, 4, 8, 6);
    addClass(slot->header, "zentoka-section");
    gtk_label_set_ellipsize(GTK_LABEL(slot->header), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(slot->box), slot->header, TRUE, TRUE, 0);

    slot->button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(slot->button), GTK_RELIEF_NONE);
    gtk_widget_set_vexpand(slot->button, TRUE);
    setAccessibleDescription(slot->button, AccountRow{}.accessibilityHint);
    // Click, Return, Space and keypad Enter all activate the button.
    g_signal_connect(slot->button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                         auto* s = static_cast<Slot*>(p);
                         // A slot without an item or showing a header has an empty id, so there is
                         // no account to fill.
                         if (!s->item || s->shown.id.empty()) return;
                         // Sends the account's id rather than its index; handle looks the id up
                         // among the entries and ignores one it doesn't find.
                         s->owner->send(event::RowActivated{s->shown.id});
                     }),
                     slot.get());
    g_signal_connect(slot->button, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                         auto* s = static_cast<Slot*>(p);
                         // Covers focus gained by a click or Tab, so the arrow keys continue from
                         // that row.
                         if (s->item) s->owner->focusItem = s->item;
                         return FALSE;
                     }),
                     slot.get());
    g_signal_connect(slot->button, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* k, gpointer p) {
                         // listKey returns FALSE for other keys, which leaves Return and Space to
                         // the button.
                         return static_cast<Slot*>(p)->owner->listKey(k);
                     }),
                     slot.get());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    setMargins(box, 0, 4, 4);
    slot->avatar = gtk_label_new("");
    gtk_widget_set_size_request(slot->avatar, 28, 28);
    gtk_widget_set_valign(slot->avatar, GTK_ALIGN_CENTER);
    addClass(slot->avatar, "zentoka-avatar");
    gtk_box_pack_start(GTK_BOX(box), slot->avatar, FALSE, FALSE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    slot->title = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(slot->title), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(slot->title, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(texts), slot->title, FALSE, FALSE, 0);
    slot->subtitle = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(slot->subtitle), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(slot->subtitle, GTK_ALIGN_START);
    addClass(slot->subtitle, "zentoka-secondary");
    gtk_widget_set_no_show_all(slot->subtitle, TRUE);
    gtk_box_pack_start(GTK_BOX(texts), slot->subtitle, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), texts, TRUE, TRUE, 0);
    slot->code = gtk_label_new("");
    addClass(slot->code, "zentoka-code");
    slot->seconds = gtk_label_new("");
    // A fixed width with the text aligned right keeps the codes in place when the countdown goes
    // from 10 to 9.
    gtk_widget_set_size_request(slot->seconds, 20, -1);
    gtk_label_set_xalign(GTK_LABEL(slot->seconds), 1.0);
    addClass(slot->seconds, "zentoka-seconds");
    slot->warning = icon("exclamationmark.triangle", 16);
    addClass(slot->warning, "zentoka-warning");
    // Only bindRow reveals these, so the show_all below can't flash an empty code or a warning.
    for (GtkWidget* w : {slot->code, slot->seconds, slot->warning}) gtk_widget_set_no_show_all(w, TRUE);
    gtk_box_pack_start(GTK_BOX(box), slot->code, FALSE, FALSE, 8);
    gtk_box_pack_start(GTK_BOX(box), slot->seconds, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), slot->warning, FALSE, FALSE, 8);
    gtk_container_add(GTK_CONTAINER(slot->button), box);
    gtk_box_pack_start(GTK_BOX(slot->box), slot->button, TRUE, TRUE, 0);

    gtk_box_pack_start(GTK_BOX(slotBox), slot->box, FALSE, FALSE, 0);
    // Shows the children first and then hides just the box, so that showing the box later is
    // enough to bring the slot back.
    gtk_widget_show_all(slot->box);
    gtk_widget_hide(slot->box);
    slots.push_back(std::move(slot));
}

void PanelHostingView::Widgets::renderLocked(const LockedFace& face) {
    gtk_stack_set_visible_child_name(GTK_STACK(faces), "locked");
    setText(hostLabel, face.host.value_or(""));
    gtk_widget_set_visible(hostLabel, face.host.has_value());
    setText(unlockLabel, face.buttonLabel);
    // Setting the icon again at every tick would be needless work, so the last symbol is
    // remembered.
    if (face.buttonSymbol != unlockSymbol) {
        unlockSymbol = face.buttonSymbol;
        gtk_image_set_from_icon_name(GTK_IMAGE(unlockIcon), iconFor(face.buttonSymbol), GTK_ICON_SIZE_BUTTON);
    }
    gtk_widget_set_sensitive(unlockButton, face.buttonEnabled);
    setText(lockedMessage, face.message.value_or(""));
    gtk_widget_set_visible(lockedMessage, face.message.has_value());
}

// Brings a slot's widgets in line with one entry, using slot.shown as the record of what they
// display. Passing true as the last argument lets the model be asked for the code, which is wanted
// here because only slots near the visible area are bound.
void PanelHostingView::Widgets::bindRow(Slot& slot, std::size_t entry) {
    const AccountRow r = describeRow(*model, model->entries()[entry], now(), true);
    // A different account or entry sets every widget without relying on the old record, which also
    // covers a slot that last showed a header.
    const bool fresh = slot.shown.id != r.id || slot.entry != entry;
    slot.entry = entry;
    // Only what differs is handed to GTK: at rest, a second changes the countdowns alone.
    if (fresh || r.avatar != slot.shown.avatar) setText(slot.avatar, r.avatar);
    if (fresh || r.title != slot.shown.title) setText(slot.title, r.title);
    if (fresh || r.subtitle != slot.shown.subtitle) {
        setText(slot.subtitle, r.subtitle.value_or(""));
        gtk_widget_set_visible(slot.subtitle, r.subtitle.has_value());
    }
    if (fresh || r.code != slot.shown.code) {
        setText(slot.code, r.code.value_or(""));
        gtk_widget_set_visible(slot.code, r.code.has_value());
    }
    if (fresh || r.secondsLeft != slot.shown.secondsLeft) {
        setText(slot.seconds, r.secondsLeft ? std::to_string(*r.secondsLeft) : "");
        // describeRow sets the code and its seconds together, so a change in secondsLeft also
        // covers the countdown appearing or disappearing.
        gtk_widget_set_visible(slot.seconds, r.code.has_value());
    }
    if (fresh || r.warningSymbol != slot.shown.warningSymbol) {
        gtk_widget_set_visible(slot.warning, r.warningSymbol.has_value());
        setAccessibleName(slot.warning, r.warningLabel.value_or(""));
    }
    // Stored last, since the comparisons above need the previous values.
    slot.shown = r;
}

// Assigns consecutive items to the slots, starting with the one at the scroll position. With 20
// items, a 300 pixel clip and the position at the end, the value is 920 - 300 = 620, the first
// item is 13 and the slots are shifted up by 620 - 598 = 22 pixels.
void PanelHostingView::Widgets::bindSlots(const ListOutline& list) {
    itemCount = list.itemCount();
    const double page = clipHeight > 0 ? clipHeight : static_cast<double>(kFirstSlots * kItemHeight);
    const double upper = static_cast<double>(itemCount) * kItemHeight;
    // Pulls the position back when the list has become shorter. For a list smaller than the page
    // the limit would be negative, hence the inner maximum with 0.
    const double value = std::clamp(gtk_adjustment_get_value(scroll), 0.0, std::max(0.0, upper - page));
    // Configured only on a real difference, so an unchanged list emits no signals and the redraws
    // come to rest.
    if (upper != gtk_adjustment_get_upper(scroll) || page != gtk_adjustment_get_page_size(scroll) ||
        value != gtk_adjustment_get_value(scroll)) {
        // A page step keeps one item in view from the page before, and is at least 1 pixel on a
        // very low panel.
        gtk_adjustment_configure(scroll, value, 0, upper, kItemHeight, std::max(1.0, page - kItemHeight),
                                 page);
    }
    // A list that fits has nothing to scroll.
    gtk_widget_set_visible(scrollbar, upper > page);
    const auto first = static_cast<std::size_t>(value / kItemHeight);
    // The part of the first item scrolled out of sight.
    GtkAdjustment* inner = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(clip));
    gtk_adjustment_set_value(inner, value - static_cast<double>(first) * kItemHeight);

    // Read before the loop, because GTK takes the focus away from a widget that gets hidden.
    GtkWidget* focused = toplevel != nullptr ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    bool focusOnSlot = false;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        Slot& slot = *slots[k];
        if (slot.button == focused) focusOnSlot = true;
        const std::size_t index = first + k;
        // Slots beyond the end of the list are emptied, so nothing of an earlier account remains
        // in their record.
        if (index >= itemCount) {
            slot.item.reset();
            slot.shown = {};
            gtk_widget_hide(slot.box);
            continue;
        }
        slot.item = index;
        const ListOutline::Item item = list.item(index);
        gtk_widget_set_visible(slot.header, item.header != nullptr);
        gtk_widget_set_visible(slot.button, item.header == nullptr);
        if (item.header != nullptr) {
            setText(slot.header, *item.header);
            // Forgets the row, so that the next account bound here is treated as new.
            slot.shown = {};
        } else {
            bindRow(slot, item.entry);
        }
        gtk_widget_show(slot.box);
    }
    // The keyboard stays with its row as the slots move under it.
    if (focusOnSlot && focusItem) {
        auto it = std::ranges::find_if(slots, [this](const auto& s) { return s->item == focusItem; });
        if (it != slots.end()) {
            // Grabbing is skipped when the right button already has the focus, which avoids
            // needless focus signals on each redraw.
            if ((*it)->button != focused) gtk_widget_grab_focus((*it)->button);
        } else {
            // The row has scrolled out of the slots. The catcher takes the keys in its place while
            // focusItem stays, so the next arrow key continues from that row and scrolls back to
            // it.
            gtk_widget_grab_focus(catcher);
        }
    }
}

// Finds the row next to from, with direction 1 for down and -1 for up; none means there is no row
// that way. If item 3 is a header, Down from 2 gives 4. Up from 1 meets the header at 0 and gives
// none.
std::optional<std::size_t> PanelHostingView::Widgets::nextRow(const ListOutline& list,
                                                              std::optional<std::size_t> from,
                                                              int direction) const {
    const std::size_t count = list.itemCount();
    std::size_t i = 0;
    if (from) {
        // Checked before subtracting, as the index is unsigned and 0 - 1 would wrap to a huge
        // value.
        if (direction < 0 && *from == 0) return std::nullopt;
        i = direction > 0 ? *from + 1 : *from - 1;
    } else if (direction < 0) {
        return std::nullopt;
    }
    // Headers are passed over; there are at most two of them.
    while (i < count && list.item(i).header != nullptr) {
        if (direction < 0 && i == 0) return std::nullopt;
        i = direction > 0 ? i + 1 : i - 1;
    }
    if (i >= count) return std::nullopt;
    return i;
}

void PanelHostingView::Widgets::focusRow(std::size_t item) {
    focusItem = item;
    const double top = static_cast<double>(item) * kItemHeight;
    const double value = gtk_adjustment_get_value(scroll);
    const double page = gtk_adjustment_get_page_size(scroll);
    // Scrolls no further than needed: a row above is aligned with the top edge, a row below with
    // the bottom edge. With a 300 pixel page at position 0, item 6 ends at 322, so the position
    // becomes 22.
    if (top < value) {
        gtk_adjustment_set_value(scroll, top);
    } else if (top + kItemHeight > value + page) {
        gtk_adjustment_set_value(scroll, top + kItemHeight - page);
    }
    // Bound at once rather than through the queued redraw, because a slot must already show the
    // item before its button can take the focus.
    bindSlots(outline(*model));
    auto it = std::ranges::find_if(slots, [item](const auto& s) { return s->item == item; });
    if (it != slots.end()) gtk_widget_grab_focus((*it)->button);
}

// Shared by the search field, the catcher and the row buttons. It returns TRUE for an arrow key it
// has dealt with and FALSE to let GTK go on with the key.
gboolean PanelHostingView::Widgets::listKey(const GdkEventKey* key) {
    const int direction = key->keyval == GDK_KEY_Down || key->keyval == GDK_KEY_KP_Down ? 1
                          : key->keyval == GDK_KEY_Up || key->keyval == GDK_KEY_KP_Up   ? -1
                                                                                        : 0;
    if (direction == 0 || model->phase() != Phase::unlocked || itemCount == 0) return FALSE;
    const ListOutline list = outline(*model);
    // Down on the last row finds nothing and leaves the focus where it is, but the key still
    // counts as handled.
    if (auto next = nextRow(list, focusItem, direction)) {
        focusRow(*next);
    } else if (direction < 0) {
        // Above the first row the search field takes the keyboard again.
        focusItem.reset();
        gtk_widget_grab_focus(search);
    }
    return TRUE;
}

void PanelHostingView::Widgets::wheel(const GdkEventScroll* event) {
    double dy = 0;
    // Touchpads and similar devices report fractions of a notch: 0.5 moves 0.5 * 3 * 46 = 69
    // pixels. Horizontal directions leave dy at 0, and the adjustment keeps the result within its
    // range.
    if (event->direction == GDK_SCROLL_SMOOTH) {
        dy = event->delta_y;
    } else if (event->direction == GDK_SCROLL_UP) {
        dy = -1;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        dy = 1;
    }
    // One notch moves about three rows, as GTK's own lists do.
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_value(scroll) + dy * 3 * kItemHeight);
}

// Makes the same choice between no accounts, no results and sections as listFace, but straight
// from the outline, so that only rows with a slot are described. A change to that choice has to be
// made in both places.
void PanelHostingView::Widgets::renderList() {
    gtk_stack_set_visible_child_name(GTK_STACK(faces), "list");
    const std::string& query = model->query();
    // Writing the text moves the cursor, so it is left alone when it already matches what the user
    // typed.
    if (query != gtk_entry_get_text(GTK_ENTRY(search))) {
        updatingQuery = true;
        gtk_entry_set_text(GTK_ENTRY(search), query.c_str());
        updatingQuery = false;
    }
    if (!listShown) {
        // The search field takes the keyboard when the list first appears.
        listShown = true;
        gtk_widget_grab_focus(search);
    }
    const auto& message = model->message();
    setText(listMessage, message.value_or(""));
    gtk_widget_set_visible(listMessage, message.has_value());

    if (model->entries().empty()) {
        gtk_stack_set_visible_child_name(GTK_STACK(contents), "none");
        return;
    }
    const ListOutline list = outline(*model);
    if (list.sections.empty()) {
        setText(noResultsTitle, NoResults{query}.title());
        gtk_stack_set_visible_child_name(GTK_STACK(contents), "noresults");
        return;
    }
    // Empty before the first list, so that one starts at the top too. A query without results
    // returned earlier and isn't recorded, so going back from it to the previous query keeps the
    // old position.
    if (listedQuery != query) {
        // Another search is another list: back to its top, the keyboard on none of its rows.
        listedQuery = query;
        focusItem.reset();
        gtk_adjustment_set_value(scroll, 0);
    }
    // The slots are bound before the page is switched, so the list doesn't appear with the rows of
    // an earlier query.
    bindSlots(list);
    gtk_stack_set_visible_child_name(GTK_STACK(contents), "list");
}

void PanelHostingView::Widgets::render() {
    if (model->phase() == Phase::locked) {
        // describe suits the locked face, which has no rows. For an unlocked model its default
        // range would count every row as on screen and ask for every code.
        renderLocked(std::get<LockedFace>(describe(*model, now()).face));
    } else {
        renderList();
    }
}

PanelHostingView::PanelHostingView(GtkWidget* parent, std::shared_ptr<AutoFillModel> model,
                                   std::function<Date()> now)
    : w_(std::make_unique<Widgets>()) {
    w_->model = std::move(model);
    w_->now = std::move(now);
    w_->parent = parent;
    w_->build();
    // Draws the first state directly, so the panel isn't empty until the main loop turns idle.
    w_->render();
    std::weak_ptr<int> alive = w_->alive;
    // The address stays the same for the panel's life because Widgets is held by a unique_ptr. The
    // observers check alive before using it.
    Widgets* widgets = w_.get();
    w_->model->observe([alive, widgets] {
        if (alive.lock()) widgets->scheduleRender();
    });
    w_->model->observeCodes([alive, widgets] {
        if (alive.lock()) widgets->scheduleRender();
    });
    // The list redraws every second: codes change with their step and the countdown ticks.
    w_->timer = g_timeout_add(
        1000,
        [](gpointer self) -> gboolean {
            static_cast<Widgets*>(self)->render();
            return G_SOURCE_CONTINUE;
        },
        w_.get());
}

PanelHostingView::~PanelHostingView() {
    // These sources carry a raw pointer to Widgets and would otherwise fire after it has been
    // freed.
    if (w_->timer != 0) g_source_remove(w_->timer);
    if (w_->idle != 0) g_source_remove(w_->idle);
    if (w_->slotsIdle != 0) g_source_remove(w_->slotsIdle);
    w_->alive.reset();
    // The window belongs to the caller and may live on, so its handler is removed explicitly;
    // destroying root wouldn't do that.
    if (w_->toplevel != nullptr && w_->keyHandler != 0)
        g_signal_handler_disconnect(w_->toplevel, w_->keyHandler);
    // Tearing the list down may move its scroll position: nothing may schedule a redraw then.
    g_signal_handlers_disconnect_by_data(w_->scroll, w_.get());
    g_signal_handlers_disconnect_by_data(w_->clip, w_.get());
    // Destroys the whole tree while Widgets and its slots still exist, because handlers run during
    // the teardown may still use them.
    gtk_widget_destroy(w_->root);
    // Gives back the reference taken in buildList, after the scrollbar that shares the adjustment
    // is gone.
    g_object_unref(w_->scroll);
}

}  // namespace zentoka::autofill_ext
