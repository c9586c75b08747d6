// How the file commands reach the desktop: open a path with its default
// program, open a PDF file at a page, show an item in the file manager, move
// an entry to the trash. Each call starts something and returns; nothing waits
// for an opened program, and no command line passes through a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "lib/error.h"
#include "platform/held_entry.h"

namespace app_lib::platform {

class FileLauncher {
  public:
    virtual ~FileLauncher() = default;
    // The desktop's default program for the path's URI (a folder opens in the file manager).
    virtual Status open_with_default(const std::filesystem::path& path) = 0;
    // The first PDF viewer found that takes a page (evince, okular, zathura),
    // given the absolute path after "--"; an error when none could be started.
    virtual Status open_pdf_at_page(const std::filesystem::path& path, std::int64_t page) = 0;
    // The file manager showing the item selected (FileManager1 ShowItems),
    // else its folder opened with the default program.
    virtual Status reveal(const std::filesystem::path& path) = 0;
};

class Trash {
  public:
    virtual ~Trash() = default;
    // Into the user's trash, from where the file manager can restore it; the
    // entry is moved out of the folder held, whatever its path leads to now.
    virtual Status move_to_trash(const HeldEntry& entry) = 0;
};

// GIO's default handlers and the session bus.
std::shared_ptr<FileLauncher> desktop_file_launcher();
// The desktop's trash as the freedesktop.org trash specification lays it out
// (the trash file managers restore from), written relative to the held folder.
std::shared_ptr<Trash> desktop_trash();

}  // namespace app_lib::platform
