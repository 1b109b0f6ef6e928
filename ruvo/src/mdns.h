// mDNS/DNS-SD browser (RFC 6762, RFC 6763): one socket on port 5353 joined
// to 224.0.0.251 on one interface, one thread that asks on a fixed
// timetable and hands every answer and additional record to on_record,
// which keeps the device, bundle and service tables. Names age out by
// their records' TTLs; unresolved names are asked with doubling intervals
// and dropped when they stay unanswered; the query packets of one browser
// share a rate budget. The browser only asks and listens; it never answers
// or announces. IPv4 only.
#ifndef RUVO_MDNS_H
#define RUVO_MDNS_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ruvo::mdns {

using ipv4 = std::array<std::uint8_t, 4>;  // network order

inline constexpr std::uint16_t TYPE_A = 1;
inline constexpr std::uint16_t TYPE_PTR = 12;
inline constexpr std::uint16_t TYPE_TXT = 16;
inline constexpr std::uint16_t TYPE_SRV = 33;

inline constexpr int SECTION_ANSWER = 1;
inline constexpr int SECTION_AUTHORITY = 2;
inline constexpr int SECTION_ADDITIONAL = 3;

inline constexpr const char* ARC_TYPE = "_netaudio-arc._udp.local.";
inline constexpr const char* CMC_TYPE = "_netaudio-cmc._udp.local.";
inline constexpr const char* DBC_TYPE = "_netaudio-dbc._udp.local.";
inline constexpr const char* CHAN_TYPE = "_netaudio-chan._udp.local.";

// Limits on what the network can make the tables hold.
inline constexpr std::size_t MAX_NAMES = 4096;  // instance names, and new keys of every table
inline constexpr std::size_t MAX_CACHED_ADDRESSES = 4096;
inline constexpr std::size_t MAX_TXT_PAIRS = 64;
inline constexpr std::size_t MAX_NAME_TEXT = 256;
inline constexpr std::size_t MAX_LABELS = 64;
inline constexpr std::uint16_t DEFAULT_CONTROL_PORT = 4440;

using steady = std::chrono::steady_clock;

// Ageing (RFC 6762 5.2, 10.1) and the query budget.
inline constexpr std::chrono::seconds MAX_HOLD{180};        // longest a name or address is kept unrefreshed
inline constexpr std::chrono::seconds GOODBYE_HOLD{1};      // a TTL 0 record goes this long after it came
inline constexpr std::chrono::seconds UNRESOLVED_HOLD{15};  // a name that never resolves is dropped then
inline constexpr std::chrono::seconds FIRST_RETRY{1};       // then 2 s, 4 s, 8 s between questions
inline constexpr double QUERIES_PER_SECOND = 32;            // query packets of one browser
inline constexpr double QUERY_BURST = 64;
inline constexpr int SOCKET_RECEIVE_BUFFER = 1 << 21;       // asked of the kernel, which caps it at rmem_max

struct device_record {
  std::string name;
  std::string host;
  std::string manufacturer;
  std::string model;
  ipv4 ip{};
  std::uint16_t port = 0;
  std::uint16_t second_port = 0;
  bool operator==(const device_record&) const = default;
};

struct bundle_record {
  std::string device;
  std::string name;
  ipv4 ip{};
  std::uint16_t port = 0;
  bool multicast = false;
  std::vector<std::string> channels;
};

struct service_record {
  std::string type;
  std::string instance;
  std::string host;
  ipv4 ip{};
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;
};

// One instance name: when it was first seen, when its records run out, and
// the back-off of its questions while it is unresolved.
struct name_entry {
  steady::time_point seen{};
  steady::time_point expires = steady::time_point::max();
  steady::time_point ask_at{};
  int asked = 0;  // questions sent since it was last found resolved
};

struct cached_address {
  ipv4 ip{};
  steady::time_point expires = steady::time_point::max();
};

// All tables of one browser, guarded by `mutex`.
struct browser_impl {
  struct device_state {
    std::string host;
    std::string name;
    std::uint16_t arc_port = 0;
    std::uint16_t cmc_port = 0;
    ipv4 ip{};
    bool has_arc = false;
    bool has_cmc = false;
    std::unordered_map<std::string, std::string> arc_txt;
    std::unordered_map<std::string, std::string> cmc_txt;
  };
  struct bundle_state {
    std::string device;
    std::string host;
    ipv4 ip{};
    std::uint16_t port = 0;
    std::unordered_map<std::string, std::string> txt;
  };
  struct svc_state {
    std::string type;
    std::string host;
    ipv4 ip{};
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
  };

