// IEEE 1588 messages as the clock listeners read them: the Announce message
// of PTP version 2 (IEEE 1588-2008, and 1588-2019 masters, which send
// minorVersionPTP 1) and any message of PTP version 1 (IEEE 1588-2002). Only
// listening is done here, so there are readers and no writers. Every read is
// checked against the datagram's size; multi-byte fields are big-endian.
//
// The clock namespace sits inside `survane` because the C library already
// declares a global function `clock()`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace survane::clock::ptp {

// Shortest datagram taken as a PTP message of either version (the version 2
// common header).
inline constexpr std::size_t MIN_LEN = 34;

// Version 2 common header. Byte 0: transportSpecific (high four bits) and
// messageType (low four bits); byte 1: minorVersionPTP (high four bits) and
// versionPTP (low four bits).
inline constexpr std::size_t OFF_MESSAGE_TYPE = 0;
inline constexpr std::size_t OFF_VERSION = 1;
inline constexpr std::size_t OFF_MESSAGE_LENGTH = 2;  // 16 bits, the whole message
inline constexpr std::size_t OFF_DOMAIN = 4;
inline constexpr std::uint8_t VERSION_2 = 2;
inline constexpr std::uint8_t MSG_ANNOUNCE = 0x0B;

// Version 2 Announce body (after the 34-byte header and the 10-byte
// originTimestamp and currentUtcOffset/reserved fields).
inline constexpr std::size_t ANNOUNCE_LEN = 64;
inline constexpr std::size_t OFF_PRIORITY1 = 47;
inline constexpr std::size_t OFF_CLOCK_CLASS = 48;
inline constexpr std::size_t OFF_CLOCK_ACCURACY = 49;
inline constexpr std::size_t OFF_LOG_VARIANCE = 50;
inline constexpr std::size_t OFF_PRIORITY2 = 52;
inline constexpr std::size_t OFF_GM_IDENTITY = 53;
inline constexpr std::size_t GM_IDENTITY_LEN = 8;
inline constexpr std::size_t OFF_STEPS_REMOVED = 61;
inline constexpr std::size_t OFF_TIME_SOURCE = 63;

// Version 1 header: versionPTP is a 16-bit field at offset 0, so a version
// 1 message begins 00 01.
inline constexpr std::uint16_t V1_VERSION = 1;
inline constexpr std::size_t V1_MIN_LEN = 40;
inline constexpr std::size_t V1_OFF_SUBDOMAIN = 4;
inline constexpr std::size_t V1_SUBDOMAIN_LEN = 16;
inline constexpr std::size_t V1_OFF_SOURCE_UUID = 22;
inline constexpr std::size_t V1_UUID_LEN = 6;
// The subdomain a version 1 clock uses when none is configured.
inline constexpr std::string_view V1_DEFAULT_SUBDOMAIN = "_DFLT";

using ClockIdentity = std::array<std::uint8_t, GM_IDENTITY_LEN>;
using Uuid = std::array<std::uint8_t, V1_UUID_LEN>;

// The grandmaster fields of a version 2 Announce.
struct Announce {
  std::uint8_t domainNumber = 0;
  std::uint8_t priority1 = 0;
  std::uint8_t clockClass = 0;
  std::uint8_t clockAccuracy = 0;
  std::uint16_t offsetScaledLogVariance = 0;
  std::uint8_t priority2 = 0;
  ClockIdentity grandmasterIdentity{};
  std::uint16_t stepsRemoved = 0;
  std::uint8_t timeSource = 0;

  bool operator==(const Announce&) const = default;
};

// True when the datagram has at least MIN_LEN bytes and the low four bits
// of byte 1 (versionPTP) are 2; the high four bits are not examined.
bool is_version_2(std::span<const std::uint8_t> data);

// The grandmaster fields of a version 2 Announce: at least ANNOUNCE_LEN
// bytes, versionPTP 2 and messageType Announce (low four bits of bytes 1
// and 0; transportSpecific and minorVersionPTP are not examined), and a
// messageLength of at least ANNOUNCE_LEN (a longer one than the datagram is
// read up to the datagram's end). None for every other datagram.
std::optional<Announce> parse_announce(std::span<const std::uint8_t> data);

// A version 1 message of any type: at least V1_MIN_LEN bytes beginning
// 00 01. Gives the subdomain (the 16 bytes at offset 4 up to the first zero
// byte, invalid UTF-8 replaced by U+FFFD, white space trimmed at both ends;
// may be empty) and the 6-byte sourceUuid at offset 22. None otherwise.
std::optional<std::pair<std::string, Uuid>> parse_v1(std::span<const std::uint8_t> data);

// The texts the Clocks view shows next to the codes; "—" for a code that
// is not named.
std::string_view class_text(std::uint8_t clock_class);
std::string_view accuracy_text(std::uint8_t clock_accuracy);
std::string_view time_source_text(std::uint8_t time_source);

// Upper-case hexadecimal, two digits per byte, no separators.
std::string hex_upper(std::span<const std::uint8_t> bytes);

}  // namespace survane::clock::ptp
