#pragma once
// How our windows lose the keyboard focus on X11. A key grab (our own hot key held, or another
// program's global shortcut) sends the focused window a FocusOut with mode NotifyGrab even
// though the focus never left it; GTK reports that as an ordinary focus-out.

namespace zentoka::platform::x11_focus {

// Starts watching the focus events of this process's windows (once; main thread, with a display).
void watch();
// Whether a keyboard grab holds the focus now (from its NotifyGrab to its NotifyUngrab): a
// focus-out seen meanwhile went to the grab, not to another window. Main thread.
[[nodiscard]] bool lost_to_grab();
// Whether the X input focus is on a window of this process. Main thread.
[[nodiscard]] bool input_focus_is_ours();

}  // namespace zentoka::platform::x11_focus
