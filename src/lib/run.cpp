#include "lib/run.h"

#include <unistd.h>

#include <cstdio>

#include "audio/monitor.h"
#include "clock/discovery.h"
#include "dante/dante.h"
#include "device/discovery.h"
#include "ip/discovery/state.h"
#include "lib/dispatch.h"

namespace shell {

void manage_core_states(ShellHandle& app) {
  manage_state(app, ip::discovery::IpState::create());
  manage_state(app, std::make_shared<audio::MonitorState>());
  manage_state(app, std::make_shared<survane::clock::discovery::ClockState>());
  manage_state(app, device::discovery::DeviceState::create());
}

std::unique_ptr<CommandHandler> make_core_handler(ShellHandle& app) {
  manage_core_states(app);
  return dispatch::make_handler(app);
}

void shutdown_core() { dante::shutdown_all(); }

void end_process(int code) {
  std::fflush(nullptr);
  // Threads of the state objects may still run and use them; exit() would
  // destroy statics under them, so the process ends here at once.
  ::_exit(code);
}

}  // namespace shell
