// The command dispatcher: the one entry through which the page drives the
// core. Each invocation names a command and carries a JSON object of
// camelCase arguments; the dispatcher finds the command (exact,
// case-sensitive name), decodes its arguments and state slots in order,
// runs it to its end on the calling (main) thread and completes the reply
// exactly once before it returns.
//
// Texts that reach the page:
//   unknown name        the shell's "Command {} not found"
//   missing key         "invalid args `{key}` for command `{cmd}`: command {cmd} missing required key {key}"
//   wrong form          "invalid args `{key}` for command `{cmd}`: {decoder's text}"
//   anything the serving module returns, unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/monitor.h"
#include "ip/codec.h"
#include "ip/discovery/state.h"
#include "lib/shell.h"
#include "model/records.h"

namespace lib::dispatch {

// Names are 8..24 bytes; the longest is 24 ("list_dante_active_routes").
inline constexpr std::size_t MIN_NAME_BYTES = 8;
inline constexpr std::size_t MAX_NAME_BYTES = 24;

// Whether `name` is one of the 34 commands, byte for byte.
bool is_command(std::string_view name);

// Handles one invocation with the state objects that `app` manages
// (ip::discovery::IpState, audio::MonitorState, clock::discovery::ClockState,
// device::discovery::DeviceState). Returns false, without calling `reply`,
// for an unknown name. No exception leaves it: a command that throws is
// rejected with "command {} failed: {}". Arguments that are not JSON read
// as an empty object; containers nested deeper than model::json::MAX_DEPTH
// are refused as "invalid args" for the top-level key holding them.
// send_feedback and save_favourites read their value from its own text, so
// a field given twice is refused there as by their text readers.
bool dispatch_command(ShellHandle& app, std::string_view command, std::string_view args_json, const Reply& reply);

// The CommandHandler over dispatch_command.
std::unique_ptr<CommandHandler> make_handler(ShellHandle& app);

// Sample width in bytes by the codec text (ip/codec.h).
using ip::codec::sample_width;

// The monitor set-up for a stream as start_monitor chooses it: the leg's
// address when `leg` indexes one of its legs, else the stream's own.
// nullopt (with an info log line) when the destination is not multicast:
// nothing is to be started. Errors: "invalid destination '{}'", "stream has
// no audio port", "start_monitor: unsupported codec '{}' for stream '{}'
// (expected L16/L24/L32)", and audio::check_config's texts after
// "start_monitor: stream '{}': ".
std::expected<std::optional<audio::MonitorConfig>, std::string> monitor_config(const model::StreamInfo& stream,
                                                                               std::uint16_t left, std::uint16_t right,
                                                                               const std::optional<std::string>& device,
                                                                               std::optional<std::uint64_t> leg);

// start_monitor: looks the stream up (not found: info log, success,
// nothing started), then monitor_config, then MonitorState::start.
std::expected<void, std::string> start_monitor(std::shared_ptr<model::AppHandle> app, ip::discovery::IpState& ip,
                                               audio::MonitorState& monitor, std::string_view stream_id,
                                               std::uint16_t left, std::uint16_t right,
                                               const std::optional<std::string>& device,
                                               std::optional<std::uint64_t> leg);

// open_url: only "http://" and "https://" (exact case) are opened, with
// the system opener and no shell; the child is reaped, not waited for.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace lib::dispatch
