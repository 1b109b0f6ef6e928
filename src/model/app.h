// The application as the core sees it: emit a named event with a JSON
// payload to the page, ask the application to exit, and reach the
// long-lived state objects by type.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace model {

// Ownership: whatever keeps the handle past the call that received it (a
// state object, a thread body, a detached job, a paced publisher) holds a
// std::shared_ptr<AppHandle>; a call that only uses it while it runs, a
// loop running on a thread included, takes AppHandle&. The shell's own
// handle lives as long as the process: the shell's parts (its command
// handler, its windows) keep it by reference, and the commands hand it on
// through a shared_ptr that owns nothing.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to the page; `payload` is one JSON value as text. Safe
  // to call from any thread; never blocks on the page.
  virtual void emit(std::string_view event, std::string payload) = 0;

  // Ends the application with this exit code once the current command has
  // returned.
  virtual void request_exit(int code) = 0;

  // Keeps one state object per type for the life of the application. A
  // second object of the same type is refused with
  // "state for type '{}' is already being managed".
  template <class T>
  std::expected<void, std::string> manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), type_label<T>(), std::move(state));
  }

  // The managed object of type T, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

 protected:
  template <class T>
  static std::string type_label() {
    return demangle(typeid(T).name());
  }

 private:
  static std::string demangle(const char* mangled);
  std::expected<void, std::string> manage_erased(std::type_index type, std::string label, std::shared_ptr<void> state);
  std::shared_ptr<void> state_erased(std::type_index type) const;

  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

struct EmittedEvent {
  std::string name;
  std::string payload;
};

// Keeps every event and exit request, for tests.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override;
  void request_exit(int code) override;

  std::vector<EmittedEvent> events() const;
  // The events of one name, oldest first.
  std::vector<std::string> payloads(std::string_view event) const;
  std::vector<int> exit_requests() const;
  void clear();

  // Waits until an event of this name whose payload satisfies `pred`
  // arrives (events already recorded count); returns that payload, or ""
  // after the time-out.
  std::string wait_for(std::string_view event, const std::function<bool(const std::string&)>& pred,
                       std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::vector<int> exits_;
};

}  // namespace model
