/*
 * Checks JSON writing and reading with fixed tables and with nlohmann-json as a second opinion.
 * Strings go through as_json, which gives the quoted, escaped form; numbers are appended to a
 * string the test owns, and random ones are read back bit for bit. On the reading side,
 * parse_bounded must stop at a nesting limit, and member_text must hand back a value's source text
 * as it was written. The random generators have fixed seeds, so a failing input comes up again on
 * the next run.
 */
#include "model/json.h"
#include "model/json_value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using model::json::Writer;

// append_string adds the surrounding quotes itself, so an empty text gives two quote characters.
std::string as_json(std::string_view text) {
  std::string out;
  model::json::append_string(out, text);
  return out;
}

// Joined with + in the tables because a hex escape takes every hex digit after it: a "b" typed
// right after \xBD in the same literal would become part of the escape.
const std::string FFFD = "\xEF\xBF\xBD";

// `levels` arrays, one inside the other, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // nested(2, "1") gives [[1]], so the depth is `levels` plus whatever `inner` adds.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {"\b\f", R"("\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},  // DEL and solidus as they are
      {"Caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5", "\"Caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5\""},
  };
  for (const auto& c : cases) EXPECT_EQ(as_json(c.in), c.want) << c.in;
}

// Ill-formed UTF-8: one U+FFFD per maximal subpart (Unicode 15, section 3.9,
// "U+FFFD Substitution of Maximal Subparts").
TEST(JsonString, InvalidUtf8BecomesReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In the first case F1 80 80 is a valid start cut off by E1, so the three bytes become one mark;
  // E1 80 and C2 give one each, and every stray continuation byte gives its own. E0 80 AF gives
  // three marks because 80 may not follow E0, so no two of its bytes belong together.
  const std::vector<Case> cases = {
      // the Standard's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      {"\xC0\xAF", FFFD + FFFD},                        // overlong lead bytes never start a sequence
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},             // overlong three-byte form
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // UTF-16 surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xF5\x80", FFFD + FFFD},
      {"\xFF", FFFD},
      {"x\xE2\x82", "x" + FFFD},  // cut at the end
      {"\xE2\x82x", FFFD + "x"},
      {"\xF0\x9F\x8E", FFFD},
      {"\xF0\x9F\x8E\xB5\xF0\x9F", "\xF0\x9F\x8E\xB5" + FFFD},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, last before the surrogates
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC2\"", FFFD + "\\\""},                 // the quote after a cut sequence is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_json(c.in), "\"" + c.want + "\"") << testing::PrintToString(c.in);
    // to_valid_utf8 makes the same replacements without quotes or escapes, so it must equal the
    // escaped text once parsed.
    EXPECT_EQ(model::json::to_valid_utf8(c.in), nlohmann::json::parse(as_json(c.in)).get<std::string>());
  }
}

// nlohmann-json's writer with its "replace" error handler is an independent
// implementation of the same rules: both must agree on arbitrary bytes.
TEST(JsonString, AgreesWithNlohmannReplaceOnRandomBytes) {
  std::mt19937 rng(1234);
  // Bias towards the interesting bytes: leads, continuations, controls.
  const std::vector<unsigned char> alphabet = {0x00, 0x01, 0x1F, '"',  '\\', 'a',  0x7F, 0x80, 0x8F, 0x90,
                                               0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF,
                                               0xF0, 0xF1, 0xF4, 0xF5, 0xFF, '\n', '\t', 0x08, 0x0C, 0x0D};
  // Both ends of this distribution are included, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Short texts often end in the middle of a sequence, and length 0 covers the empty string.
  std::uniform_int_distribution<int> len(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) text.push_back(static_cast<char>(alphabet[pick(rng)]));
    // Compact output, with non-ASCII characters left as UTF-8 (the `false`), as append_string
    // leaves them.
    const auto reference = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ(as_json(text), reference) << testing::PrintToString(text);
  }
}

