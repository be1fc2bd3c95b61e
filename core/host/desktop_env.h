// The variables GTK and WebKit read at start, set for this machine's
// display. Shared by the program's window and the window benchmark's bare
// window, so that both start on the same settings.
#pragma once

namespace qn {

// Without a GPU device WebKit draws in shared memory and GTK goes without
// GL. Called while the process has one thread: the environment must not
// change while another thread may read it.
void prepareDesktopEnvironment();

}  // namespace qn
