/*
 * Feeds SDP texts to the readers in ip::sdp and compares the results with tables, in which nullopt
 * stands for a line that is absent or cannot be used. The hand-written descriptions pass through
 * all_endings, so one row checks three styles of line end. parse_connection is the exception: it
 * takes the value of a c= line, as field() returns it, and not a whole description. The last tests
 * feed malformed bytes, which must not throw, and descriptions read from fixture files, where
 * field() and parse_connection() work in sequence. The tests share only constants and can run in
 * any order.
 */
#include "ip/sdp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using model::StreamLeg;
using Legs = std::vector<StreamLeg>;

// The same description with LF, CRLF and lone CR line ends.
std::vector<std::string> all_endings(const std::string& lf_text) {
  // The input must use bare LF. "s=\n" gives "s=\n", "s=\r\n" and "s=\r"; a CR already present
  // would be copied and produce an extra line end.
  std::string crlf;
  std::string cr;
  for (char c : lf_text) {
    if (c == '\n') {
      crlf += "\r\n";
      cr += '\r';
    } else {
      crlf += c;
      cr += c;
    }
  }
  return {lf_text, crlf, cr};
}

// Each c= line follows its m= line and so belongs to that medium alone. The ports are equal, which
// leaves the address as the only thing that tells the two legs apart.
const std::string AES67_DUP =
    "v=0\n"
    "o=- 1311738121 1311738121 IN IP4 192.168.1.10\n"
    "s=Studio A Mix\n"
    "t=0 0\n"
    "a=group:DUP primary secondary\n"
    "m=audio 5004 RTP/AVP 96\n"
    "c=IN IP4 239.1.1.1/32\n"
    "a=rtpmap:96 L24/48000/2\n"
    "a=mid:primary\n"
    "m=audio 5004 RTP/AVP 96\n"
    "c=IN IP4 239.2.2.2/32\n"
    "a=rtpmap:96 L24/48000/2\n"
    "a=mid:secondary\n";

// field() takes the first line that begins with the key and trims the rest. The line itself is not
// trimmed before the comparison, so an indented line is passed over, unlike in dup_group() and
// redundant_legs().
TEST(SdpField, Cases) {
  struct Case {
    std::string sdp;
    std::string key;
    // An empty string means the line is there without a value, nullopt that no line begins with
    // the key. Callers can tell "s=" from a missing name.
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"v=0\ns=  Studio A  \n", "s=", "Studio A"},
      {"v=0\nc=IN IP4 1.2.3.4\n", "s=", std::nullopt},
      {"v=0\n s=Studio\n", "s=", std::nullopt},  // leading space: not an s= line
      {"s=\n", "s=", ""},
      {"s=first\ns=second\n", "s=", "first"},
      {"s\n", "s=", std::nullopt},                          // line shorter than the key
      {"s=\t Caf\xC3\xA9\xC2\xA0\n", "s=", "Caf\xC3\xA9"},  // Unicode NBSP trimmed
      {"s=A\xE3\x80\x80\n", "s=", "A"},                     // ideographic space trimmed
      {"S=upper\n", "s=", std::nullopt},                    // case matters
      {"", "s=", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& text : all_endings(c.sdp)) {
      EXPECT_EQ(ip::sdp::field(text, c.key), c.want) << c.sdp;
    }
  }
}

TEST(SdpConnection, Cases) {
  struct Case {
    // The text after "c=", without the key.
    std::string value;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"IN IP4 239.69.1.10/32", "239.69.1.10"},  {"IN IP4 239.69.1.10/32/2", "239.69.1.10"},
      {"  IN IP4 239.69.1.10  ", "239.69.1.10"}, {"IN IP4 10.0.0.5", "10.0.0.5"},
      {"IN IP4  10.0.0.5 /127", "10.0.0.5"},     {"IN IP6 ff0e::1", std::nullopt},
      {"IN IP4 stream.local", std::nullopt},     {"IN IP4 239.69.1", std::nullopt},
      {"IN IP4 239.69.1.256", std::nullopt},     {"IN  IP4 239.69.1.10", std::nullopt},  // one space each
      {"in ip4 239.69.1.10", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ip::sdp::parse_connection(c.value), c.want) << c.value;
}

