/*
 * Pins the JSON text of the model records byte by byte, along with the small readers that work on
 * their protocol, id and detail rows. The writers are compared with literal texts, and their
 * output is also parsed back with nlohmann's library to check key order, compactness and validity
 * on broken input. full_stream() supplies the filled record that several tests share, and
 * default-built records show what empty fields look like. The tests keep no common state, so they
 * can run in any order.
 */
#include "model/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace model;
using ordered = nlohmann::ordered_json;

// Returns the top-level keys in the order in which they stand in the text. This needs
// ordered_json, because the plain json type sorts its keys and would hide a changed order. Text
// that is not JSON makes parse() throw, which fails the test.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> out;
  const auto parsed = ordered::parse(text);
  for (const auto& item : parsed.items()) out.push_back(item.key());
  return out;
}

// Fills the record with values that are hard to write: quotes and line breaks that need escapes,
// the largest 16-bit port, and lists with nested records.
StreamInfo full_stream() {
  StreamInfo s;
  s.id = "dante:Stage-Box";
  s.protocol = Protocol::dante;
  s.name = "Stage \"Box\"";
  s.source = "192.168.1.20";
  s.destination = "239.255.1.2";
  s.port = 65535;
  s.nic = "eth0";
  s.channels = 64;
  s.sampleRate = 96000;
  s.codec = "Dante";
  // This is 2^53 + 1, which a double cannot hold; a writer that went through floating point would
  // print a number ending in 992.
  s.lastSeenMs = 9007199254740993ull;
  s.sdp = "v=0\r\n";
  // Each row is a pair and is written as an array of two texts, not as an object, so the rows keep
  // their order and a label may occur twice.
  s.detail = {{"Service", "a\"b\nc"}, {"Discovery", "mDNS + Dante/ARC"}};
  s.redundant = true;
  s.legs = {{"primary", "239.255.1.2", 5004}, {"secondary", "239.255.2.2", 5004}};
  s.txChannels = {"L", "R"};
  s.rxChannels = 2;
  s.rxChannelList = {{1, "In 1", "Desk", "Out 1", "connected"}};
  return s;
}

// Comparing the whole text fixes the key order, the escapes and the absence of spaces at once; a
// new field in the record has to be added here too.
TEST(RecordsJson, StreamInfoFullForm) {
  EXPECT_EQ(to_json(full_stream()),
            R"({"id":"dante:Stage-Box","protocol":"dante","name":"Stage \"Box\"","source":"192.168.1.20",)"
            R"("destination":"239.255.1.2","port":65535,"nic":"eth0","channels":64,"sampleRate":96000,)"
            R"("codec":"Dante","lastSeenMs":9007199254740993,"sdp":"v=0\r\n",)"
            R"("detail":[["Service","a\"b\nc"],["Discovery","mDNS + Dante/ARC"]],"redundant":true,)"
            R"("legs":[{"label":"primary","destination":"239.255.1.2","port":5004},)"
            R"({"label":"secondary","destination":"239.255.2.2","port":5004}],"txChannels":["L","R"],)"
            R"("rxChannels":2,"rxChannelList":[{"number":1,"name":"In 1","subTxDevice":"Desk",)"
            R"("subTxChannel":"Out 1","subStatus":"connected"}]})");
}

// Empty texts, zeros and empty lists are written out and not left away, so a reader finds the same
// keys in a bare record as in a full one. The protocol is not set here and comes out as aes67.
TEST(RecordsJson, EmptyStreamHasEveryKey) {
  StreamInfo s;
  s.id = "aes67:x";
  const auto text = to_json(s);
  EXPECT_EQ(text, R"({"id":"aes67:x","protocol":"aes67","name":"","source":"","destination":"","port":0,"nic":"",)"
                  R"("channels":0,"sampleRate":0,"codec":"","lastSeenMs":0,"sdp":"","detail":[],"redundant":false,)"
                  R"("legs":[],"txChannels":[],"rxChannels":0,"rxChannelList":[]})");
}

