// Thin file-system layer of the configuration module: each call makes the
// system calls and gives the errno on failure. Error texts are built above
// from strerror.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace config::files {

// strerror text of an errno value.
std::string error_text(int err);

// The whole file. The errno when it cannot be opened or read (ENOENT for a
// missing file, EISDIR for a folder).
std::expected<std::string, int> read_all(const std::filesystem::path& path);

// Creates the folder with every missing parent (mode 0777 narrowed by the
// umask); an existing folder is fine. The errno on failure (ENOTDIR when a
// component is a regular file).
std::expected<void, int> create_dirs(const std::filesystem::path& folder);

// Creates or truncates the file and writes all bytes with plain writes
// (no fsync). When `sync` is set, the data is flushed to stable storage
// (fsync) before the file is closed.
std::expected<void, int> write_all(const std::filesystem::path& path, std::string_view bytes, bool sync = false);

// Flushes a folder's entries (a rename inside it) to stable storage.
std::expected<void, int> sync_dir(const std::filesystem::path& folder);

// rename(2): replaces an existing target atomically.
std::expected<void, int> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// renameat2(2) with RENAME_NOREPLACE: EEXIST when `to` exists, which is
// never replaced. On a file system without that flag, link(2) then
// unlink(2), with the same guarantee.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a regular file's bytes to `to` (created or truncated, synced).
std::expected<void, int> copy(const std::filesystem::path& from, const std::filesystem::path& to);

// unlink(2); failures are the caller's to ignore.
void remove(const std::filesystem::path& path);

// True when the path's file information can be read (lstat succeeds).
bool exists(const std::filesystem::path& path);

// True when the path names a regular file (following symbolic links).
bool is_regular(const std::filesystem::path& path);

}  // namespace config::files
