// Unicode white space in UTF-8 text: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// (the White_Space property). Ill-formed or cut sequences are never white
// space.
#pragma once

#include <cstddef>
#include <string_view>

namespace model::text {

// Length in bytes of the white-space character that starts `text`, or 0.
std::size_t space_at_front(std::string_view text);

// Length in bytes of the white-space character that ends `text`, or 0.
std::size_t space_at_back(std::string_view text);

// `text` without white space at either end.
std::string_view trim_space(std::string_view text);

// True when `text` is empty or white space only.
bool is_blank(std::string_view text);

}  // namespace model::text
