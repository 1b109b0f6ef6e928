// Unicode white space: trimming and blank texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/text.h"

TEST(Text, TrimsUnicodeWhiteSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b \t", "a b"},
      {"\xC2\xA0Tarvik AG\xE2\x80\x83", "Tarvik AG"},  // NO-BREAK SPACE, EM SPACE
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},              // IDEOGRAPHIC SPACE, NARROW NO-BREAK SPACE
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                             // ZERO WIDTH SPACE is not white space
      {"\xC2", "\xC2"},                  // a cut sequence is not white space
      {"\xE2\x80\x94", "\xE2\x80\x94"},  // EM DASH
      {" \xC2\xA0 ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(model::text::trim_space(in), want) << in;
  EXPECT_TRUE(model::text::is_blank(""));
  EXPECT_TRUE(model::text::is_blank("\xE2\x80\x80\t"));
  EXPECT_FALSE(model::text::is_blank(" . "));
}