TEST(SdpRtpmap, Cases) {
  struct Case {
    std::string sdp;
    // Everything after the first space of the line, with trailing spaces kept; only the line end
    // is removed.
    std::optional<std::string> rest;
    // The rate is 0 if it is missing or unreadable, while the encoding name is still returned. A
    // caller must therefore test for 0 before using the rate.
    std::optional<std::pair<std::string, std::uint32_t>> codec_rate;
    // Falls back to 1 as soon as an rtpmap line exists, whatever its content; nullopt is left for
    // descriptions without such a line.
    std::optional<std::uint16_t> channels;
  };
  using P = std::pair<std::string, std::uint32_t>;
  // Two rows mark the limits: 4294967295 and 65535 are the largest values the types hold and are
  // kept, while one more in each overflows and gives the fallbacks 0 and 1. A plus sign is
  // accepted, a minus sign is not.
  const std::vector<Case> cases = {
      {"a=rtpmap:96 L24/48000/2\n", "L24/48000/2", P{"L24", 48000}, 2},
      {"a=rtpmap:96 L24/48000/8\n", "L24/48000/8", P{"L24", 48000}, 8},
      {"a=rtpmap:96 L16/44100\n", "L16/44100", P{"L16", 44100}, 1},
      {"a=rtpmap:96 L24\n", "L24", P{"L24", 0}, 1},
      {"a=rtpmap:96 L24/48k\n", "L24/48k", P{"L24", 0}, 1},
      {"a=rtpmap:96 L24/48000/x\n", "L24/48000/x", P{"L24", 48000}, 1},
      {"a=rtpmap:96 L24/+48000/+4\n", "L24/+48000/+4", P{"L24", 48000}, 4},
      {"a=rtpmap:96 L24/-48000/-4\n", "L24/-48000/-4", P{"L24", 0}, 1},
      {"a=rtpmap:96 L24/4294967296/65536\n", "L24/4294967296/65536", P{"L24", 0}, 1},
      {"a=rtpmap:96 L24/4294967295/65535\n", "L24/4294967295/65535", P{"L24", 4294967295u}, 65535},
      {"a=rtpmap:96 L24/ 48000 / 2 \n", "L24/ 48000 / 2 ", P{"L24", 48000}, 2},
      // no rtpmap at all: no encoding, rate or channel count
      {"v=0\nm=audio 5004 RTP/AVP 10\n", std::nullopt, std::nullopt, std::nullopt},
      // the first rtpmap lacks a space: none, but a channel count of 1
      {"a=rtpmap:96\na=rtpmap:97 L24/48000/2\n", std::nullopt, std::nullopt, 1},
      // only the first rtpmap counts, even in a second medium
      {"m=video 5000 RTP/AVP 31\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L16/48000/4\n"
       "a=rtpmap:97 L24/96000/2\n",
       "L16/48000/4", P{"L16", 48000}, 4},
      // "rtpmap" in another attribute does not count
      {"a=x-rtpmap:96 L24/48000/2\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& text : all_endings(c.sdp)) {
      // The three readers get the same text because they must agree on the line they use, the
      // first rtpmap.
      EXPECT_EQ(ip::sdp::first_rtpmap_rest(text), c.rest) << c.sdp;
      EXPECT_EQ(ip::sdp::rtpmap_codec_rate(text), c.codec_rate) << c.sdp;
      EXPECT_EQ(ip::sdp::audio_channels(text), c.channels) << c.sdp;
    }
  }
}