TEST(RecordsJson, KeyOrderOfEveryRecord) {
  using Keys = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string json;
    Keys want;
  };
  // Default records are enough for this table because keys do not depend on the values. Keys of
  // nested records are not listed under their parent; keys_of() does not descend.
  const std::vector<Case> cases = {
      {"StreamInfo",
       to_json(full_stream()),
       {"id", "protocol", "name", "source", "destination", "port", "nic", "channels", "sampleRate", "codec",
        "lastSeenMs", "sdp", "detail", "redundant", "legs", "txChannels", "rxChannels", "rxChannelList"}},
      {"DeviceInfo",
       to_json(DeviceInfo{}),
       {"id", "name", "ip", "port", "secure", "url", "nic", "mac", "vendor", "lastSeenMs"}},
      {"ClockInfo",
       to_json(ClockInfo{}),
       {"id", "protocol", "name", "domain", "source", "nic", "lastSeenMs", "detail"}},
      {"DanteActiveRoute",
       to_json(DanteActiveRoute{}),
       {"rxChannelNumber", "foreign", "txChannelName", "txDeviceName", "sourceAddress", "sourcePort", "sampleRate"}},
      {"DanteRxChannel", to_json(DanteRxChannel{}), {"number", "name", "subTxDevice", "subTxChannel", "subStatus"}},
      {"DanteRxDevice", to_json(DanteRxDevice{}), {"name", "ip", "nic", "channels"}},
      {"StreamLeg", to_json(StreamLeg{}), {"label", "destination", "port"}},
      {"IfaceInfo", to_json(IfaceInfo{}), {"name", "ip"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(c.json), c.want) << c.name;
    // Compact: nlohmann's compact dump of the same document is the same text.
    EXPECT_EQ(ordered::parse(c.json).dump(), c.json) << c.name;
  }
}

TEST(RecordsJson, OtherRecordsFullForm) {
  // The records in this test are filled by position, so moving a field in a struct shifts the
  // values or stops the build. The time is 2^64 - 1, which a signed 64-bit writer would turn into
  // -1.
  ClockInfo c{"ptp:1", ClockProtocol::ptpv1, "GM", 127, "10.0.0.1", "eth1", 18446744073709551615ull, {{"Class", "6"}}};
  EXPECT_EQ(to_json(c), R"({"id":"ptp:1","protocol":"ptpv1","name":"GM","domain":127,"source":"10.0.0.1",)"
                        R"("nic":"eth1","lastSeenMs":18446744073709551615,"detail":[["Class","6"]]})");
  DeviceInfo d{"https://10.0.0.2:443/", "Node", "10.0.0.2",          443,    true,
               "https://10.0.0.2:443/", "eth0", "00:1D:C1:AA:BB:CC", "Axia", 1};
  EXPECT_EQ(to_json(d), R"({"id":"https://10.0.0.2:443/","name":"Node","ip":"10.0.0.2","port":443,"secure":true,)"
                        R"("url":"https://10.0.0.2:443/","nic":"eth0","mac":"00:1D:C1:AA:BB:CC","vendor":"Axia",)"
                        R"("lastSeenMs":1})");
  DanteRxDevice rx{"Desk", "10.0.0.3", "eth0", {{2, "In 2", "", "", "none"}}};
  EXPECT_EQ(to_json(rx), R"({"name":"Desk","ip":"10.0.0.3","nic":"eth0","channels":[{"number":2,"name":"In 2",)"
                         R"("subTxDevice":"","subTxChannel":"","subStatus":"none"}]})");
  DanteActiveRoute r{3, true, "", "", "239.1.1.1", 5004, 48000};
  EXPECT_EQ(to_json(r), R"({"rxChannelNumber":3,"foreign":true,"txChannelName":"","txDeviceName":"",)"
                        R"("sourceAddress":"239.1.1.1","sourcePort":5004,"sampleRate":48000})");
  EXPECT_EQ(to_json(std::vector<IfaceInfo>{{"eth0", "10.0.0.1"}, {"wlan0", "192.168.1.5"}}),
            R"([{"name":"eth0","ip":"10.0.0.1"},{"name":"wlan0","ip":"192.168.1.5"}])");
  // A list without records is an empty array, not null.
  EXPECT_EQ(to_json(std::vector<StreamInfo>{}), "[]");
  // An enum value on its own is a complete JSON document, a quoted text.
  EXPECT_EQ(to_json(ClockProtocol::livewire), R"("livewire")");
}