TEST(JsonNumbers, IntegersExact) {
  struct Case {
    std::uint64_t in;
    std::string want;
  };
  // Passing through a double would turn 9007199254740993 into 9007199254740992, so integers need
  // their own path.
  const std::vector<Case> cases = {
      {0, "0"},
      {65535, "65535"},
      {9007199254740992ull, "9007199254740992"},  // 2^53
      {9007199254740993ull, "9007199254740993"},  // 2^53 + 1, not representable as a double
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer(out).uint(c.in);
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  // The smallest int64 has no positive counterpart in its type, so writing a minus sign and then
  // the negated value would overflow.
  Writer(out).begin_array().sint(-1).sint(std::numeric_limits<std::int64_t>::min()).end_array();
  EXPECT_EQ(out, "[-1,-9223372036854775808]");
}

TEST(JsonNumbers, ShortestRoundTripAndNonFiniteAsNull) {
  struct Case {
    double in;
    std::string want;
  };
  // JSON has no NaN or infinity, so these become null. 5e-324 and 1.7976931348623157e+308 are the
  // smallest and largest positive doubles.
  const std::vector<Case> doubles = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-23.5, "-23.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : doubles) {
    std::string out;
    model::json::append_double(out, c.in);
    EXPECT_EQ(out, c.want);
  }
  struct FCase {
    float in;
    std::string want;
  };
  // Floats need their own shortest form: 0.1f widened to a double would print as
  // 0.10000000149011612.
  const std::vector<FCase> floats = {
      {0.1f, "0.1"},
      {-70.25f, "-70.25"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : floats) {
    std::string out;
    model::json::append_float(out, c.in);
    EXPECT_EQ(out, c.want);
  }

  // Every finite value reads back to the same bits, and is valid JSON.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach all exponents, subnormals included, which a uniform range of values would
    // hardly do. NaN and infinity are skipped because null does not read back as a number.
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string out;
    model::json::append_double(out, d);
    // Bits are compared, not values, because 0.0 == -0.0 would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(out.c_str(), nullptr)), std::bit_cast<std::uint64_t>(d)) << out;
    ASSERT_TRUE(nlohmann::json::accept(out)) << out;
    // The cast keeps the low 32 bits of a new draw, so the float is independent of the double
    // above.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    out.clear();
    model::json::append_float(out, f);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(out.c_str(), nullptr)), std::bit_cast<std::uint32_t>(f)) << out;
    ASSERT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JsonWriter, CompactNesting) {
  std::string out;
  Writer w(out);
  w.begin_object();
  // The writer places the commas itself, also after an empty object or array; the caller only
  // opens, closes and names things.
  w.key("a").begin_array().uint(1).begin_object().end_object().begin_array().end_array().end_array();
  // raw puts its text in unchanged, so the caller must pass complete JSON. It still counts as a
  // value: the next key gets its comma.
  w.key("b").boolean(false).key("c").null().key("d").raw(R"({"x":1})").key("e").f64(std::nan(""));
  w.key("k\"ey").string("v");
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,{},[]],"b":false,"c":null,"d":{"x":1},"e":null,"k\"ey":"v"})");
  EXPECT_TRUE(nlohmann::json::accept(out));
}

}  // namespace

TEST(JsonDepth, ReaderRefusesNestingDeeperThanTheLimit) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string limit = "nested deeper than 128 levels";
  // Arrays and objects count alike: 127 arrays around an object make 128 levels and pass, 128
  // around {} make 129 and fail. Two siblings of 127 inside one array reach only 128.
  const std::vector<Case> cases = {
      {nested(128), true},
      {nested(127, "{\"a\":1}"), true},
      {nested(129), false},
      {nested(128, "{}"), false},
      {"{\"a\":" + nested(128) + "}", false},
      {"[" + nested(127) + "," + nested(127) + "]", true},  // depth, not the number of containers
      {nested(100000), false},
      {std::string(100000, '['), false},  // never closed: too deep before it is incomplete
  };
  for (const auto& c : cases) {
    // Some texts are up to 200000 bytes long, so the trace shows the first 40 characters and the
    // size.
    SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
    const auto got = model::json::parse_bounded(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << (got.has_value() ? "" : got.error());
    // Within the limit the result must match an ordinary parse; beyond it the error is the exact
    // limit text.
    if (c.ok)
      EXPECT_EQ(got->dump(), nlohmann::json::parse(c.text).dump());
    else
      EXPECT_EQ(got.error(), limit);
  }
  // Broken but shallow text reports the parser's own error, not the depth message.
  const auto bad = model::json::parse_bounded("[1,");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
}

TEST(JsonMemberText, ValueTextUnderATopLevelKey) {
  struct Case {
    std::string text, key;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":{"x":[1,{"y":"}"}]},"c":"d"})", "b", R"({"x":[1,{"y":"}"}]})"},
      {R"({"a":1,"b":2})", "a", "1"},
      {R"( { "a" : [ 1 , 2 ] , "b" : null } )", "a", "[ 1 , 2 ]"},
      {R"({"a":"q\"},{","b":true})", "a", R"("q\"},{")"},
      {R"({"a":"q\"},{","b":true})", "b", "true"},
      {R"({"x":{"p":1},"p":{"k":1,"k":2}})", "p", R"({"k":1,"k":2})"},  // top level only, repeats kept
      {R"({"p":1,"p":{"z":0}})", "p", R"({"z":0})"},                    // the last, as the parsed value
      {R"({"pay\u006coad":[3]})", "payload", "[3]"},                    // escaped key
      {R"({"a":-1.5e3})", "a", "-1.5e3"},
      {R"({"a":1})", "b", std::nullopt},
      {R"([{"a":1}])", "a", std::nullopt},
      {R"("a")", "a", std::nullopt},
      {"", "a", std::nullopt},
      {R"({"a":)", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.key);
    const auto got = model::json::member_text(c.text, c.key);
    // Stops here on a mismatch, so *got below is read only when there is a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? std::string(*got) : "");
    if (c.want) {
      EXPECT_EQ(std::string(*got), *c.want);
    }
  }
}
