#include "ip/discovery/sap.h"

#include <fmt/format.h>

#include "ip/codec.h"
#include "ip/discovery/dante_poll.h"
#include "ip/discovery/probe.h"
#include "ip/discovery/publish.h"
#include "ip/sdp.h"
#include "model/bytes.h"
#include "model/json.h"
#include "model/log.h"
#include "net/listener.h"

namespace ip::discovery {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::ip::discovery";
constexpr std::string_view EM_DASH = "\u2014";
constexpr std::string_view SDP_START = "v=0";

std::string or_dash(const std::string& s) { return s.empty() ? std::string(EM_DASH) : s; }

}  // namespace

std::optional<SapMessage> parse_sap(std::span<const std::uint8_t> datagram, net::Ipv4 sender, std::string_view nic,
                                    std::uint64_t now_ms) {
  model::ByteReader r(datagram);
  r.seek(SAP_FLAGS_OFFSET);
  const std::uint8_t flags = r.u8();
  r.seek(SAP_AUTH_LEN_OFFSET);
  const std::size_t auth_words = r.u8();
  r.seek(SAP_HASH_OFFSET);
  const std::uint16_t hash = r.u16();
  r.seek(SAP_HEADER_SIZE);
  r.skip(4 * auth_words);  // the authentication data the header declares
  const auto rest = r.rest();
  if (!r.ok() || rest.size() < SDP_START.size()) return std::nullopt;

  SapMessage msg;
  msg.deletion = (flags & SAP_FLAG_DELETION) != 0;
  const std::string source = sender.to_string();

  const std::string_view payload(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto at = payload.find(SDP_START);
  if (at == std::string_view::npos) {
    if (!msg.deletion || hash == 0) return std::nullopt;
    msg.stream.id = fmt::format("aes67:{}:{:04x}", source, hash);
    return msg;
  }
  const std::string sdp = model::json::to_valid_utf8(payload.substr(at));

  const std::string session = sdp::field(sdp, "s=").value_or("");
  std::string destination;
  if (const auto c = sdp::field(sdp, "c=")) destination = sdp::parse_connection(*c).value_or("");
  const auto codec_rate = sdp::rtpmap_codec_rate(sdp);
  const std::uint16_t port = sdp::media_port(sdp).value_or(0);

  std::string key;
  if (hash != 0)
    key = fmt::format("{}:{:04x}", source, hash);
  else if (!destination.empty())
    key = fmt::format("{}:{}", destination, port);
  else
    key = fmt::format("{}/{}", source, session);

  auto& s = msg.stream;
  s.id = "aes67:" + key;
  s.protocol = model::Protocol::aes67;
  s.name = session.empty() ? "AES67 " + key : session;
  s.source = source;
  s.destination = destination;
  s.port = port;
  s.nic = std::string(nic);
  s.channels = sdp::audio_channels(sdp).value_or(0);
  s.sampleRate = codec_rate ? codec_rate->second : 0;
  s.codec = codec::aes67(codec_rate ? codec_rate->first : std::string());
  s.lastSeenMs = now_ms;
  s.detail = {{"Session", or_dash(session)},
              {"Multicast", or_dash(destination)},
              {"Source", source},
              {"Discovery", "SAP / SDP"}};
  s.redundant = sdp::dup_group(sdp).has_value();
  s.legs = sdp::redundant_legs(sdp);
  s.sdp = sdp;
  return msg;
}

SapOutcome handle_sap_datagram(std::span<const std::uint8_t> datagram, net::Ipv4 sender, const std::string& nic,
                               Store& store, const std::shared_ptr<model::AppHandle>& app) {
  auto msg = parse_sap(datagram, sender, nic, model::wall_ms());
  if (!msg) return SapOutcome::ignored;
  if (msg->deletion) {
    if (!store.remove(msg->stream.id)) return SapOutcome::unchanged;
    publish_streams(*app, store);
    return SapOutcome::changed;
  }
  const bool changed = store.upsert(std::move(msg->stream));
  if (changed) publish_streams(*app, store);
  probe_device_webui(app, false, sender, nic);
  return changed ? SapOutcome::changed : SapOutcome::unchanged;
}

std::expected<net::Socket, net::OsError> open_sap_listener(net::Ipv4 iface) {
  auto sock = net::open_listener_on(SAP_PORT, SAP_GROUP, iface, net::ReadTimeout::millis(SAP_READ_TIMEOUT.count()));
  if (sock) (void)net::set_receive_buffer(*sock, net::ANNOUNCEMENT_RECEIVE_BUFFER);
  return sock;
}

void sap_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
              std::shared_ptr<model::AppHandle> app) {
  AgeOutTimer age(model::mono_now());
  net::ListenerHooks hooks;
  hooks.open = [&] { return open_sap_listener(iface); };
  hooks.open_failed = [&](const net::OsError& e) {
    model::log::warn(LOG_TARGET, "SAP listener setup failed on {} ({}): {}; retry in 3s", nic, iface.to_string(),
                     e.text());
  };
  hooks.opened = [&] {
    model::log::info(LOG_TARGET, "SAP discovery on {}:{} via {} ({})", SAP_GROUP.to_string(), SAP_PORT, nic,
                     iface.to_string());
    age = AgeOutTimer(model::mono_now());
  };
  hooks.datagram = [&](std::span<const std::uint8_t> data, const net::Received& from) {
    (void)handle_sap_datagram(data, from.from, nic, *store, app);
  };
  hooks.turn = [&] {
    const auto now = model::mono_now();
    if (age.due(now) && store->age_out(now)) publish_streams(*app, *store);
  };
  net::run_listener(running, SAP_RETRY, SAP_BUFFER_SIZE, hooks);
}

void sap_or_dante_loop(bool sap, net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store,
                       model::RunningFlag running, std::shared_ptr<model::AppHandle> app) {
  if (sap)
    sap_loop(iface, std::move(nic), std::move(store), std::move(running), std::move(app));
  else
    libdante_poll_loop(iface, std::move(nic), std::move(store), std::move(running), std::move(app));
}

}  // namespace ip::discovery
