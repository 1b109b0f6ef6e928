#include "model/app.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>

namespace model {

std::string AppHandle::demangle(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && text) ? text : mangled;
  std::free(text);
  return out;
}

std::expected<void, std::string> AppHandle::manage_erased(std::type_index type, std::string label,
                                                          std::shared_ptr<void> state) {
  std::lock_guard lock(states_mutex_);
  if (states_.contains(type))
    return std::unexpected(fmt::format("state for type '{}' is already being managed", label));
  states_.emplace(type, std::move(state));
  return {};
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

void RecordingApp::emit(std::string_view event, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(EmittedEvent{std::string(event), std::move(payload)});
  }
  cv_.notify_all();
}

void RecordingApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

std::vector<EmittedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingApp::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == event) out.push_back(e.payload);
  return out;
}

std::vector<int> RecordingApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

void RecordingApp::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  exits_.clear();
}

std::string RecordingApp::wait_for(std::string_view event, const std::function<bool(const std::string&)>& pred,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t checked = 0;
  std::string found;
  cv_.wait_for(lock, timeout, [&] {
    for (; checked < events_.size(); ++checked) {
      const auto& e = events_[checked];
      if (e.name == event && pred(e.payload)) {
        found = e.payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace model
