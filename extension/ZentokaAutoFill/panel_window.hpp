#pragma once
// The GTK drawing of the panel: renders the description of the model at the current moment,
// once a second and whenever the model changes, and passes the controls' events back. It holds
// no state of its own beyond its widgets.

#include <functional>
#include <memory>

#include "ZentokaAutoFill/autofill_view.hpp"
#include "ZentokaAutoFill/credential_provider.hpp"

typedef struct _GtkWidget GtkWidget;

namespace zentoka::autofill_ext {

class PanelHostingView final : public HostingView {
public:
    // Adds the panel to `parent` (a GtkBox), filling it.
    PanelHostingView(GtkWidget* parent, std::shared_ptr<AutoFillModel> model, std::function<Date()> now);
    ~PanelHostingView() override;

    PanelHostingView(const PanelHostingView&) = delete;
    PanelHostingView& operator=(const PanelHostingView&) = delete;

    struct Widgets;

private:
    std::unique_ptr<Widgets> w_;
};

// Colours with channels from 0 to 1.
struct Rgb {
    double r, g, b;
};
// WCAG contrast ratio of two colours.
[[nodiscard]] double contrast(const Rgb& a, const Rgb& b);
// The avatar's square: the tint at 12 % over the background.
[[nodiscard]] Rgb avatarBackground(const Rgb& tint, const Rgb& background);
// The avatar letter's colour: the tint, or on a theme where it reads worse than the light theme's
// tint does, the tint moved just far enough towards white or black to read as well.
[[nodiscard]] Rgb avatarLetterColour(const Rgb& tint, const Rgb& background);

// The GTK icon that stands for a system symbol name of the description.
[[nodiscard]] const char* iconFor(std::string_view symbol);

}  // namespace zentoka::autofill_ext
