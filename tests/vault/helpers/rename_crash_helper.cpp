// A process for the crash test to kill: renames a note with every link rewrite slowed down, so
// that SIGKILL lands while the rewrite is running.
//
//   rename_crash_helper <vault> <note> <new title> <pause per note in ms>

#include <chrono>
#include <cstdio>
#include <string>

#include "vault/fault_injection.h"
#include "vault/note_rename.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: rename_crash_helper <vault> <note> <new title> <pause ms>\n");
    return 2;
  }
  orvelle::vault::RewriteSeam seam;
  seam.pause_each = std::chrono::milliseconds(std::stoi(argv[4]));
  orvelle::vault::set_rewrite_seam(seam);
  auto result = orvelle::vault::rename_note(argv[1], argv[2], argv[3]);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
