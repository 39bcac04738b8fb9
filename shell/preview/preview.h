// Opening a cached attachment with the desktop's default application. The
// opener gets a private copy, and never a launcher or a program: opening
// one would run it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrakon::preview {

// what() is the command's error text, "preview-open: …".
class PreviewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kRefusedText = "refusing to open an executable file";

// By extension, any case: .desktop, .sh, .py, .pl, .jar, .AppImage, .exe
// and their kin.
bool is_executable_name(const std::filesystem::path& name);

// By the first bytes: "#!", ELF, "MZ", a "[Desktop Entry]" group, or a
// sniffed type that is (or derives from) an executable, library, script or
// launcher type.
bool is_executable_content(std::string_view head);

// Copies `cached` to `preview_dir`/<its name>, mode 0600, replacing an
// earlier copy, and returns the copy's path. Throws PreviewError.
std::filesystem::path make_preview_copy(const std::filesystem::path& cached,
                                        const std::filesystem::path& preview_dir);

// Refuses executables (content first, then name), makes the copy and hands
// its file URI to the default application; returns once the launch was
// handed over. Throws PreviewError.
void open_preview(const std::filesystem::path& cached, const std::filesystem::path& preview_dir);

}  // namespace ostrakon::preview
