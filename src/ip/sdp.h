// The few facts stream discovery reads from a session description
// (RFC 4566): session name, connection address, the first payload mapping,
// the first audio port, and the RFC 7104 duplication group with the
// SMPTE ST 2022-7 legs it names. Small tolerant rules rather than a full
// SDP parser: every function is pure, never fails, and gives none (or an
// empty list) where the text does not hold what it looks for.
//
// Lines are cut at every CR and every LF (empty pieces dropped), so CRLF,
// LF and lone CR endings all work. Keys are compared byte for byte. Trimming
// removes Unicode white space; tokens are the runs between white space.
// Numbers are an optional "+" and decimal digits that fit the width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"

namespace ip::sdp {

// The trimmed rest of the first line whose first two bytes equal `key`
// ("s=", "c=" ...); "" for a line holding only the key; none without one.
std::optional<std::string> field(std::string_view sdp, std::string_view key);

// The IPv4 address of a connection value (the text after "c="): it must
// begin with "IN IP4 " after trimming; a "/ttl" or "/ttl/count" suffix is
// dropped. IN IP6, host names and malformed quads give none.
std::optional<std::string> parse_connection(std::string_view value);

// The text after the first space of the first "a=rtpmap:" line, e.g.
// "L24/48000/2". None without such a line or when it holds no space; later
// rtpmap lines are never consulted.
std::optional<std::string> first_rtpmap_rest(std::string_view sdp);

// Encoding name and clock rate of the first rtpmap; the rate is 0 when it
// is missing or not a number. None without a first rtpmap rest.
std::optional<std::pair<std::string, std::uint32_t>> rtpmap_codec_rate(std::string_view sdp);

// Channel count of the first rtpmap: none when the text has no "a=rtpmap:"
// line at all, otherwise its third "/" piece when that reads as a 16-bit
// number, else 1.
std::optional<std::uint16_t> audio_channels(std::string_view sdp);

// Port of the first "m=audio " line (its second token); none when that
// token is missing or not a plain 16-bit number ("5004/2" gives none). Only
// the first such line is tried.
std::optional<std::uint16_t> media_port(std::string_view sdp);

// The media identifications of the first "a=group:DUP" line (RFC 7104), in
// order and possibly empty; none without such a line. Other group
// semantics (LS, BUNDLE) are passed over.
std::optional<std::vector<std::string>> dup_group(std::string_view sdp);

// The ST 2022-7 legs of a duplicated stream: the audio media that the DUP
// group names (all audio media when it names none that exist), each
// connection address of each one a leg, repeats of destination and port
// dropped. Empty unless there is a DUP group and at least two legs.
std::vector<model::StreamLeg> redundant_legs(std::string_view sdp);

// Helpers shared with the other SDP readers of stream discovery.

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// The non-empty runs of `text` between Unicode white space.
std::vector<std::string_view> tokens(std::string_view text);

// The lines of `text`, cut at CR and LF, empty pieces dropped.
std::vector<std::string_view> lines(std::string_view text);

// An optional "+" then decimal digits only, fitting the width.
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace ip::sdp