TEST(SdpMediaPort, Cases) {
  struct Case {
    std::string sdp;
    std::optional<std::uint16_t> want;
  };
  // The whole word after "m=audio " must be a number up to 65535, so "5004/2" gives nothing here,
  // although redundant_legs() reads 5004 from it. If the first audio line fails, later ones are
  // not tried.
  const std::vector<Case> cases = {
      {"m=audio 5004 RTP/AVP 96\n", 5004},
      {"m=audio +5004 RTP/AVP 96\n", 5004},
      {"m=audio 5004/2 RTP/AVP 98\n", std::nullopt},
      {"m=audio \n", std::nullopt},
      {"m=audio 70000 RTP/AVP 96\n", std::nullopt},
      // only the first m=audio line is tried
      {"m=audio x RTP/AVP 96\nm=audio 5006 RTP/AVP 96\n", std::nullopt},
      {"m=video 5000 RTP/AVP 31\nm=audio 5006 RTP/AVP 96\n", 5006},
      {"m=audio\t5004 RTP/AVP 96\n", std::nullopt},  // "m=audio " needs the space
      {"m=audio  5004 RTP/AVP 96\n", 5004},
      {"v=0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& text : all_endings(c.sdp)) EXPECT_EQ(ip::sdp::media_port(text), c.want) << c.sdp;
  }
}

TEST(SdpDupGroup, Cases) {
  using Mids = std::vector<std::string>;
  struct Case {
    std::string sdp;
    // An empty list and nullopt differ: a DUP group without members makes redundant_legs() take
    // all audio media, while no DUP group means no legs at all.
    std::optional<Mids> want;
  };
  // The word DUP must match whole and in upper case. Groups of other kinds are passed over until
  // the first DUP group, and runs of spaces between members count as one separator.
  const std::vector<Case> cases = {
      {"a=group:DUP primary secondary\n", Mids{"primary", "secondary"}},
      {"  a=group:DUP  1   2  \n", Mids{"1", "2"}},
      {"a=group:DUP\n", Mids{}},
      {"a=group:DUP \n", Mids{}},
      {"a=group:LS 1 2\n", std::nullopt},
      {"a=group:dup 1 2\n", std::nullopt},
      {"a=group:BUNDLE a b\na=group:DUP c d\n", Mids{"c", "d"}},
      {"a=group:DUP a b\na=group:DUP c d\n", Mids{"a", "b"}},
      {"a=group:DUPX a b\n", std::nullopt},
      {"a=group:\n", std::nullopt},
      {"v=0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& text : all_endings(c.sdp)) EXPECT_EQ(ip::sdp::dup_group(text), c.want) << c.sdp;
  }
}

TEST(SdpRedundantLegs, Cases) {
  struct Case {
    std::string name;
    std::string sdp;
    // Each leg is identification, address and port. The list is empty unless at least two
    // different legs remain, so a caller never gets a single leg.
    Legs want;
  };
  const std::string session_only =
      "v=0\ns=Studio A Mix\nc=IN IP4 239.1.1.1/32\nt=0 0\n"
      "a=group:DUP primary secondary\n"
      "m=audio 5004 RTP/AVP 96\na=mid:primary\n"
      "m=audio 5004 RTP/AVP 96\na=mid:secondary\n";
  // The group line decides which media count and in what order, as long as it names known ones;
  // otherwise all audio media are taken in text order. A connection inside a medium takes
  // precedence over that of the session. An unreadable port keeps its leg with port 0, where
  // media_port() would give nullopt, but a medium without a usable IPv4 address yields no leg,
  // which can leave too few.
  const std::vector<Case> cases = {
      {"two legs in group order", AES67_DUP, {{"primary", "239.1.1.1", 5004}, {"secondary", "239.2.2.2", 5004}}},
      {"group order wins over text order",
       "a=group:DUP secondary primary\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=mid:primary\n"
       "m=audio 5006 RTP/AVP 96\nc=IN IP4 239.2.2.2\na=mid:secondary\n",
       {{"secondary", "239.2.2.2", 5006}, {"primary", "239.1.1.1", 5004}}},
      {"session connection only: second leg a repeat", session_only, {}},
      {"session connection, different ports",
       "c=IN IP4 239.1.1.1/32\na=group:DUP a b\n"
       "m=audio 5004 RTP/AVP 96\na=mid:a\nm=audio 5006 RTP/AVP 96\na=mid:b\n",
       {{"a", "239.1.1.1", 5004}, {"b", "239.1.1.1", 5006}}},
      {"first session connection wins",
       "c=IN IP4 239.1.1.1\nc=IN IP4 239.9.9.9\na=group:DUP a b\n"
       "m=audio 5004 RTP/AVP 96\na=mid:a\nm=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\na=mid:b\n",
       {{"a", "239.1.1.1", 5004}, {"b", "239.2.2.2", 5004}}},
      {"unknown identifications: all audio media in text order",
       "a=group:DUP x y\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=mid:primary\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\na=mid:secondary\n",
       {{"primary", "239.1.1.1", 5004}, {"secondary", "239.2.2.2", 5004}}},
      {"empty group: all audio media",
       "a=group:DUP\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\n",
       {{"", "239.1.1.1", 5004}, {"", "239.2.2.2", 5004}}},
      {"video medium between the audio media takes no part",
       "a=group:DUP a v b\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=mid:a\n"
       "m=video 5004 RTP/AVP 96\nc=IN IP4 239.5.5.5\na=mid:v\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\na=mid:b\n",
       {{"a", "239.1.1.1", 5004}, {"b", "239.2.2.2", 5004}}},
      {"port with a count: the part before the slash",
       "a=group:DUP a b\n"
       "m=audio 5004/2 RTP/AVP 98\nc=IN IP4 239.1.1.1\na=mid:a\n"
       "m=audio 5004/2 RTP/AVP 98\nc=IN IP4 239.2.2.2\na=mid:b\n",
       {{"a", "239.1.1.1", 5004}, {"b", "239.2.2.2", 5004}}},
      {"several addresses in one medium",
       "a=group:DUP a\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\nc=IN IP4 239.2.2.2\na=mid:a\n",
       {{"a", "239.1.1.1", 5004}, {"a", "239.2.2.2", 5004}}},
      {"second mid replaces the first; mid before m= ignored",
       "a=mid:zzz\na=group:DUP b c\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=mid:a\na=mid:b\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\na=mid:c\n",
       {{"b", "239.1.1.1", 5004}, {"c", "239.2.2.2", 5004}}},
      {"unreadable port gives 0",
       "a=group:DUP a b\n"
       "m=audio x RTP/AVP 96\nc=IN IP4 239.1.1.1\na=mid:a\n"
       "m=audio\nc=IN IP4 239.2.2.2\na=mid:b\n",
       {{"a", "239.1.1.1", 0}, {"b", "239.2.2.2", 0}}},
      {"IPv6 and host-name connections are skipped",
       "a=group:DUP a b\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP6 ff0e::1\na=mid:a\n"
       "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\na=mid:b\n",
       {}},
      {"one audio medium only", "a=group:DUP a\nm=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=mid:a\n", {}},
      {"no group", "m=audio 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\nm=audio 5004 RTP/AVP 96\nc=IN IP4 239.2.2.2\n", {}},
      {"indented lines are trimmed",
       "  a=group:DUP a b\n"
       " m=audio 5004 RTP/AVP 96 \n c=IN IP4 239.1.1.1 \n a=mid:a \n"
       " m=audio 5004 RTP/AVP 96 \n c=IN IP4 239.2.2.2 \n a=mid:b \n",
       {{"a", "239.1.1.1", 5004}, {"b", "239.2.2.2", 5004}}},
  };
  for (const auto& c : cases) {
    for (const auto& text : all_endings(c.sdp)) EXPECT_EQ(ip::sdp::redundant_legs(text), c.want) << c.name;
  }
}

TEST(SdpTolerance, GarbageNeverThrowsAndGivesNothing) {
  std::string junk;
  // The factor 131 is odd, so each run of 256 steps produces every byte value once: 7, 138, 13 and
  // so on. The 4096 bytes thus hold NUL, CR, LF and invalid UTF-8 sixteen times over.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
  // The NUL needs the length constructor, since a string built from a literal would end before it.
  // The other texts stop right after a key, or in the middle of a UTF-8 sequence.
  const std::vector<std::string> texts = {
      junk, std::string(1, '\0'), "a=rtpmap:", "m=", "c=", "a=group:DUP\xFF\xFE", "\r\r\n\n", "\xE2\x80"};
  for (const auto& text : texts) {
    // The results are discarded; this loop checks only that no reader throws.
    EXPECT_NO_THROW({
      (void)ip::sdp::field(text, "s=");
      (void)ip::sdp::rtpmap_codec_rate(text);
      (void)ip::sdp::audio_channels(text);
      (void)ip::sdp::media_port(text);
      (void)ip::sdp::redundant_legs(text);
    });
  }
  EXPECT_EQ(ip::sdp::trim("\xE2\x80"), "\xE2\x80");  // cut sequence is not white space
  // The literal is split because a hex escape swallows all hex digits that follow: "\xAF" directly
  // before "c" would be read as one longer escape. Both separators are Unicode spaces of more than
  // one byte, which must split words just as an ASCII space does.
  EXPECT_EQ(ip::sdp::tokens("a\xC2\xA0"
                            "b\xE2\x80\xAF"
                            "c"),
            (std::vector<std::string_view>{"a", "b", "c"}));
}

// Descriptions written by real senders (tests/ip/fixtures/make_fixtures.sh).
std::string fixture(const std::string& name) {
  // Without the variable the path is relative to the working directory, so the test must then be
  // started from the source root.
  const char* src = std::getenv("SURVANE_SOURCE_DIR");
  const std::string path = std::string(src ? src : ".") + "/tests/ip/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  // Only an EXPECT is possible here, as gtest's ASSERT macros need a function returning void. A
  // missing file therefore yields an empty text, and the caller's ASSERT_FALSE stops the test.
  EXPECT_TRUE(in) << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(SdpRealSenders, Fixtures) {
  struct Case {
    std::string file;
    std::optional<std::string> name;
    std::optional<std::string> connection;
    std::optional<std::pair<std::string, std::uint32_t>> codec_rate;
    std::optional<std::uint16_t> channels;
    // The 0 in the RTSP rows is a port that was read from the file, not the mark of a missing one,
    // which would be nullopt.
    std::optional<std::uint16_t> port;
  };
  using P = std::pair<std::string, std::uint32_t>;
  const std::vector<Case> cases = {
      {"ffmpeg_rtp_l24.sdp", "No Name", "127.0.0.1", P{"L24", 48000}, 2, 5004},
      {"ffmpeg_rtp_l16.sdp", "No Name", "239.69.1.21", P{"L16", 48000}, 2, 5008},
      // static payload type 10: no rtpmap line, so nothing about the encoding
      {"ffmpeg_rtp_l16_static.sdp", "No Name", "239.69.1.20", std::nullopt, std::nullopt, 5006},
      {"ffmpeg_sap_l24.sdp", "No Name", "239.69.1.10", P{"L24", 48000}, 8, 5004},
      {"gst_rtsp_l16.sdp", "Session streamed with GStreamer", "0.0.0.0", P{"L16", 48000}, 2, 0},
      {"gst_rtsp_l24.sdp", "Session streamed with GStreamer", "239.69.2.1", P{"L24", 48000}, 8, 0},
  };
  for (const auto& c : cases) {
    const auto text = fixture(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    EXPECT_EQ(ip::sdp::field(text, "s="), c.name) << c.file;
    // The first c= line of the text, whether it belongs to the session or to a medium.
    const auto c_line = ip::sdp::field(text, "c=");
    ASSERT_TRUE(c_line) << c.file;
    EXPECT_EQ(ip::sdp::parse_connection(*c_line), c.connection) << c.file;
    EXPECT_EQ(ip::sdp::rtpmap_codec_rate(text), c.codec_rate) << c.file;
    EXPECT_EQ(ip::sdp::audio_channels(text), c.channels) << c.file;
    EXPECT_EQ(ip::sdp::media_port(text), c.port) << c.file;
    // None of these files contains a DUP group, so there must be no redundant legs either.
    EXPECT_EQ(ip::sdp::dup_group(text), std::nullopt) << c.file;
    EXPECT_TRUE(ip::sdp::redundant_legs(text).empty()) << c.file;
  }
}

}  // namespace
