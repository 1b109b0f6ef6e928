// The objects behind the flat interface's opaque handles.
#ifndef RUVO_CONTEXT_H
#define RUVO_CONTEXT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "arc.h"
#include "mdns.h"
#include "ruvo.h"

// How long one active-route listing may spend on flow-status exchanges.
inline constexpr std::uint64_t FLOW_STATUS_BUDGET_MS = 10000;
// Flow-status exchanges without a reply, one after another, that end them.
inline constexpr int FLOW_STATUS_SILENT_LIMIT = 3;

struct ruvo_context {
  ruvo::mdns::browser browser;
  ruvo::arc::client client;
  std::string interface;
  std::int32_t browse_count = 0;
  std::uint64_t flow_status_budget_ms = FLOW_STATUS_BUDGET_MS;
};

struct ruvo_browse {
  ruvo_context* context = nullptr;
  bool counted = false;
  std::vector<ruvo::mdns::device_record> devices;
  std::vector<ruvo::mdns::service_record> services;
  std::vector<std::string> txt_blocks;
};

struct ruvo_device_handle {
  ruvo_context* context = nullptr;  // not owned
  std::string name;
  std::string host;
  std::string manufacturer;
  std::string model;
  std::array<std::uint8_t, 4> ip{};  // network order
  std::uint16_t port = ruvo::mdns::DEFAULT_CONTROL_PORT;
  std::uint16_t second_port = 0;
  std::atomic<std::uint16_t> sequence{1};

  std::uint16_t next_sequence() { return sequence.fetch_add(1); }
};

namespace ruvo {

// One exchange with the handle's device under its context's client
// settings (500 ms, 2 retries without a context): 0 with the reply; -3
// without a reply; -6 when the reply is shorter than 10 bytes.
std::int32_t exchange_or_fail(const ruvo_device_handle& device, const std::vector<std::uint8_t>& request,
                              std::uint16_t sequence, std::vector<std::uint8_t>& reply);

// ASCII lower-casing.
std::string lower(std::string text);

}  // namespace ruvo

#endif