  std::map<std::string, name_entry> names;
  std::vector<std::string> pending;
  // SRV target host -> every device key / service instance whose SRV names
  // it: one host usually carries several instances (a RAVENNA device
  // announces one per session), and each needs the host's address.
  std::unordered_map<std::string, std::set<std::string>> device_hosts;
  std::unordered_map<std::string, cached_address> address_cache;
  std::unordered_map<std::string, device_state> device_states;
  std::unordered_map<std::string, bundle_state> bundle_states;
  std::vector<std::string> extra_types;
  std::unordered_map<std::string, std::string> service_types;
  std::unordered_map<std::string, svc_state> svc_states;
  std::unordered_map<std::string, std::set<std::string>> service_hosts;
  std::map<std::string, device_record> devices;
  std::map<std::string, bundle_record> bundles;
  std::map<std::string, service_record> services;
  std::mutex mutex;
  std::condition_variable changed;
  // The earliest `expires` of names and cached addresses: prune has
  // nothing to remove before it.
  steady::time_point next_expiry = steady::time_point::max();
  // A PTR record named a new instance while `names` was full: once room is
  // made, the thread browses again rather than wait for its timer.
  bool refused = false;

  // Called with the mutex held; true when a published record was written.
  bool republish_device(const std::string& key);
  bool republish_bundle(const std::string& instance);
  bool republish_service(const std::string& instance);
};

// Handles one resource record of a received packet (section 1 answer or 3
// additional; authority records change nothing) that arrived at `now`.
// Takes the mutex itself, notifies `changed` when something published
// changed. A PTR, SRV or TXT record keeps its instance name until its TTL
// runs out (at most MAX_HOLD ahead); a TTL of 0 (goodbye) leaves it
// GOODBYE_HOLD more, and a goodbye for an unknown name changes nothing. A
// TXT record replaces the instance's whole TXT set (RFC 6763 6). Never
// reads outside packet[0, size). Always returns 0.
int on_record(int section, std::uint16_t rtype, const std::uint8_t* packet, std::size_t size, std::size_t name_offset,
              std::size_t data_offset, std::size_t data_length, browser_impl& impl,
              steady::time_point now = steady::now());

// True when the instance has the address it needs (the sweep asks no more
// questions for it). Called with the mutex held.
bool resolved(const browser_impl& impl, const std::string& name);

// Removes, with the mutex held, every name whose records ran out by `now`
// and every unresolved name seen UNRESOLVED_HOLD or more before `now`,
// with their states, published records, host links and pending entries;
// a device stays while an instance of it is left. Also removes expired
// cached addresses. True when a published record went.
bool prune_locked(browser_impl& impl, steady::time_point now);
// The same, taking the mutex and notifying `changed` when needed.
void prune(browser_impl& impl, steady::time_point now);

// ---- Names (RFC 1035 4.1.4 compression) ----

// Reads one label at `offset` of a possibly compressed name, following
// pointers. On success `label` holds the label (empty at the end of the
// name) and `offset` points past it; `end` receives the offset just after
// the name in the packet once the name's first pointer or its terminator
// is met. False on a pointer outside the packet, a reserved label kind, a
// label running past the end, or too many pointer jumps.
bool read_label(const std::uint8_t* packet, std::size_t size, std::size_t& offset, std::string& label, std::size_t& end,
                int& jumps);
// The whole name as text, each label followed by '.', cut to 256
// characters; empty when it cannot be read or has more than 64 labels.
std::string read_name(const std::uint8_t* packet, std::size_t size, std::size_t offset);
// Moves `offset` past the name; false when the name cannot be read.
bool skip_name(const std::uint8_t* packet, std::size_t size, std::size_t& offset);

// The text before the first '.', ASCII-lower-cased / as it stands.
std::string instance_to_device_key(const std::string& name);
std::string first_label(const std::string& name);

// Parses DNS-SD TXT data (RFC 6763 6): at most 64 pairs; strings that
// begin with '=' or have a key byte outside 0x20..0x7E are skipped; a
// string whose length runs past the end of the data ends the parse. A
// value is cut at its first NUL byte.
std::vector<std::pair<std::string, std::string>> parse_txt(const std::uint8_t* data, std::size_t length);

// ---- Query packets ----

struct question {
  std::string name;  // may end with '.'
  std::uint16_t type = 0;
};

// Writes a standard mDNS query (identifier 0, flags 0, the questions with
// class IN and the unicast-response bit clear, no other records) into
// `buffer`; the packet size, or 0 when the questions do not fit or a name
// has a label longer than 63 bytes.
std::size_t build_query(std::uint8_t* buffer, std::size_t capacity, const std::vector<question>& questions);

