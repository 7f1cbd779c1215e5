// Build-time tool: prints the application name that the app itself takes from an Info.plist,
// escaped for a desktop entry, so the launcher and the window never disagree.
#include <cstdio>

#include "core/app/desktop_entry.h"
#include "core/app/info_plist.h"
#include "core/app/startup_rules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s Info.plist\n", argv[0]);
    return 2;
  }
  std::string name = kelvora::desktopEntryString(kelvora::appName(kelvora::readInfoPlist(argv[1])));
  std::fwrite(name.data(), 1, name.size(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}
