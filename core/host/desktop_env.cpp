#include "host/desktop_env.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qn {

void prepareDesktopEnvironment() {
  // Without a GPU device (virtual machines, remote and virtual displays)
  // WebKit's DMA-BUF renderer draws nothing but the page background. The
  // page is then drawn in shared memory, so GTK's own GL is never used;
  // left on, GTK's display set-up starts a second software GL driver (beside
  // WebKit's) only to pick visuals, about 0.1 s of every start.
  std::error_code ec;
  if (!std::filesystem::exists("/dev/dri", ec)) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("GDK_GL", "disable", 0);
  }
}

}  // namespace qn
