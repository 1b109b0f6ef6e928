/*
 * Looks up a page file in a table of compressed entries and turns it back into bytes. A request
 * path can go through request_path, find and decompress in turn; compress makes the data that
 * decompress reads, and mime_for derives a type from the file name. The functions share no state,
 * and the views they return point into the caller's string or at static text.
 */
#include "lib/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace lib::assets {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Changes the bytes A to Z alone, so the result does not depend on the locale and UTF-8 text
  // passes unchanged.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 18> MIME_TYPES{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
}};

}  // namespace

std::string_view mime_for(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // A dot in a folder name must not count: "/v1.2/readme" leaves "readme", which has no extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = lower_ascii(name.substr(dot));
  for (const auto& [e, mime] : MIME_TYPES)
    if (e == ext) return mime;
  return "application/octet-stream";
}

std::string_view request_path(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

const Asset* find(std::span<const Asset> table, std::string_view path) {
  for (const auto& a : table)
    if (a.path == path) return &a;
  return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(const Asset& asset) {
  std::vector<std::uint8_t> out(asset.size);
  // Goes in as the buffer's capacity and comes back as the number of bytes written. Content longer
  // than asset.size fails for lack of room; shorter content decodes, and the comparison below
  // catches it.
  std::size_t out_size = out.size();
  // A zero-length output buffer still needs a valid pointer.
  std::uint8_t empty = 0;
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_size,
                                              out.empty() ? &empty : out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
    return std::unexpected(fmt::format("asset {} is damaged", asset.path));
  return out;
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t out_size = out.size();
  const std::uint8_t empty = 0;
  // An empty result means that encoding failed, since even empty input encodes to at least one
  // byte.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             raw.empty() ? &empty : raw.data(), &out_size, out.data()))
    return {};
  out.resize(out_size);
  return out;
}

}  // namespace lib::assets
