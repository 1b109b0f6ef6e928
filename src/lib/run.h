// Start-up and shutdown of the core inside the web-view shell: the four
// long-lived state objects, the command handler, and the end of the
// process after the event loop.
#pragma once

#include <memory>

#include "lib/shell.h"

namespace shell {

// Creates the state objects on the calling (main) thread, in this order,
// and hands each to `app`: ip::discovery::IpState, an idle
// audio::MonitorState, clock::discovery::ClockState and
// device::discovery::DeviceState (which reads or creates the MAC filter
// file). A second object of one type is fatal: "state for type '{}' is
// already being managed" on stderr and exit code 101.
void manage_core_states(ShellHandle& app);

// manage_core_states, then the command dispatcher over those objects: the
// shell's HandlerFactory for the product.
std::unique_ptr<CommandHandler> make_core_handler(ShellHandle& app);

// Runs after the event loop: shuts the Dante contexts down.
void shutdown_core();

// Ends the process with `code` without running destructors of statics or
// of the state objects: discovery, clock, device and monitor threads are
// not stopped one by one and may still be running. Flushes stdio first.
[[noreturn]] void end_process(int code);

}  // namespace shell
