// The page's files as the executable carries them: each stored compressed
// with brotli (RFC 7932) under its path, with its MIME type; served on the
// custom scheme and decompressed on request. The table itself is generated
// at build time from the page's build output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib::assets {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a1b.js", ...
  std::string_view mime;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed length
};

// The table linked into the executable (generated source).
std::span<const Asset> embedded();

// The MIME type for a file name by its extension (ASCII case ignored);
// "application/octet-stream" for an unknown one.
std::string_view mime_for(std::string_view path);

// The table path for a request path: "/" and "" give "/index.html";
// anything else is returned unchanged.
std::string_view request_path(std::string_view path);

// The entry with exactly this path, or null.
const Asset* find(std::span<const Asset> table, std::string_view path);

// The decompressed content. Fails with "asset {} is damaged" when the data
// does not decode to exactly `size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> decompress(const Asset& asset);

// Brotli at the highest quality, for the build step.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> raw);

}  // namespace lib::assets
