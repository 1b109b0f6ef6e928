// Admission rules without the network: MAC texts and arp output, the rate
// limit, URLs, vendor recognition, record building, browsed services and
// the device table with its purges and ageing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/admission.h"
#include "device/discovery.h"
#include "device/store.h"
#include "model/log.h"

namespace {

using namespace std::chrono_literals;
using device::discovery::Mac;

// Returns an optional so that a table row can hold either this or std::nullopt and be compared
// directly with a parser's result. The list must not be longer than a Mac, because std::copy does
// not check the destination; bytes left out stay zero.
std::optional<Mac> mac(std::initializer_list<std::uint8_t> b) {
  Mac m{};
  std::copy(b.begin(), b.end(), m.begin());
  return m;
}

TEST(MacText, ParseTable) {
  struct Case {
    const char* text;
    std::optional<Mac> want;
  };
  // Each part is read as a hexadecimal number and judged by its value, not by its digit count:
  // "000ff" is 255 and passes, "100" is 256 and fails. A plus sign before digits is accepted, but
  // a plus sign alone is an empty number and refuses the whole text.
  const Case cases[] = {
      {"00:0A:63:12:AB:CD", mac({0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD})},
      {"0:a:63:12:ab:cd", mac({0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD})},  // macOS drops leading zeros
      {"+2:5a:7c:0:0:+02", mac({0x02, 0x5A, 0x7C, 0x00, 0x00, 0x02})},
      {"000ff:1:2:3:4:5", mac({0xFF, 0x01, 0x02, 0x03, 0x04, 0x05})},
      {"", std::nullopt},
      {"00:0A:63:12:AB", std::nullopt},        // five parts
      {"00:0A:63:12:AB:CD:EF", std::nullopt},  // seven
      {"00:0A:63:12:AB:", std::nullopt},       // empty part
      {"100:0A:63:12:AB:CD", std::nullopt},    // above 255
      {"00:0A:63:12:AB:CG", std::nullopt},
      {"-1:0A:63:12:AB:CD", std::nullopt},
      {"+:0A:63:12:AB:CD", std::nullopt},
      {"(incomplete)", std::nullopt},
      {"<incomplete>", std::nullopt},
      {"00-0A-63-12-AB-CD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device::discovery::parse_mac_str(c.text), c.want) << c.text;
  // Writing is stricter than reading: two upper-case digits for each byte, so 0x0A gives "0A" and
  // never "a". The records and log lines compare against this form.
  EXPECT_EQ(device::discovery::mac_text(*mac({0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD})), "00:0A:63:12:AB:CD");
}

TEST(MacText, ArpOutputTable) {
  struct Case {
    const char* output;
    std::optional<Mac> want;
  };
  // The word after "at" must itself be a complete MAC, so the table form yields nothing although
  // it contains a readable address. The last row separates its words with tabs and has no final
  // newline; neither may matter.
  const Case cases[] = {
      // net-tools (Linux) and macOS forms of a complete entry
      {"? (10.212.0.2) at 02:5a:7c:00:00:02 [ether] on dut0\n", mac({0x02, 0x5A, 0x7C, 0x00, 0x00, 0x02})},
      {"? (192.168.1.20) at 0:a:63:12:ab:cd on en0 ifscope [ethernet]\n", mac({0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD})},
      // no entry, an unresolved one, the table form without "at"
      {"arp: in 2 entries no match found.\n", std::nullopt},
      {"? (10.77.0.9) at <incomplete> on dut0\n", std::nullopt},
      {"Address HWtype HWaddress Flags Mask Iface\n10.77.0.2 ether 02:5a:7c:00:00:02 C dut0\n", std::nullopt},
      {"", std::nullopt},
      {"? (10.77.0.2) at", std::nullopt},
      // the first "at" decides; a later complete one is not looked at
      {"? (10.77.0.9) at <incomplete> on dut0\n? (10.77.0.9) at 02:5a:7c:00:00:02 [ether] on dut1\n", std::nullopt},
      {"gateway (10.0.0.1)\tat\t02:5a:7c:00:00:09 [ether] on eth0", mac({0x02, 0x5A, 0x7C, 0x00, 0x00, 0x09})},
  };
  for (const auto& c : cases) EXPECT_EQ(device::discovery::mac_from_arp_output(c.output), c.want) << c.output;
}

TEST(RateLimit, FortyFiveWholeSecondsPerKey) {
  device::discovery::Attempts attempts;
  const model::Instant t0 = model::mono_now();
  // The unqualified call is found through the namespace of its first argument. The time is passed
  // in, so 90 seconds of behaviour are checked without waiting.
  EXPECT_TRUE(should_attempt(attempts, "probe:10.0.0.1", t0));
  EXPECT_FALSE(should_attempt(attempts, "probe:10.0.0.1", t0 + 44s));
  // One millisecond short of the limit is still refused, so the elapsed time must not be rounded
  // up.
  EXPECT_FALSE(should_attempt(attempts, "probe:10.0.0.1", t0 + 44999ms));
  EXPECT_TRUE(should_attempt(attempts, "http://10.0.0.1", t0 + 1s)) << "keys are independent";
  // A refused call changes nothing: 45 s after the first attempt is allowed.
  EXPECT_TRUE(should_attempt(attempts, "probe:10.0.0.1", t0 + 45s));
  // The window now counts from the attempt at 45 s: 89 - 45 = 44 is refused and 90 - 45 = 45 is
  // allowed. If the stamp had stayed at t0, the call at 89 s would pass.
  EXPECT_FALSE(should_attempt(attempts, "probe:10.0.0.1", t0 + 89s));
  EXPECT_TRUE(should_attempt(attempts, "probe:10.0.0.1", t0 + 90s));
}

TEST(RateLimit, TheAttemptMapStaysBoundedUnderAFlood) {
  using device::discovery::ADMISSION_CACHE_CAP;
  device::discovery::Attempts attempts;
  const model::Instant t0 = model::mono_now();
  // Twice the cap of distinct senders within 45 s: the map never holds
  // more than its cap, and the newest keys are the ones kept.
  const std::size_t flood = 2 * ADMISSION_CACHE_CAP;
  // Senders arrive one millisecond apart, which gives the entries distinct ages, so that "oldest"
  // is well defined when the full map has to drop one.
  for (std::size_t i = 0; i < flood; ++i) {
    const auto at = t0 + std::chrono::milliseconds(i);
    // A new key must be let through even when the map is full: room is made by dropping an old
    // entry, not by refusing the newcomer. ASSERT ends the test at the first failure instead of
    // printing one for each later sender.
    ASSERT_TRUE(should_attempt(attempts, "probe:10.78." + std::to_string(i), at)) << i;
    ASSERT_LE(attempts.at.size(), ADMISSION_CACHE_CAP) << i;
  }
  const auto last = t0 + std::chrono::milliseconds(flood - 1);
  // The refusal proves that the newest key is still stored; had it been dropped, the same call
  // would count as a first attempt and return true.
  EXPECT_FALSE(should_attempt(attempts, "probe:10.78." + std::to_string(flood - 1), last + 1s));
  // Entries past their 45 s go at the next write into the full map.
  EXPECT_TRUE(should_attempt(attempts, "probe:10.0.0.1", last + 45s));
  // At last + 45s even the newest flood entry is exactly 45 s old, so all of them are removed and
  // only the key just written remains.
  EXPECT_EQ(attempts.at.size(), 1u);
}

// The steps share one map and run in order, so each row starts from what the rows before it left.
// Moving or removing a row changes the expected sizes after it.
TEST(AgedMap, AgeingAndTheCap) {
  using Map = device::discovery::AgedMap<int, std::string>;
  const model::Instant t0 = model::mono_now();
  struct Step {
    const char* what;
    int put;  // key written (0: none) with its text
    // Offset from t0, not from the previous step.
    std::chrono::milliseconds at;
    int look;          // key looked up at `at`
    const char* want;  // nullptr: not found
    std::size_t size;  // entries afterwards
  };
  // A map of three entries holding ten seconds.
  const Step steps[] = {
      {"first entry", 1, 0ms, 1, "v1", 1},
      {"holds just before its age", 0, 9999ms, 1, "v1", 1},
      {"aged out at ten seconds", 0, 10s, 1, nullptr, 1},
      {"rewritten, holds again", 1, 10s, 1, "v1", 1},
      {"second", 2, 11s, 2, "v2", 2},
      {"third", 3, 12s, 3, "v3", 3},
      {"full map, none aged: the oldest (1) goes", 4, 13s, 1, nullptr, 3},
      {"the newest stays", 0, 13s, 4, "v4", 3},
      {"full map, two aged: both go", 5, 22s, 2, nullptr, 2},
      {"the others stay", 0, 22s, 4, "v4", 2},
      {"an aged key still looked up later", 0, 40s, 5, nullptr, 2},
  };
  // Ten seconds of age and room for three. Trace of the full map: at 13 s the keys 1, 2 and 3 were
  // written at 10, 11 and 12 s, none is aged, so key 1 makes room for 4. At 22 s the keys 2 and 3
  // are 11 and 10 s old and both go, while 4 is 9 s old and stays beside 5.
  Map map(10s, 3);
  for (const auto& s : steps) {
    const auto now = t0 + s.at;
    if (s.put != 0) map.put(s.put, "v" + std::to_string(s.put), now);
    // Looked up after the write of the same step and at the same instant. An aged entry is
    // reported as missing but not erased, which is why the size stays 1 at ten seconds and 2 at
    // forty.
    const std::string* got = map.find(s.look, now);
    if (s.want == nullptr)
      EXPECT_EQ(got, nullptr) << s.what;
    else
      EXPECT_EQ(got != nullptr ? *got : std::string("(none)"), s.want) << s.what;
    EXPECT_EQ(map.size(), s.size) << s.what;
  }
  // Unlike a look-up, prune does erase: the keys 4 and 5 are 27 and 18 s old by now.
  map.prune(t0 + 40s);
  EXPECT_EQ(map.size(), 0u);
}

TEST(InFlight, ABoundOnJobsAndNoAttemptRecordedOverIt) {
  using device::discovery::admit;
  // A bound of two, so that the third admission below is the first one over it.
  auto in_flight = std::make_shared<device::discovery::InFlight>(2);
  device::discovery::Attempts attempts;
  const model::Instant t0 = model::mono_now();
  auto recorded = [&](const std::string& key) {
    std::lock_guard lock(attempts.mutex);
    return attempts.at.contains(key);
  };

  // The returned slot is what occupies the place, so a and b have to stay alive here; a discarded
  // result would free its place at once and the bound would never be reached.
  auto a = admit(in_flight, attempts, "probe:10.0.0.1", t0);
  auto b = admit(in_flight, attempts, "probe:10.0.0.2", t0);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(in_flight->running(), 2u);

  // Over the bound: refused, and not recorded as attempted ...
  EXPECT_FALSE(admit(in_flight, attempts, "probe:10.0.0.3", t0).has_value());
  EXPECT_FALSE(recorded("probe:10.0.0.3"));
  // ... so once a job has ended, its next sighting is admitted at once.
  a.reset();
  EXPECT_EQ(in_flight->running(), 1u);
  // One millisecond later is enough only because the refusal left no stamp; a recorded attempt
  // would block this key for 45 s.
  auto c = admit(in_flight, attempts, "probe:10.0.0.3", t0 + 1ms);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(recorded("probe:10.0.0.3"));
  // Frees a place, so that the next refusal can come only from the rate limit and not from the
  // bound.
  c.reset();

  // A key refused by the rate limit gives its place back.
  EXPECT_FALSE(admit(in_flight, attempts, "probe:10.0.0.1", t0 + 1s).has_value());
  // The remaining place belongs to b. A count of 2 would mean that the refused call had kept its
  // place for a job that never runs.
  EXPECT_EQ(in_flight->running(), 1u);

  // Copies share one place; it is free when the last one goes.
  std::optional<device::discovery::AdmissionSlot> copy = *b;
  b.reset();
  EXPECT_EQ(in_flight->running(), 1u);
  copy.reset();
  EXPECT_EQ(in_flight->running(), 0u);
}

// Whether a port is the default depends on the scheme: 443 is dropped only for https and 80 only
// for http, so the crossed pairs keep their port. The result also serves as the id of a device, so
// a change of form here would change the table's keys.
TEST(Urls, DefaultPortsAreLeftOut) {
  using device::discovery::service_url;
  EXPECT_EQ(service_url(true, "192.168.1.20", 443), "https://192.168.1.20");
  EXPECT_EQ(service_url(false, "192.168.1.20", 80), "http://192.168.1.20");
  EXPECT_EQ(service_url(false, "192.168.1.20", 443), "http://192.168.1.20:443");
  EXPECT_EQ(service_url(true, "192.168.1.20", 80), "https://192.168.1.20:80");
  EXPECT_EQ(service_url(false, "192.168.1.20", 8080), "http://192.168.1.20:8080");
}

TEST(Vendor, PageTable) {
  struct Case {
    const char* page;
    std::optional<std::string> want;
  };
  // Letter case does not matter, and the tag may be upper-case too. Within the page, the order of
  // the vendor table decides and not the position in the text, so the vendor mentioned second can
  // win. A title that is empty, unterminated or without a known vendor falls back to the whole
  // page.
  const Case cases[] = {
      {"<html><head><title>Axia xNode</title></head><body>Lawo</body></html>", "Axia Audio"},
      // the title wins over the body, whatever the body names first
      {"<TITLE> Lawo Ruby </TITLE><body>axia telos</body>", "Lawo"},
      // a title without a vendor: the whole page, in table order
      {"<title>Welcome</title><body>Telos and Axia</body>", "Axia Audio"},
      {"<title>Welcome</title><body>lawo before axia</body>", "Axia Audio"},
      {"no title here, only a DHD mention", "DHD audio"},
      {"<title>Studio</title> nothing known", std::nullopt},
      {"<title>unterminated genelec", "Genelec"},
      {"", std::nullopt},
      {"<title></title>AETA", "AETA Audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(device::discovery::vendor_from_page(c.page), c.want) << c.page;
}

TEST(Records, NameFromLabelVendorOrAddress) {
  using device::discovery::device_from;
  const ip::dns::HttpSvc labelled{"Studio 1", "model=X ", 443, true};
  // A service without label or TXT, as the port probe returns it; the name then has to come from
  // the vendor or the address.
  const ip::dns::HttpSvc probed{"", "", 80, false};

  // Taken before the record is built, so it is a lower bound for lastSeenMs; the exact value
  // cannot be known.
  const auto before = model::wall_ms();
  const auto d = device_from(labelled, "192.168.1.20", "en0", "00:0A:63:12:AB:CD", "DHD audio");
  EXPECT_EQ(d.id, "https://192.168.1.20");
  EXPECT_EQ(d.url, d.id);
  EXPECT_EQ(d.name, "Studio 1");
  EXPECT_EQ(d.ip, "192.168.1.20");
  EXPECT_EQ(d.port, 443);
  EXPECT_TRUE(d.secure);
  EXPECT_EQ(d.nic, "en0");
  EXPECT_EQ(d.mac, "00:0A:63:12:AB:CD");
  EXPECT_EQ(d.vendor, "DHD audio");
  EXPECT_GE(d.lastSeenMs, before);

  EXPECT_EQ(device_from(probed, "192.168.1.20", "en0", "", "Axia Audio").name, "Axia Audio (192.168.1.20)");
  EXPECT_EQ(device_from(probed, "192.168.1.20", "en0", "", "").name, "192.168.1.20");
  EXPECT_EQ(device_from(probed, "192.168.1.20", "en0", "", "").url, "http://192.168.1.20");
}

TEST(Browsed, LabelTxtAndUrl) {
  using device::discovery::browsed_web;
  using device::discovery::BrowsedService;
  struct Case {
    BrowsedService in;
    bool secure;
    std::optional<std::string> label, txt, url;
  };
  // The length is needed because the text contains NUL bytes: without it the string would end
  // after "model=X". The parts are 8 + 15 + 7 = 30 bytes, each with its closing NUL, and each NUL
  // becomes a space, hence the trailing space expected below.
  const std::string txt_in("model=X\0vendor=Sonavel\0AoIP=1\0", 30);
  // The scheme follows the flag and not the service name, so an _https name with the flag unset
  // gives http with ":443". The label ends at the first service type in the name, and a name
  // without one is kept whole. An unset or malformed address refuses the service.
  const Case cases[] = {
      {{"Studio 1._http._tcp.local.", "192.168.1.20", 80, txt_in},
       false,
       "Studio 1",
       "model=X vendor=Sonavel AoIP=1 ",
       "http://192.168.1.20"},
      {{"Studio 1._https._tcp.local.", "192.168.1.20", 443, ""}, true, "Studio 1", "", "https://192.168.1.20"},
      {{"Studio 1._https._tcp.local.", "192.168.1.20", 443, ""}, false, "Studio 1", "", "http://192.168.1.20:443"},
      {{"Odd name", "10.0.0.5", 8080, ""}, false, "Odd name", "", "http://10.0.0.5:8080"},
      {{"A._http._x._http._tcp.local.", "10.0.0.5", 80, ""}, false, "A", "", "http://10.0.0.5"},
      {{"Unresolved._http._tcp.local.", "0.0.0.0", 0, ""}, false, std::nullopt, std::nullopt, std::nullopt},
      {{"Bad._http._tcp.local.", "10.0.0", 80, ""}, false, std::nullopt, std::nullopt, std::nullopt},
      {{"Bad._http._tcp.local.", "", 80, ""}, false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = browsed_web(c.in, c.secure);
    // A missing url in the row stands for "refused". ASSERT is needed here, because the lines
    // below dereference both sides.
    ASSERT_EQ(got.has_value(), c.url.has_value()) << c.in.name;
    if (!got) continue;
    EXPECT_EQ(got->svc.name, *c.label);
    EXPECT_EQ(got->svc.txt, *c.txt);
    EXPECT_EQ(got->svc.port, c.in.port);
    EXPECT_EQ(got->svc.secure, c.secure);
    EXPECT_EQ(got->url, *c.url);
  }
}

model::DeviceInfo dev(std::string url, std::string name, std::string nic = "eth0", std::string mac_str = "") {
  model::DeviceInfo d;
  // The id has to be copied before url is moved from on the next line. The ip field is left unset;
  // a test that depends on it fills it in.
  d.id = url;
  d.url = std::move(url);
  d.name = std::move(name);
  d.nic = std::move(nic);
  d.mac = std::move(mac_str);
  return d;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> ids(const std::vector<model::DeviceInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

TEST(Table, UpsertAndOrder) {
  device::discovery::Store store;
  const auto t0 = model::mono_now();
  EXPECT_TRUE(store.upsert(dev("http://10.0.0.2", "b"), false, t0));
  EXPECT_TRUE(store.upsert(dev("http://10.0.0.1", "b"), false, t0));
  EXPECT_TRUE(store.upsert(dev("http://10.0.0.3", "a"), false, t0));
  EXPECT_TRUE(store.upsert(dev("http://10.0.0.4", "ab"), false, t0));
  EXPECT_TRUE(store.upsert(dev("http://10.0.0.5", "\xc3\xa9"), false, t0));  // é sorts after ASCII as bytes
  EXPECT_TRUE(store.upsert(dev("http://10.0.0.6", "B"), false, t0));
  // Sorted by the bytes of the name, then by URL: "B" (0x42) comes before "a" (0x61), and the two
  // devices named "b" come out as .1, .2 although .2 was inserted first. The bytes must compare as
  // unsigned, or 0xC3 would sort to the front.
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"http://10.0.0.6", "http://10.0.0.3", "http://10.0.0.4",
                                                        "http://10.0.0.1", "http://10.0.0.2", "http://10.0.0.5"}));

  // Replacing a URL reports no insertion and takes the new record, flag and stamp.
  auto replaced = dev("http://10.0.0.1", "b");
  replaced.vendor = "Lawo";
  EXPECT_FALSE(store.upsert(replaced, true, t0 + 5s));
  const auto e = store.find("http://10.0.0.1");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->info.vendor, "Lawo");
  EXPECT_TRUE(e->own);
  EXPECT_EQ(e->seen, t0 + 5s);
  EXPECT_EQ(store.size(), 6u);
}

TEST(Table, FullTableRefusesNewDevicesUntilOneAgesOut) {
  model::log::CaptureSink log;
  device::discovery::Store store;
  const auto t0 = model::mono_now();
  auto url = [](std::size_t i) { return fmt::format("http://10.1.{}.{}", i / 256, i % 256); };
  // Only the first entry is marked and stamped at 30 s; the rest carry t0. At t0 + 100s the oldest
  // are 100 s old, short of the 120 s limit, so the table is still full for the refusals below.
  for (std::size_t i = 0; i < device::discovery::DEVICE_TABLE_CAP; ++i)
    ASSERT_TRUE(store.upsert(dev(url(i), "d"), i == 0, t0 + std::chrono::seconds(i == 0 ? 30 : 0)));
  // A marked service skips the filter but not the cap.
  EXPECT_FALSE(store.upsert(dev("http://10.2.0.1", "late"), true, t0 + 100s));
  EXPECT_FALSE(store.upsert(dev("http://10.2.0.2", "later"), false, t0 + 100s));
  EXPECT_EQ(store.size(), device::discovery::DEVICE_TABLE_CAP);
  EXPECT_FALSE(store.find("http://10.2.0.1").has_value());
  std::size_t warnings = 0;
  for (const auto& r : log.records()) warnings += r.text.starts_with("device table full (1024 entries)") ? 1 : 0;
  EXPECT_EQ(warnings, 1u) << "one warning while the table stays full";
  EXPECT_TRUE(log.has(model::log::Level::warn, "device table full (1024 entries): refusing http://10.2.0.1"));

  // A known device is still renewed and replaced.
  EXPECT_TRUE(store.touch(url(5), t0 + 100s));
  // False here means "replaced", while for the newcomers above it meant "refused"; the name check
  // that follows tells the two apart.
  EXPECT_FALSE(store.upsert(dev(url(6), "renamed"), false, t0 + 100s));
  EXPECT_EQ(store.find(url(6))->info.name, "renamed");

  // Once the others have aged out, the newcomer is taken at once.
  EXPECT_TRUE(store.upsert(dev("http://10.2.0.1", "late"), true, t0 + 120s));
  // At 120 s the first entry is 90 s old and the two handled at 100 s are 20 s old. The other 1021
  // have reached the limit and are removed by the insertion itself, without a separate prune.
  EXPECT_EQ(store.size(), 4u) << "the first, the renewed, the replaced and the newcomer";
}

TEST(Table, OneAddressHoldsAtMostItsShareOfPages) {
  // One responder announcing thousands of its own services: the first
  // pages of that address are kept, the rest refused, and a device at
  // another address still gets in; pages already held are renewed.
  model::log::CaptureSink log;
  device::discovery::Store store;
  const auto t0 = model::mono_now();
  // The port makes each URL distinct while the ip stays the same, so the pages count against one
  // address. The ip is formatted into the URL before it is moved.
  auto page = [](std::string ip, int port) {
    auto d = dev(fmt::format("http://{}:{}", ip, port), "p");
    d.ip = std::move(ip);
    return d;
  };
  // The result is ignored because most of these calls are refused. All of them are marked as own,
  // which shows that the mark does not lift the limit for an address.
  for (int i = 0; i < 2500; ++i) store.upsert(page("10.84.0.66", 20000 + i), true, t0);
  EXPECT_EQ(store.size(), device::discovery::DEVICE_PAGES_PER_ADDRESS);
  EXPECT_TRUE(store.upsert(page("10.84.0.9", 80), false, t0)) << "a real device at its own address";
  EXPECT_TRUE(store.upsert(page("10.84.0.9", 443), false, t0)) << "and its second page";
  EXPECT_FALSE(store.upsert(page("10.84.0.66", 20000), true, t0 + 1s)) << "a held page is replaced, not refused";
  // upsert returns false for a refusal too, so the new stamp is the proof that the held page was
  // really replaced.
  EXPECT_EQ(store.find("http://10.84.0.66:20000")->seen, t0 + 1s);
  std::size_t warnings = 0;
  for (const auto& r : log.records()) warnings += r.text.starts_with("device table: 10.84.0.66 already has") ? 1 : 0;
  EXPECT_EQ(warnings, 1u) << "one warning for the flood within the interval";
}

TEST(Table, AgeingAtOneHundredTwentyWholeSeconds) {
  device::discovery::Store store;
  const auto t0 = model::mono_now();
  store.upsert(dev("http://10.0.0.1", "one"), false, t0);
  store.upsert(dev("http://10.0.0.2", "two"), true, t0);
  EXPECT_FALSE(store.prune(t0 + 119999ms));
  // A sighting renews only `seen`.
  auto before = store.find("http://10.0.0.2")->info;
  EXPECT_TRUE(store.touch("http://10.0.0.2", t0 + 100s));
  EXPECT_EQ(store.find("http://10.0.0.2")->info, before);
  // Renewing an unknown URL reports false and must not create an entry.
  EXPECT_FALSE(store.touch("http://10.0.0.9", t0 + 100s));
  // The first device is exactly 120 s old and goes; the second was renewed at 100 s and is 20 s
  // old. Its own flag gives no protection: it leaves at 220 s, 120 s after that renewal.
  EXPECT_TRUE(store.prune(t0 + 120s));
  EXPECT_EQ(ids(store.all()), std::vector<std::string>{"http://10.0.0.2"});
  EXPECT_FALSE(store.prune(t0 + 219s));
  EXPECT_TRUE(store.prune(t0 + 220s));
  EXPECT_EQ(store.size(), 0u);
}

TEST(Table, InterfaceAndFilterPurges) {
  device::discovery::Store store;
  const auto t0 = model::mono_now();
  store.upsert(dev("http://10.0.0.1", "listed", "eth0", "02:5A:7C:00:00:01"), false, t0);
  store.upsert(dev("http://10.0.0.2", "outside", "eth0", "0A:BB:CC:00:00:03"), false, t0);
  store.upsert(dev("http://10.0.0.3", "no mac", "eth0", ""), false, t0);
  store.upsert(dev("http://10.0.0.4", "own outside", "eth0", "0A:BB:CC:00:00:04"), true, t0);
  store.upsert(dev("http://10.0.0.5", "own no mac", "eth0", ""), true, t0);
  store.upsert(dev("http://10.0.0.6", "other nic", "eth1", "02:5A:7C:00:00:06"), true, t0);
  store.upsert(dev("http://10.0.0.7", "no nic", "", "02:5A:7C:00:00:07"), false, t0);

  // An only-comments filter purges nothing.
  EXPECT_FALSE(store.purge_unlisted(device::macfilter::MacFilter::parse("# nothing\n#\n")));
  EXPECT_EQ(store.size(), 7u);

  // Removes the eth1 device although it is marked as own, but keeps the one without an interface
  // name. The repeated call returns false because nothing is left to remove.
  EXPECT_TRUE(store.retain_nics({"eth0"}));
  EXPECT_FALSE(store.retain_nics({"eth0"}));
  // Unmarked devices need a listed MAC, so "outside" and "no mac" go, while marked ones stay
  // whatever their MAC is. The survivors are then expected in name order: "listed", "no nic", "own
  // no mac", "own outside".
  EXPECT_TRUE(store.purge_unlisted(device::macfilter::MacFilter::parse("# Tarvik AG\n02:5A:7C\n")));
  EXPECT_EQ(ids(store.all()),
            (std::vector<std::string>{"http://10.0.0.1", "http://10.0.0.7", "http://10.0.0.5", "http://10.0.0.4"}));
}

}  // namespace