// A name with broken UTF-8 from the network neither fails nor ends the
// list: the bytes become U+FFFD and the rest is written.
TEST(RecordsJson, InvalidUtf8InEveryTextStaysValidJson) {
  auto s = full_stream();
  // C3 opens a two-byte sequence, but "(" cannot continue it. One byte is replaced and the "(" is
  // kept, so no good character is swallowed.
  s.name = "Bad\xC3(name";
  s.sdp = "s=\xFF\r\n";
  // The label is a three-byte sequence cut after two bytes. The value is a surrogate, U+D800,
  // written as three bytes, which UTF-8 forbids: A0 may not follow ED, so each byte counts as an
  // error of its own and gives its own U+FFFD.
  s.detail = {{"\xE2\x82", "\xED\xA0\x80"}};
  s.txChannels = {"\x80"};
  s.legs[0].label = "\xF0\x9F";
  const auto text = to_json(std::vector<StreamInfo>{s, full_stream()});
  // nlohmann's parser throws on invalid UTF-8, so getting past this line already shows that the
  // bad bytes are gone.
  const auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["name"], "Bad\xEF\xBF\xBD(name");
  EXPECT_EQ(parsed[0]["sdp"], "s=\xEF\xBF\xBD\r\n");
  EXPECT_EQ(parsed[0]["detail"][0][1], "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // F0 9F is the valid start of a four-byte sequence, and such a start is replaced as a whole: two
  // bytes, one U+FFFD.
  EXPECT_EQ(parsed[0]["legs"][0]["label"], "\xEF\xBF\xBD");
  // The intact record after the broken one shows that the list was written to its end.
  EXPECT_EQ(parsed[1]["name"], "Stage \"Box\"");
}

TEST(RecordsProtocol, ReaderAcceptsExactlyTheFourTexts) {
  struct Case {
    std::string text;
    std::optional<Protocol> want;
  };
  const std::vector<Case> cases = {
      {"aes67", Protocol::aes67}, {"ravenna", Protocol::ravenna}, {"livewire", Protocol::livewire},
      {"dante", Protocol::dante}, {"AES67", std::nullopt},        {"aes67 ", std::nullopt},
      {"", std::nullopt},         {"livewire-dst", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = protocol_from_text(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.want);
      // The reader and the writer must agree: an accepted text comes back unchanged, in quotes.
      EXPECT_EQ(to_json(*got), "\"" + c.text + "\"");
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
    }
  }
  // The error repeats the refused text as it was given and names the accepted ones, so its wording
  // changes with the set of protocols.
  EXPECT_EQ(protocol_from_text("AES67").error(),
            "unknown variant `AES67`, expected one of `aes67`, `ravenna`, `livewire`, `dante`");
}

// The helpers that tell Livewire destinations from sources and read a
// record's detail rows; the LWRP poll and the refresh rely on them.
TEST(Records, LivewireDestinationsAndDetailRows) {
  EXPECT_EQ(livewire_dst_id("10.0.0.5", 12), "livewire-dst:10.0.0.5:12");
  struct IdCase {
    const char* id;
    bool dst;
  };
  const IdCase ids[] = {
      {"livewire-dst:10.0.0.5:12", true},
      {"livewire-dst:", true},
      {"livewire:10.0.0.5:1", false},       // an advertised source
      {"Livewire-dst:10.0.0.5:12", false},  // ids are compared byte for byte
      {"livewire-dst10.0.0.5:12", false},
      {"aes67:livewire-dst:1", false},  // only as a prefix
      {"", false},
  };
  for (const auto& c : ids) {
    // Nothing but the id is set, so the answer has to come from the prefix "livewire-dst:", colon
    // included, and not from the protocol field.
    StreamInfo s;
    s.id = c.id;
    EXPECT_EQ(is_livewire_dst(s), c.dst) << c.id;
  }

  struct RowCase {
    const char* what;
    DetailRows rows;
    const char* label;
    const char* want;
  };
  const RowCase rows[] = {
      {"the first of two rows wins", {{"Terminal", "Node A"}, {"Terminal", "Node B"}}, "Terminal", "Node A"},
      {"labels match exactly", {{"terminal", "x"}, {"Terminal ", "y"}}, "Terminal", ""},
      {"a value may be empty", {{"Terminal", ""}, {"Terminal", "later"}}, "Terminal", ""},
      {"no rows", {}, "Terminal", ""},
      {"another label", {{"Service", "a"}, {"Terminal", "b"}}, "Service", "a"},
  };
  for (const auto& c : rows) {
    // A missing row and a row with an empty value both read as "", so a caller cannot tell them
    // apart. The search ends at the first matching label even if its value is empty.
    EXPECT_EQ(detail_row(c.rows, c.label), c.want) << c.what;
    StreamInfo s;
    s.detail = c.rows;
    // Compared with a lookup of TERMINAL_ROW and not with the wanted text, because the last case
    // asks for another label.
    EXPECT_EQ(terminal_row(s), detail_row(c.rows, TERMINAL_ROW)) << c.what;
  }
}

}  // namespace
