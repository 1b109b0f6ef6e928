/*
 * Runs the commands the page sends by name. dispatch_command finds the name in a fixed table,
 * parses the arguments and passes both to the command's function as a Call. That function decodes
 * its arguments, fetches the state slots it needs from the application handle and returns either
 * JSON text or a plain error text, which goes back through the reply callback. Exceptions from a
 * command are turned into error texts on the way. The monitor start and the opening of a URL are
 * also written out here, as functions that can be called without a Call.
 */
#include "lib/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "audio/output.h"
#include "clock/discovery.h"
#include "config/config.h"
#include "dante/dante.h"
#include "device/discovery.h"
#include "http/feedback.h"
#include "http/http.h"
#include "http/update.h"
#include "http/update_os.h"
#include "ip/discovery/store.h"
#include "ip/livewire/lwrp.h"
#include "model/json.h"
#include "model/json_value.h"
#include "model/log.h"
#include "net/iface.h"
#include "net/ipv4.h"
#include "net/probe.h"

namespace lib::dispatch {
namespace {

using json = nlohmann::json;

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib";
// The time limit cmd_probe_url gives its request, 2.5 seconds.
constexpr std::chrono::milliseconds PROBE_URL_TIMEOUT{2500};

// Either the decoded value or the finished error text, which the command returns to the page
// unchanged.
template <class T>
using Decoded = std::expected<T, std::string>;

using model::json::describe;

// One invocation's arguments and the handle that owns the state slots.
struct Call {
  // Call holds references and views into dispatch_command's own variables and parameters, so it is
  // good for the length of one command and must not be kept by work that outlives it.
  ShellHandle& app;
  std::string_view command;
  const json& args;
  // Needed besides args because parsing drops repeated keys. It is read after find has found the
  // key in args, so text that failed to parse is not searched.
  std::string_view text;  // the arguments as they were written

  // The common form of argument errors. A `left` of 70000 gives: invalid args `left` for command
  // `start_monitor`: invalid value: integer `70000`, expected u16.
  std::string invalid(std::string_view key, std::string_view inner) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
  }
  std::string missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command, key));
  }
  // The value under `key`, or null for a missing key (also when the
  // arguments are not an object at all).
  const json* find(std::string_view key) const {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    // Points into args, so the result is valid as long as the parsed arguments are.
    return it == args.end() ? nullptr : &*it;
  }
};

// --- argument decoders, one per argument type --------------------------------

Decoded<std::string> text(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  // A key that is present with the value null is not missing: find returns a pointer to the null,
  // and the type check below refuses it. The other required decoders make the same distinction.
  if (v == nullptr) return std::unexpected(c.missing(key));
  if (!v->is_string())
    return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected a string", describe(*v))));
  return v->get<std::string>();
}

// An integer in [lo, hi]; `what` names the type in the message.
Decoded<std::int64_t> integer_in(const Call& c, std::string_view key, const json& v, std::int64_t lo, std::uint64_t hi,
                                 std::string_view what) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values and reading a very large one as signed would turn it negative. lo is not compared in
  // this branch, so it must not be above zero; the callers pass 0 and INT32_MIN.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > hi)
      return std::unexpected(c.invalid(key, fmt::format("invalid value: integer `{}`, expected {}", u, what)));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    // The cast is made for s >= 0 alone, since a negative s would become a huge unsigned number
    // and be compared wrongly with hi. With the u16 limits -1 fails on lo; with the i32 limits it
    // passes.
    if (s < lo || (s >= 0 && static_cast<std::uint64_t>(s) > hi))
      return std::unexpected(c.invalid(key, fmt::format("invalid value: integer `{}`, expected {}", s, what)));
    return s;
  }
  // Numbers written with a fraction or exponent end here too: 1.0 is a float to the parser and is
  // refused even though its value is whole.
  return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected {}", describe(v), what)));
}

Decoded<std::uint16_t> u16(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  auto n = integer_in(c, key, *v, 0, 65535, "u16");
  if (!n.has_value()) return std::unexpected(n.error());
  // The narrowing loses nothing, as integer_in has already held the value to 0 through 65535.
  return static_cast<std::uint16_t>(*n);
}

