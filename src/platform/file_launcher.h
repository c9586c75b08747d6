// How the file commands reach the desktop: open a path with its default
// program, open a PDF file at a page, show an item in the file manager, move
// a path to the trash. Each call starts something and returns; nothing waits
// for an opened program, and no command line passes through a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "lib/error.h"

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
    // Into the user's trash, from where the file manager can restore it.
    virtual Status move_to_trash(const std::filesystem::path& path) = 0;
};

// GIO's default handlers, the session bus and GIO's trash.
std::shared_ptr<FileLauncher> desktop_file_launcher();
std::shared_ptr<Trash> desktop_trash();

}  // namespace app_lib::platform
