// Thin platform layer of the update installation: each call makes the
// system calls and gives the errno on failure; the rules sit in update.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace http::update::os {

// $TMPDIR when it is set to an absolute path, else "/tmp".
std::filesystem::path temp_folder();

// A new folder "{parent}/{prefix}XXXXXX" (mkdtemp: mode 0700, a name
// nobody else holds).
std::expected<std::filesystem::path, int> make_private_folder(const std::filesystem::path& parent,
                                                              std::string_view prefix);

// Creates `folder`/`name` exclusively (O_EXCL, no link followed), mode
// 0600, and writes every byte; a failed write removes the file.
std::expected<std::filesystem::path, int> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                                         std::span<const std::uint8_t> bytes);

// Removes an empty folder; errors are ignored.
void remove_folder(const std::filesystem::path& folder);

// Starts `program`, found through PATH, with `arg` as its only argument and
// no shell, in a session of its own with no descriptor of ours but 0-2. It
// is not waited for: an intermediate child is reaped at once and the
// program is left to init. ENOENT when PATH has no such program, EACCES
// when it is not executable, or the errno of a failed exec.
std::expected<void, int> spawn_detached(std::string_view program, const std::string& arg);

}  // namespace http::update::os