// One PTR question per built-in type, then one per extra type.
std::vector<question> browse_questions(const std::vector<std::string>& extra_types);
// Groups of four names, an SRV then a TXT question for each.
std::vector<std::vector<question>> resolve_batches(const std::vector<std::string>& names);
// Groups of four hosts, one A question each.
std::vector<std::vector<question>> address_batches(const std::vector<std::string>& hosts);
// The sweep at `now`: instance names still to resolve, and hosts still to
// ask the address of (each host once), for the unresolved names whose next
// question is due, at most `limit` entries in all. Each name taken is
// asked again only after FIRST_RETRY, then twice as long each time; a name
// found resolved starts over. Takes the mutex.
std::pair<std::vector<std::string>, std::vector<std::string>> sweep(browser_impl& impl,
                                                                    steady::time_point now = steady::now(),
                                                                    std::size_t limit = SIZE_MAX);
// Moves at most `limit` names out of `pending`, in order, leaving the rest.
// Names already resolved are dropped from the list without being taken;
// known names taken start their back-off. Takes the mutex.
std::vector<std::string> take_pending(browser_impl& impl, steady::time_point now, std::size_t limit = SIZE_MAX);

// Walks a DNS message (RFC 1035 4.1): skips the questions, then hands
// each answer and additional record to `on` (section, type, owner name
// offset, data offset, data length); authority records are counted only.
// A record whose data runs past the end is skipped uncounted; a section
// that parsed fewer records than its count ends the walk. A non-zero
// result of `on` ends the section.
using record_handler = std::function<int(int section, std::uint16_t rtype, std::size_t name_offset,
                                         std::size_t data_offset, std::size_t data_length)>;
void walk_packet(const std::uint8_t* packet, std::size_t size, const record_handler& on);

// ---- Timers ----

enum class timer { browse, resolve, sweep };
// The period after `which` fired at `elapsed` since the thread started:
// short periods for the first 8 s, long ones afterwards.
std::chrono::milliseconds next_period(timer which, std::chrono::steady_clock::duration elapsed);

// Token bucket: `rate` packets a second, at most `burst` saved up.
class query_budget {
 public:
  query_budget(double rate, double burst, steady::time_point now) : rate_(rate), burst_(burst), tokens_(burst), at_(now) {}
  // Whole packets that may go out at `now`.
  std::size_t available(steady::time_point now);
  // Counts packets sent; the browse query is sent even when none is left.
  void spend(std::size_t packets);

 private:
  double rate_, burst_, tokens_;
  steady::time_point at_;
};

// The thread's timers and query budget, started at `start`: the browse
// query is due at once, resolve at 150 ms, the sweep at 2 s.
struct schedule {
  explicit schedule(steady::time_point start);
  steady::time_point started, browse_at, resolve_at, sweep_at, browsed_at;
  query_budget budget;
};

using packet_sender = std::function<void(const std::vector<question>&)>;
// The timer work of one turn of the thread at `now`: prunes the tables,
// then sends the due resolve, browse and sweep packets through `send`,
// the resolve and sweep packets within the budget (what does not fit waits
// for a later turn). When pruning made room after new instances were
// refused, the browse query goes out at once (at most once a second).
void run_timers(browser_impl& impl, schedule& s, steady::time_point now, const packet_sender& send);

// ---- The browser ----

class browser {
 public:
  browser();
  ~browser();
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  // Opens the socket on the interface named by its dotted address or its
  // name ("" or an unknown text: the default interface) and starts the
  // thread; true at once when a thread exists. False with last_error()
  // set when the socket, the group join, the bind or the thread fails.
  bool start(const std::string& interface);
  // Asks the thread to leave, joins it and closes the socket; nothing when
  // already stopped. The tables stay.
  void stop();

  // Blocks until at least `min_devices` devices are published or the
  // time-out passed (min_devices 0 always waits the whole time-out);
  // returns the published device count.
  std::size_t wait_for(std::uint64_t min_devices, std::int64_t timeout_ms);
  std::vector<device_record> devices();
  std::vector<bundle_record> bundles_for(const std::string& device);
  std::vector<service_record> services(const std::string& type);
  void add_service_type(const std::string& type);

  bool running() {
    std::lock_guard<std::mutex> guard(lifecycle);
    return thread.joinable();
  }
  int socket_fd() const { return sock; }
  int last_socket_error() const { return last_error; }
  // The tables, for the record handler and tests.
  browser_impl& state() { return *impl; }

 private:
  void run();

  std::unique_ptr<browser_impl> impl;
  // Serialises start and stop: device functions on several threads may
  // each make sure the browser runs.
  std::mutex lifecycle;
  std::thread thread;
  std::atomic<bool> stop_flag{false};
  int sock = -1;
  int last_error = 0;
};

}  // namespace ruvo::mdns

#endif