Decoded<std::int32_t> i32(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  auto n = integer_in(c, key, *v, INT32_MIN, INT32_MAX, "i32");
  if (!n.has_value()) return std::unexpected(n.error());
  // Safe to narrow for the same reason as in u16: the range was checked against the limits of this
  // very type.
  return static_cast<std::int32_t>(*n);
}

// A non-negative integer up to 2^64-1 (nlohmann keeps it unsigned).
Decoded<std::uint64_t> unsigned_value(const Call& c, std::string_view key, const json& v, std::string_view what) {
  // Kept apart from integer_in because that one returns a signed 64-bit value, which cannot hold
  // the upper half of this range.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    // Parsed text reaches this with -0, which the parser stores as a signed zero; other
    // non-negative integers were taken by the branch above.
    if (s >= 0) return static_cast<std::uint64_t>(s);
    return std::unexpected(c.invalid(key, fmt::format("invalid value: integer `{}`, expected {}", s, what)));
  }
  // An integer of 2^64 or more is also reported as a wrong type, because the parser falls back to
  // a float when the number does not fit.
  return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected {}", describe(v), what)));
}

Decoded<std::uint64_t> u64(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  return unsigned_value(c, key, *v, "u64");
}

Decoded<std::vector<std::string>> text_list(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  if (!v->is_array())
    return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected a sequence", describe(*v))));
  std::vector<std::string> out;
  out.reserve(v->size());
  // One item of another type refuses the whole list, and the error names the key but not the
  // position. An empty array gives an empty list.
  for (const auto& item : *v) {
    if (!item.is_string())
      return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected a string", describe(item))));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Decoded<std::optional<std::string>> optional_text(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  // Missing and null both mean "not given" and succeed with an empty optional. A value of another
  // type is still an error, so a mistake in the page is not taken for an omitted argument.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected a string", describe(*v))));
  return std::optional<std::string>(v->get<std::string>());
}

Decoded<std::optional<std::uint64_t>> optional_unsigned(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
  // Whether the number makes sense as an index is not decided here; monitor_config compares it
  // with the number of legs.
  auto n = unsigned_value(c, key, *v, "usize");
  if (!n.has_value()) return std::unexpected(n.error());
  return std::optional<std::uint64_t>(*n);
}

Decoded<model::Protocol> protocol(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  if (!v->is_string())
    return std::unexpected(c.invalid(key, fmt::format("invalid type: {}, expected enum Protocol", describe(*v))));
  auto p = model::protocol_from_text(v->get_ref<const std::string&>());
  // The reason comes from protocol_from_text and is wrapped like the other argument errors, so the
  // page sees which key and command it belongs to.
  if (!p.has_value()) return std::unexpected(c.invalid(key, p.error()));
  return *p;
}

Decoded<json> any(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  // Copies the value whatever its type, null included. The one way to fail is a missing key.
  return *v;
}

// The parsed arguments keep only the last of two equal keys; readers whose
// rule refuses repeated fields read the value's own text instead.
Decoded<config::FavouriteSets> favourites(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  // When the member's own text cannot be had, the parsed value is used instead. Either way the
  // result is checked by the config reader, whose error is wrapped with the key.
  const auto written = model::json::member_text(c.text, key);
  auto sets = written ? config::parse_favourites(*written) : config::favourites_from_value(*v);
  if (!sets.has_value()) return std::unexpected(c.invalid(key, sets.error()));
  return *sets;
}

Decoded<http::feedback::FeedbackPayload> feedback_payload(const Call& c, std::string_view key) {
  const json* v = c.find(key);
  if (v == nullptr) return std::unexpected(c.missing(key));
  // Chooses between written text and parsed value just as favourites does.
  const auto written = model::json::member_text(c.text, key);
  auto payload = written ? http::feedback::parse_payload(*written) : http::feedback::payload_from_value(*v);
  if (!payload.has_value()) return std::unexpected(c.invalid(key, payload.error()));
  return *payload;
}

// A state slot: the object of that type that the application manages.
template <class T>
Decoded<std::shared_ptr<T>> slot(const Call& c, std::string_view key) {
  // The slot is found by the type T; key serves the error text alone. The command keeps the
  // returned pointer in a local variable, so it shares ownership of the state while it runs.
  auto state = c.app.state<T>();
  if (!state) return std::unexpected(fmt::format("state not managed for field `{}` on command `{}`", key, c.command));
  return state;
}

// The handle as the state objects that keep it want it. It lives as long
// as the process (the shell never frees it), so the pointer owns nothing.
std::shared_ptr<model::AppHandle> shared_app(ShellHandle& app) {
  // Each call makes a separate reference count, which does no harm because the deleter does
  // nothing.
  return std::shared_ptr<model::AppHandle>(&app, [](model::AppHandle*) {});
}

// --- results -------------------------------------------------------------

CommandResult null_result() { return std::string("null"); }

// Success without a value becomes the JSON text null, since the page parses a result as JSON. The
// error stays plain text and is not quoted.
CommandResult done(const std::expected<void, std::string>& r) {
  if (!r.has_value()) return std::unexpected(r.error());
  return null_result();
}

CommandResult boolean(bool b) { return std::string(b ? "true" : "false"); }

CommandResult text_result(std::string_view s) {
  std::string out;
  // A bare string would not parse as JSON on the page, so it is written as a JSON string.
  model::json::append_string(out, s);
  return out;
}

// Takes the value of a decoder or returns its error from the command.
#define SURVANE_DECODE(var, expr)                                                           \
  auto var##_decoded = (expr);                                                              \
  if (!var##_decoded.has_value()) return std::unexpected(std::move(var##_decoded.error())); \
  auto& var = *var##_decoded

// --- the commands ----------------------------------------------------------

CommandResult cmd_open_url(const Call& c) {
  // The macro can return from the command at this point. On success the named variable is a
  // reference into a hidden local that lives to the end of the function. Decoders run in the order
  // written, so the first bad argument decides the error and the command's real work has not
  // begun.
  SURVANE_DECODE(url, text(c, "url"));
  return done(open_url(url));
}

CommandResult cmd_list_nics(const Call&) { return model::to_json(net::iface_infos(net::interfaces_named())); }

CommandResult cmd_probe_url(const Call& c) {
  SURVANE_DECODE(url, text(c, "url"));
  // A URL that check_url refuses rejects the command, whereas a request that fails later is an
  // ordinary answer of false.
  if (auto ok = http::check_url(url); !ok.has_value()) return std::unexpected(ok.error());
  auto response = http::request(url, PROBE_URL_TIMEOUT);
  // Redirect statuses count as reachable: 204 and 302 give true, 404 and 500 give false, and so
  // does no response.
  return boolean(response.has_value() && response->status >= 200 && response->status <= 399);
}

CommandResult cmd_run_update(const Call& c) {
  SURVANE_DECODE(url, text(c, "url"));
  SURVANE_DECODE(sha256, text(c, "sha256"));
  return done(http::update::run_update(c.app, url, sha256));
}

CommandResult cmd_app_version(const Call&) { return text_result(APP_VERSION_TEXT); }

CommandResult cmd_check_update(const Call&) { return model::to_json(http::update::check_update_body()); }

CommandResult cmd_list_clocks(const Call& c) {
  SURVANE_DECODE(clocks, slot<survane::clock::discovery::ClockState>(c, "clock"));
  return model::to_json(clocks->store()->all());
}

CommandResult cmd_list_streams(const Call& c) {
  SURVANE_DECODE(p, protocol(c, "protocol"));
  SURVANE_DECODE(ip, slot<ip::discovery::IpState>(c, "ip"));
  return model::to_json(ip->store()->by_protocol(p));
}

CommandResult cmd_list_devices(const Call& c) {
  // The state slots are not arguments from the page. If this one is absent, the error says that
  // the state is not managed, without the "invalid args" wording.
  SURVANE_DECODE(device, slot<device::discovery::DeviceState>(c, "device"));
  return model::to_json(device->store()->all());
}

CommandResult cmd_start_monitor(const Call& c) {
  SURVANE_DECODE(stream_id, text(c, "streamId"));
  SURVANE_DECODE(left, u16(c, "left"));
  SURVANE_DECODE(right, u16(c, "right"));
  SURVANE_DECODE(device, optional_text(c, "device"));
  SURVANE_DECODE(leg, optional_unsigned(c, "leg"));
  SURVANE_DECODE(ip, slot<ip::discovery::IpState>(c, "ip"));
  SURVANE_DECODE(monitor, slot<audio::MonitorState>(c, "monitor"));
  // A null result does not prove that sound is playing: start_monitor also succeeds when the
  // stream is unknown or its destination is not multicast.
  return done(start_monitor(shared_app(c.app), *ip, *monitor, stream_id, left, right, device, leg));
}

CommandResult cmd_stop_monitor(const Call& c) {
  SURVANE_DECODE(monitor, slot<audio::MonitorState>(c, "monitor"));
  monitor->stop();
  return null_result();
}

CommandResult cmd_reset_loudness(const Call& c) {
  SURVANE_DECODE(monitor, slot<audio::MonitorState>(c, "monitor"));
  (void)monitor->reset_loudness();
  // The value returned by reset_loudness is dropped on purpose, so the page gets null whatever it
  // was.
  return null_result();
}

CommandResult cmd_list_output_devices(const Call&) { return audio::to_json(audio::output_devices()); }

CommandResult cmd_load_settings(const Call&) {
  // A damaged file is refused rather than passed off as a first start, so
  // that the page tells the user; the page then applies the defaults.
  if (auto damage = config::settings_damage()) return std::unexpected(std::move(*damage));
  // The replace handler writes a substitute character for bytes that are not valid UTF-8. With the
  // default handler dump would throw, and the page would get a failed command instead of its
  // settings.
  return config::load().dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandResult cmd_save_settings(const Call& c) {
  // Taken as any JSON value; if config::save returns an error, that becomes the command's
  // rejection.
  SURVANE_DECODE(settings, any(c, "settings"));
  return done(config::save(settings));
}

CommandResult cmd_load_favourites(const Call&) { return model::to_json(config::load_favourites()); }

CommandResult cmd_save_favourites(const Call& c) {
  // Sets that do not decode end the command here, before anything is handed to save_favourites.
  SURVANE_DECODE(sets, favourites(c, "favourites"));
  return done(config::save_favourites(sets));
}

CommandResult cmd_send_feedback(const Call& c) {
  SURVANE_DECODE(payload, feedback_payload(c, "payload"));
  return done(http::feedback::send_feedback_body(payload));
}

CommandResult cmd_mdns_available(const Call&) { return boolean(net::mdns_available()); }

CommandResult cmd_probe_local_network(const Call&) {
  net::probe_local_network();
  // The probe reports no outcome to the page; null says that the call returned.
  return null_result();
}

CommandResult cmd_show_main_window(const Call& c) { return done(show_main_window(c.app)); }

CommandResult cmd_start_ip_discovery(const Call& c) {
  // An empty list is a valid argument and reaches start as it is.
  SURVANE_DECODE(interfaces, text_list(c, "interfaces"));
  SURVANE_DECODE(ip, slot<ip::discovery::IpState>(c, "ip"));
  return done(ip->start(shared_app(c.app), interfaces));
}

CommandResult cmd_stop_ip_discovery(const Call& c) {
  SURVANE_DECODE(ip, slot<ip::discovery::IpState>(c, "ip"));
  ip->stop();
  return null_result();
}

CommandResult cmd_set_reannounce_timeout(const Call& c) {
  SURVANE_DECODE(secs, u64(c, "secs"));
  SURVANE_DECODE(ip, slot<ip::discovery::IpState>(c, "ip"));
  (void)ip->set_stream_ttl_secs(secs);
  // The result of set_stream_ttl_secs is not passed on, so null does not tell the page what became
  // of the value.
  return null_result();
}

CommandResult cmd_livewire_route(const Call& c) {
  SURVANE_DECODE(device_ip, text(c, "deviceIp"));
  // Decoded as signed, unlike streamPort, so a negative number passes this step and is given to
  // route.
  SURVANE_DECODE(rx_port, i32(c, "rxPort"));
  SURVANE_DECODE(stream_ip, text(c, "streamIp"));
  SURVANE_DECODE(stream_port, u16(c, "streamPort"));
  // The key differs from "ip" in the other commands, which changes the error text but not the
  // slot, as the lookup goes by type.
  SURVANE_DECODE(ip, slot<ip::discovery::IpState>(c, "ipState"));
  auto routed = ip::livewire::route(device_ip, rx_port, stream_ip, stream_port);
  if (!routed.has_value()) return std::unexpected(routed.error());
  // Reached after a successful route alone; a failed one has returned above and leaves the
  // terminal unrefreshed.
  ip->refresh_livewire_terminal(shared_app(c.app), device_ip);
  return null_result();
}

CommandResult cmd_list_dante_receivers(const Call& c) {
  SURVANE_DECODE(bridge, slot<dante::Bridge>(c, "dante"));
  std::vector<model::DanteRxDevice> out;
  // Asks per interface and then per device, so the time taken grows with both. Nothing is merged:
  // a device reported on two interfaces appears twice, with a different interface name in each
  // entry.
  for (const auto& nic : net::interfaces_named()) {
    const std::string nic_ip = nic.addr.to_string();
    for (const auto& [name, address] : bridge->list_dante_devices(nic_ip)) {
      auto channels = bridge->list_rx_channels(address, nic_ip);
      // A device that does not answer or has no receive channels is left out, so that it does not
      // spoil the list for the others.
      if (!channels.has_value() || channels->empty()) continue;
      out.push_back(model::DanteRxDevice{name, address, nic.name, std::move(*channels)});
    }
  }
  return model::to_json(out);
}

CommandResult cmd_list_dante_active_routes(const Call& c) {
  SURVANE_DECODE(device_ip, text(c, "deviceIp"));
  SURVANE_DECODE(nic_ip, text(c, "nicIp"));
  SURVANE_DECODE(bridge, slot<dante::Bridge>(c, "dante"));
  auto routes = bridge->list_active_routes(device_ip, nic_ip);
  // A failed query is shown as an empty list rather than as a rejection, so to the page it looks
  // the same as a device without routes.
  return model::to_json(routes.has_value() ? *routes : std::vector<model::DanteActiveRoute>{});
}

CommandResult cmd_dante_subscribe(const Call& c) {
  SURVANE_DECODE(device_ip, text(c, "deviceIp"));
  SURVANE_DECODE(rx_channel, u16(c, "rxChannel"));
  SURVANE_DECODE(tx_device, text(c, "txDevice"));
  // The sending side's channel is text, while the receiving channel is a number within u16.
  SURVANE_DECODE(tx_channel, text(c, "txChannel"));
  SURVANE_DECODE(nic_ip, text(c, "nicIp"));
  SURVANE_DECODE(bridge, slot<dante::Bridge>(c, "dante"));
  return done(bridge->subscribe(device_ip, rx_channel, tx_device, tx_channel, nic_ip));
}

CommandResult cmd_dante_unsubscribe(const Call& c) {
  SURVANE_DECODE(device_ip, text(c, "deviceIp"));
  SURVANE_DECODE(rx_channel, u16(c, "rxChannel"));
  SURVANE_DECODE(nic_ip, text(c, "nicIp"));
  SURVANE_DECODE(bridge, slot<dante::Bridge>(c, "dante"));
  return done(bridge->unsubscribe(device_ip, rx_channel, nic_ip));
}

CommandResult cmd_dante_subscribe_foreign(const Call& c) {
  SURVANE_DECODE(device_ip, text(c, "deviceIp"));
  SURVANE_DECODE(rx_channel, u16(c, "rxChannel"));
  SURVANE_DECODE(source_ip, text(c, "sourceIp"));
  SURVANE_DECODE(multicast_ip, text(c, "multicastIp"));
  SURVANE_DECODE(port, u16(c, "port"));
  SURVANE_DECODE(nic_ip, text(c, "nicIp"));
  SURVANE_DECODE(bridge, slot<dante::Bridge>(c, "dante"));
  // Both addresses are parsed before the bridge is called, because subscribe_foreign takes them as
  // numeric values. Their errors are short fixed texts without the key and command that a
  // decoder's error carries.
  auto source = net::Ipv4::parse(source_ip);
  if (!source.has_value()) return std::unexpected(std::string("invalid source ip"));
  auto group = net::Ipv4::parse(multicast_ip);
  if (!group.has_value()) return std::unexpected(std::string("invalid multicast ip"));
  // The device and interface addresses stay text; the source and group go in as the parsed
  // numbers.
  return done(bridge->subscribe_foreign(device_ip, rx_channel, source->value, group->value, port, nic_ip));
}

CommandResult cmd_start_clock_discovery(const Call& c) {
  SURVANE_DECODE(interfaces, text_list(c, "interfaces"));
  SURVANE_DECODE(clocks, slot<survane::clock::discovery::ClockState>(c, "clock"));
  return done(clocks->start(shared_app(c.app), interfaces));
}

CommandResult cmd_stop_clock_discovery(const Call& c) {
  SURVANE_DECODE(clocks, slot<survane::clock::discovery::ClockState>(c, "clock"));
  // The slot itself stays with the application, so a later start finds the same ClockState.
  clocks->stop();
  return null_result();
}

CommandResult cmd_start_device_discovery(const Call& c) {
  SURVANE_DECODE(interfaces, text_list(c, "interfaces"));
  SURVANE_DECODE(device, slot<device::discovery::DeviceState>(c, "device"));
  return done(device->start(shared_app(c.app), interfaces));
}

CommandResult cmd_stop_device_discovery(const Call& c) {
  SURVANE_DECODE(device, slot<device::discovery::DeviceState>(c, "device"));
  device->stop();
  return null_result();
}

#undef SURVANE_DECODE

// Pairs the name the page uses with a plain function pointer, which lets the whole table be a
// compile-time constant.
struct Command {
  std::string_view name;
  CommandResult (*run)(const Call&);
};

// A new command needs an entry here and a higher count. Too small a count does not compile; too
// large a one compiles and leaves trailing entries with an empty name and a null function.
constexpr std::array<Command, 34> COMMANDS{{
    {"open_url", cmd_open_url},
    {"list_nics", cmd_list_nics},
    {"probe_url", cmd_probe_url},
    {"run_update", cmd_run_update},
    {"app_version", cmd_app_version},
    {"check_update", cmd_check_update},
    {"list_clocks", cmd_list_clocks},
    {"list_streams", cmd_list_streams},
    {"list_devices", cmd_list_devices},
    {"start_monitor", cmd_start_monitor},
    {"stop_monitor", cmd_stop_monitor},
    {"reset_loudness", cmd_reset_loudness},
    {"list_output_devices", cmd_list_output_devices},
    {"load_settings", cmd_load_settings},
    {"save_settings", cmd_save_settings},
    {"load_favourites", cmd_load_favourites},
    {"save_favourites", cmd_save_favourites},
    {"send_feedback", cmd_send_feedback},
    {"mdns_available", cmd_mdns_available},
    {"probe_local_network", cmd_probe_local_network},
    {"show_main_window", cmd_show_main_window},
    {"start_ip_discovery", cmd_start_ip_discovery},
    {"stop_ip_discovery", cmd_stop_ip_discovery},
    {"set_reannounce_timeout", cmd_set_reannounce_timeout},
    {"livewire_route", cmd_livewire_route},
    {"list_dante_receivers", cmd_list_dante_receivers},
    {"list_dante_active_routes", cmd_list_dante_active_routes},
    {"dante_subscribe", cmd_dante_subscribe},
    {"dante_unsubscribe", cmd_dante_unsubscribe},
    {"dante_subscribe_foreign", cmd_dante_subscribe_foreign},
    {"start_clock_discovery", cmd_start_clock_discovery},
    {"stop_clock_discovery", cmd_stop_clock_discovery},
    {"start_device_discovery", cmd_start_device_discovery},
    {"stop_device_discovery", cmd_stop_device_discovery},
}};

const Command* lookup(std::string_view name) {
  // Names outside the length limits are turned away before the scan, so a new command's name has
  // to lie within them or it will not be found.
  if (name.size() < MIN_NAME_BYTES || name.size() > MAX_NAME_BYTES) return nullptr;
  // The comparison is exact, including case. The returned pointer refers to the constant table and
  // stays valid for the life of the process.
  for (const auto& command : COMMANDS)
    if (command.name.size() == name.size() && command.name == name) return &command;
  return nullptr;
}

// Binds the application handle to dispatch_command behind the CommandHandler interface. It keeps a
// reference, so the handle given to make_handler must outlive the handler.
class Handler final : public CommandHandler {
 public:
  explicit Handler(ShellHandle& app) : app_(app) {}
  bool dispatch(std::string_view command, std::string_view args_json, const Reply& reply) override {
    return dispatch_command(app_, command, args_json, reply);
  }

 private:
  ShellHandle& app_;
};

}  // namespace

// Uses the same lookup as dispatch_command, so a name accepted here is not answered there with
// false.
bool is_command(std::string_view name) { return lookup(name) != nullptr; }

bool dispatch_command(ShellHandle& app, std::string_view command, std::string_view args_json, const Reply& reply) {
  const Command* found = lookup(command);
  // False means that reply was not called, so answering an unknown name is left to the caller. For
  // a known command reply is called before true is returned.
  if (found == nullptr) return false;
  CommandResult result;
  try {
    // Arguments that are not JSON count as an empty object, and so do
    // nested ones too deep to be held: each names the key they sit under.
    std::string top_key;
    json args;
    // Has its own handler because excessive nesting can be blamed on one argument; the outer
    // handlers would report it merely as a failed command.
    try {
      args = json::parse(
          args_json.begin(), args_json.end(),
          [&top_key](int depth, json::parse_event_t event, json& parsed) {
            // Keys of the outermost object arrive at depth 1, so top_key is the argument being
            // read when the limit is hit. For {"url": "x", "settings": [[...]]} with the nesting
            // too deep, it is "settings".
            if (event == json::parse_event_t::key && depth == 1 && parsed.is_string())
              top_key = parsed.get<std::string>();
            model::json::check_depth(depth, event);
            return true;
          },
          false);
    } catch (const model::json::TooDeep& e) {
      // Stands in for the arguments that could not be held, because Call needs an object to refer
      // to; building the error text does not read it.
      const json none = json::object();
      if (!top_key.empty()) {
        reply(std::unexpected(Call{app, command, none, {}}.invalid(top_key, e.what())));
        return true;
      }
      // Reached when no top-level key was seen, as with deeply nested arrays. args is still null
      // from its declaration, and this mark sends it through the step below like text that is not
      // JSON.
      args = json::value_t::discarded;
    }
    // Lets commands without arguments run regardless, while the others report their first missing
    // key. Valid JSON that is not an object stays as it is, and Call::find treats its keys as
    // missing.
    if (args.is_discarded()) args = json::object();
    result = found->run(Call{app, command, args, args_json});
  } catch (const std::exception& e) {
    // Keeps a command's exception from reaching the caller and gives the page a rejection that
    // names the command.
    result = std::unexpected(fmt::format("command {} failed: {}", command, e.what()));
  } catch (...) {
    result = std::unexpected(fmt::format("command {} failed", command));
  }
  // Placed after the try block, so that an exception thrown by this reply is not caught above and
  // answered a second time.
  reply(std::move(result));
  return true;
}

std::unique_ptr<CommandHandler> make_handler(ShellHandle& app) { return std::make_unique<Handler>(app); }

// Has three outcomes: an error, a complete configuration, or success with an empty optional, which
// means that there is nothing to monitor and no error to show.
std::expected<std::optional<audio::MonitorConfig>, std::string> monitor_config(const model::StreamInfo& stream,
                                                                               std::uint16_t left, std::uint16_t right,
                                                                               const std::optional<std::string>& device,
                                                                               std::optional<std::uint64_t> leg) {
  // A view into stream, replaced below by a view into one of its legs; neither copies the text.
  std::string_view destination = stream.destination;
  std::uint16_t port = stream.port;
  // A leg out of range falls back to the stream's own destination and port. With two legs, leg 1
  // selects the second and leg 2 selects neither.
  if (leg.has_value() && *leg < stream.legs.size()) {
    destination = stream.legs[*leg].destination;
    port = stream.legs[*leg].port;
  }
  auto group = net::Ipv4::parse(destination);
  if (!group.has_value()) return std::unexpected(fmt::format("invalid destination '{}'", destination));
  // Comes before the port and codec checks, so a unicast stream ends quietly even if those would
  // have failed.
  if (!group->is_multicast()) {
    model::log::info(LOG_TARGET, "start_monitor: {} destination {} is not multicast", stream.name, group->to_string());
    return std::optional<audio::MonitorConfig>();
  }
  if (port == 0) return std::unexpected(std::string("stream has no audio port"));
  // Gives the bytes per sample for the codec, and nothing for a codec outside the supported ones,
  // which the error then lists.
  auto width = sample_width(stream.codec);
  if (!width.has_value())
    return std::unexpected(fmt::format("start_monitor: unsupported codec '{}' for stream '{}' (expected L16/L24/L32)",
                                       stream.codec, stream.name));
  audio::MonitorConfig config;
  config.device = device;
  // A stream that states no channels is treated as mono, so the count is at least 1.
  config.channels = std::max<unsigned>(1u, stream.channels);
  config.bytes_per_sample = *width;
  config.left = left;
  config.right = right;
  // Zero stands for a rate the stream does not state, and 48000 is used in its place.
  config.sample_rate = stream.sampleRate == 0 ? 48000u : stream.sampleRate;
  config.group = *group;
  config.port = port;
  // Runs last because it judges the finished configuration, including the left and right channels
  // copied above without a check. The stream's name is added to its error.
  if (auto ok = audio::check_config(config); !ok.has_value())
    return std::unexpected(fmt::format("start_monitor: stream '{}': {}", stream.name, ok.error()));
  return std::optional<audio::MonitorConfig>(config);
}

std::expected<void, std::string> start_monitor(std::shared_ptr<model::AppHandle> app, ip::discovery::IpState& ip,
                                               audio::MonitorState& monitor, std::string_view stream_id,
                                               std::uint16_t left, std::uint16_t right,
                                               const std::optional<std::string>& device,
                                               std::optional<std::uint64_t> leg) {
  auto stream = ip.store()->find(stream_id);
  // An unknown stream is logged and counts as success. This path does not touch monitor, so a
  // monitor already running is left alone.
  if (!stream.has_value()) {
    model::log::info(LOG_TARGET, "start_monitor: {} not found / not monitorable yet", stream_id);
    return {};
  }
  auto config = monitor_config(*stream, left, right, device, leg);
  if (!config.has_value()) return std::unexpected(config.error());
  // The outer value was tested above; this tests the optional inside it, which is empty for a
  // destination that is not multicast.
  if (!config->has_value()) return {};
  return monitor.start(**config, std::move(app));
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(std::string("only http(s) URLs are allowed"));
  // Double fork: the opener is never waited for, and its parent is reaped
  // at once, so no zombie is left behind.
  auto started = http::update::os::spawn_detached(http::update::OPENER, std::string(url));
  // The error is an errno value. Its message is copied into a string at once, because strerror may
  // reuse its buffer on a later call.
  if (!started.has_value()) return std::unexpected(std::string(std::strerror(started.error())));
  // Success means that the opener was started; whether it managed to show the URL is not known
  // here.
  return {};
}

}  // namespace lib::dispatch
