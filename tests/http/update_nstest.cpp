// Update check and installation against an HTTPS server in the peer
// namespace (Python's http.server in ssl, certificate from a test CA made
// here and trusted through SSL_CERT_FILE), with a real Debian package made
// by dpkg-deb, and a stand-in "xdg-open" first on PATH that records its
// arguments and the SHA-256 of the file it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http.h"
#include "http/update.h"
#include "model/app.h"
#include "model/log.h"
#include "support/bed_suite.h"
#include "support/updates_certs.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace upd = http::update;

namespace {

// The ports here must match the ones handed to update_server.py in SetUpTestSuite, 8443 for TLS
// and 8080 for plain HTTP. The address must also be the one named in the test certificate, or the
// TLS fetches fail.
const std::string BASE = "https://10.77.0.2:8443";
const std::string PLAIN_BASE = "http://10.77.0.2:8080";
const std::string DEB_NAME = "survane_35.1028_amd64.deb";
const std::string DEB_URL = BASE + "/pkg/" + DEB_NAME;
// Serves two purposes: it is the fallback expected when a manifest names no URL, and, since it
// ends in .exe, it is an installer name that run_update turns down.
const std::string DEFAULT_URL = BASE + "/pkg/Pelandor_Setup.exe";

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be hashed, copied or served as soon as this returns. An existing file is replaced.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  const std::string s = testbed::read_file(path);
  return {s.begin(), s.end()};
}

// One server, one set of served files and one set of digests are shared by the whole suite through
// static members. What a test leaves behind, the temporary folder's contents and the launch
// record, is cleared by SetUp before the next one. TMPDIR and PATH point into the bed's folder, so
// downloads and launches can be observed there.
class UpdatePeer : public testbed::BedSuite<UpdatePeer, testbed::TESTS_IN_DUT> {
 protected:
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    const std::string d = bed_->dir();
    if (!testbed::make_test_certificates(d, "IP:10.77.0.2", &why_) || !make_package(d)) {
      why_ = "could not make the test files: " + why_;
      close_bed();
      return;
    }
    // The package is built anew in each run, so the digests are computed from the files on disk
    // instead of being written down as constants.
    digest_ = http::sha256_hex(bytes_of(d + "/www/pkg/" + DEB_NAME));
    exe_digest_ = http::sha256_hex(bytes_of(d + "/www/pkg/Pelandor_Setup.exe"));
    write_file(d + "/www/dir/index.html", "<p>a folder, not an installer</p>");
    // A byte-for-byte copy, so digest_ holds for the name in capitals too.
    fs::copy_file(d + "/www/pkg/" + DEB_NAME, d + "/www/pkg/SURVANE_35.1028.DEB");
    index_digest_ = http::sha256_hex(bytes_of(d + "/www/dir/index.html"));
    const std::string www = d + "/www";
    write_file(www + "/m/crlf.txt", "35.1028\r\n" + DEB_URL + "\r\n" + digest_ + "\r\n");
    write_file(www + "/m/caps.txt", "36.0.0\n" + DEB_URL + "\n" + upper(digest_) + "\n");
    // Version only: the check has to fill in the default URL and leave the digest empty.
    write_file(www + "/m/oneline.txt", "35.1028");
    write_file(www + "/m/same.txt", "35.1027\n\n\n");
    // Older only if the parts compare as numbers: 2 is less than 1027 in 35.2.0 against 35.1027,
    // while as text "2" sorts after "1". The spaces round the version and the extra fourth line
    // must do no harm.
    write_file(www + "/m/older.txt", "  35.2.0  \n" + DEB_URL + "\n" + digest_ + "\nignored\n");

    // The stand-in opener: one line per launch, "{argc} {path} {sha256}".
    launches_ = d + "/launches.txt";
    // The script hashes the file at the moment it is opened, so a test can tell which bytes the
    // opener really saw. Recording the argument count shows that the path arrived as a single
    // argument.
    write_file(d + "/bin/xdg-open",
               "#!/bin/sh\nsum=$(sha256sum \"$1\" | cut -d' ' -f1)\nprintf '%s %s %s\\n' \"$#\" \"$1\" \"$sum\" >> '" +
                   launches_ + "'\n");
    fs::permissions(d + "/bin/xdg-open", fs::perms::owner_all);
    path_ = d + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    tmp_ = d + "/tmp";
    fs::create_directories(tmp_);

    auto& server = bed_->spawn_peer({"/usr/bin/python3", testbed::source_dir() + "/tests/http/update_server.py", "8443",
                                     www, d + "/server.pem", d + "/server.key", "8080"});
    // Kept so that tests can search the server's output for the requests it did or did not
    // receive.
    server_ = &server;
    if (!server.wait_for_output("ready", 10s)) {
      why_ = "update server did not start: " + server.output();
      close_bed();
      return;
    }
    ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("PATH", path_.c_str(), 1);
    ::setenv("SURVANE_UPDATE_DOWNLOAD_URL", DEFAULT_URL.c_str(), 1);
  }

  static void TearDownTestSuite() {
    close_bed();
    for (const char* v : {"SSL_CERT_FILE", "TMPDIR", "SURVANE_UPDATE_DOWNLOAD_URL", "SURVANE_UPDATE_MANIFEST_URL"})
      ::unsetenv(v);
  }

  void SetUp() override {
    BedSuite::SetUp();
    // If the suite's set-up stopped early, tmp_ may still be empty, and iterating over an empty
    // path would throw.
    if (IsSkipped()) return;
    for (const auto& e : fs::directory_iterator(tmp_)) fs::remove_all(e.path());
    // A missing file is no error here; fs::remove then just returns false.
    fs::remove(launches_);
  }

  // A minimal binary package, built by dpkg-deb as a real installer would be.
  static bool make_package(const std::string& d) {
    const std::string root = d + "/pkgroot";
    write_file(root + "/DEBIAN/control",
               "Package: survane\nVersion: 35.1028\nArchitecture: amd64\nMaintainer: Test <t@example.net>\n"
               "Description: test package\n");
    write_file(root + "/usr/share/doc/survane/README", "test payload\n");
    write_file(d + "/www/pkg/Pelandor_Setup.exe", "MZ not really an installer");
    fs::create_directories(d + "/www/pkg");
    std::string out;
    // With --root-owner-group the packed files are recorded as owned by root without the build
    // running as root. The tool's output becomes the reason shown when the build fails.
    if (testbed::Bed::run({"dpkg-deb", "--root-owner-group", "--build", root, d + "/www/pkg/" + DEB_NAME}, &out) != 0) {
      why_ = out;
      return false;
    }
    return true;
  }

  // Before the first launch the file does not exist; the stream then fails to open and the result
  // is an empty list, which tests read as "nothing was launched".
  static std::vector<std::string> launch_lines() {
    std::vector<std::string> out;
    std::ifstream in(launches_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The opener is not waited for: give it a moment to write its line.
  static std::vector<std::string> wait_launches(std::size_t n) {
    // Polls for at most about 5 s (100 rounds of 50 ms) and then returns whatever is there, so
    // callers must still check the number of lines.
    for (int i = 0; i < 100 && launch_lines().size() < n; ++i) std::this_thread::sleep_for(50ms);
    return launch_lines();
  }

  // Lists the top level only: a private folder with the installer inside counts as one entry.
  static std::vector<fs::path> tmp_entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path());
    return out;
  }

  static testbed::Process* server_;
  static std::string digest_, exe_digest_, index_digest_, launches_, path_, tmp_;
};

testbed::Process* UpdatePeer::server_ = nullptr;
std::string UpdatePeer::digest_, UpdatePeer::exe_digest_, UpdatePeer::index_digest_, UpdatePeer::launches_,
    UpdatePeer::path_, UpdatePeer::tmp_;

}  // namespace

TEST_F(UpdatePeer, CheckReadsTheManifestsAsServed) {
  struct Case {
    std::string manifest;
    bool available;
    std::string latest, url, sha256;
  };
  // Built inside the test because digest_ is filled in only during the suite's set-up. The digest
  // in capitals is expected back unchanged: the check passes it on as served, and the comparison
  // without case belongs to run_update.
  const std::vector<Case> cases = {
      {"/m/crlf.txt", true, "35.1028", DEB_URL, digest_},   {"/m/caps.txt", true, "36.0.0", DEB_URL, upper(digest_)},
      {"/m/oneline.txt", true, "35.1028", DEFAULT_URL, ""}, {"/m/same.txt", false, "35.1027", DEFAULT_URL, ""},
      {"/m/older.txt", false, "35.2.0", DEB_URL, digest_},  {"/m/missing.txt", false, "", DEFAULT_URL, ""},  // 404
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto s = upd::check_update_body(upd::Endpoints{BASE + c.manifest, DEFAULT_URL});
    EXPECT_EQ(s, (upd::UpdateStatus{c.available, "35.1027", c.latest, c.url, c.sha256}));
  }
  // The same manifest over plain HTTP is not even asked for.
  const auto plain = upd::check_update_body(upd::Endpoints{PLAIN_BASE + "/m/crlf.txt?plain", DEFAULT_URL});
  EXPECT_EQ(plain, (upd::UpdateStatus{false, "35.1027", "", DEFAULT_URL, ""}));
  // The query marks this request. The same manifest was fetched over HTTPS in the loop above, so a
  // search for the bare path would find that earlier request.
  EXPECT_EQ(server_->output().find("/m/crlf.txt?plain"), std::string::npos);
}

TEST_F(UpdatePeer, CheckWithoutServerIsNotAvailableAndKeepsTheDefault) {
  // The environment is how a build is pointed at another server.
  ::setenv("SURVANE_UPDATE_MANIFEST_URL", "https://10.77.0.2:9/updates/survane/linux_version.txt", 1);
  const auto s = upd::check_update_body();
  ::setenv("SURVANE_UPDATE_MANIFEST_URL", (BASE + "/m/crlf.txt").c_str(), 1);
  // The variable changed between two calls in one process, so this passes only if the endpoints
  // are read again for each check.
  const auto found = upd::check_update_body();
  ::unsetenv("SURVANE_UPDATE_MANIFEST_URL");
  EXPECT_EQ(s, (upd::UpdateStatus{false, "35.1027", "", DEFAULT_URL, ""}));
  EXPECT_TRUE(found.available);
  EXPECT_EQ(found.url, DEB_URL);
}

TEST_F(UpdatePeer, VerifiedPackageIsSavedPrivatelyOpenedOnceAndExitRequested) {
  model::log::CaptureSink log;
  model::RecordingApp app;
  // A digest in capitals matches the computed lower-case one.
  const auto r = upd::run_update(app, DEB_URL, "  " + upper(digest_) + "\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  // Exactly one exit request, with code 0.
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});

  const auto entries = tmp_entries();
  ASSERT_EQ(entries.size(), 1u);
  const fs::path folder = entries[0];
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(folder.filename().string().rfind("survane-update-", 0), 0u) << folder;
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const fs::path file = folder / DEB_NAME;
  EXPECT_EQ(http::sha256_hex(bytes_of(file)), digest_);

  const auto lines = wait_launches(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1 " + file.string() + " " + digest_);
  // A second launch would run on its own and could write its line late, so the count is taken
  // again after a pause.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(launch_lines().size(), 1u);

  EXPECT_TRUE(log.has(model::log::Level::info, "update checksum verified (" + digest_ + ")"));
  EXPECT_TRUE(log.has(model::log::Level::info, "update saved to " + file.string() + ", launching installer"));
}

TEST_F(UpdatePeer, RefusalsLeaveNoFileNoLaunchNoExit) {
  struct Case {
    std::string name, url, sha256, error, requested_path;
  };
  // As long as a real SHA-256 in hex, so the refusal comes from comparing the digests and not from
  // a malformed one.
  const std::string wrong(64, '0');
  const std::vector<Case> cases = {
      {"wrong digest", DEB_URL, wrong, "checksum mismatch: expected " + wrong + ", got " + digest_, "/pkg/" + DEB_NAME},
      {"no digest", DEB_URL, " \t", "update has no SHA-256 in version.txt \u2014 refusing to run unverified installer",
       "/pkg/" + DEB_NAME},
      {"not found", BASE + "/pkg/gone.deb", digest_, "HTTP 404", "/pkg/gone.deb"},
      {"query in the name", DEB_URL + "?v=2", digest_, "update URL does not point to a valid installer filename",
       "/pkg/" + DEB_NAME + "?v=2"},
      {"trailing slash", BASE + "/dir/", index_digest_, "update URL does not point to a valid installer filename",
       "/dir/"},
      {"default installer is no package", DEFAULT_URL, exe_digest_,
       "update URL does not point to a valid installer filename", "/pkg/Pelandor_Setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::RecordingApp app;
    const auto r = upd::run_update(app, c.url, c.sha256);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(app.exit_requests().empty());
    EXPECT_TRUE(tmp_entries().empty());
    // Each of these refusals comes after the download, so the request must be in the server's
    // output. The newline ends the match at the full path: without it, "/pkg/" + DEB_NAME would
    // also match the request with "?v=2".
    EXPECT_NE(server_->output().find("GET " + c.requested_path + "\n"), std::string::npos);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(launch_lines().empty());
}

TEST_F(UpdatePeer, PlainHttpIsRefusedBeforeAnyRequest) {
  model::RecordingApp app;
  const std::string path = "/pkg/" + DEB_NAME + "#plain";
  const auto r = upd::run_update(app, PLAIN_BASE + path, digest_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "update URL must be https://");
  // The same URL over plain HTTP does reach the server: the refusal above
  // was not a failed request.
  ASSERT_TRUE(http::get_bytes(PLAIN_BASE + "/pkg/" + DEB_NAME + "?probe").has_value());
  EXPECT_NE(server_->output().find("GET /pkg/" + DEB_NAME + "?probe"), std::string::npos);
  EXPECT_EQ(server_->output().find("#plain"), std::string::npos);
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST_F(UpdatePeer, BytesThatWouldSplitTheRequestAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string url, error;
  };
  // The error names the first refused byte in the path. In the second URL the space before
  // HTTP/1.0 precedes the carriage return, hence 0x20 and not 0x0D.
  const std::vector<Case> cases = {
      {DEB_URL + "\r\nX-Injected: 1", "URL path holds byte 0x0D: control bytes, space and DEL are refused"},
      {DEB_URL + " HTTP/1.0\r\nX-Injected: 1\r\n\r\n",
       "URL path holds byte 0x20: control bytes, space and DEL are refused"},
  };
  // The output also holds the requests of earlier tests, so only what is added after this offset
  // is searched.
  const std::size_t seen = server_->output().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    model::RecordingApp app;
    const auto r = upd::run_update(app, c.url, digest_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(app.exit_requests().empty());
    EXPECT_TRUE(tmp_entries().empty());
  }
  // Gives a request that did slip out time to appear in the output before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->output().substr(seen).find("GET "), std::string::npos) << server_->output().substr(seen);
}

TEST_F(UpdatePeer, SuffixIsMatchedWithoutCaseAndTheNameKeepsItsOwn) {
  model::RecordingApp app;
  const auto r = upd::run_update(app, BASE + "/pkg/SURVANE_35.1028.DEB", digest_);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto entries = tmp_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(entries[0] / "SURVANE_35.1028.DEB"));
  EXPECT_EQ(wait_launches(1).size(), 1u);
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
}

TEST_F(UpdatePeer, PlantedLinkUnderTheNameIsNotFollowed) {
  // Another user of the shared folder plants the installer's name as a link
  // to a file of their choosing, and a copy of an unverified file beside it.
  const fs::path victim = fs::path(bed_->dir()) / "victim.txt";
  write_file(victim, "keep me");
  fs::create_symlink(victim, fs::path(tmp_) / DEB_NAME);

  model::RecordingApp app;
  const auto r = upd::run_update(app, DEB_URL, digest_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(testbed::read_file(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(fs::path(tmp_) / DEB_NAME));

  const auto lines = wait_launches(1);
  ASSERT_EQ(lines.size(), 1u);
  // Cuts the path out of "1 path sha256". For "1 /t/f ab" the last space is at 6, so 4 characters
  // from position 2 give "/t/f". Searching for the last space keeps a path with spaces whole.
  const std::string opened = lines[0].substr(2, lines[0].rfind(' ') - 2);
  EXPECT_NE(opened, (fs::path(tmp_) / DEB_NAME).string());
  // The opened file lies exactly one folder below tmp_, in the new private folder, where the
  // planted name cannot collide with it.
  EXPECT_EQ(fs::path(opened).parent_path().parent_path(), fs::path(tmp_));
  EXPECT_EQ(lines[0].substr(lines[0].rfind(' ') + 1), digest_);
}

TEST_F(UpdatePeer, MissingOpenerGivesTheSystemTextAndKeepsTheFile) {
  ::setenv("PATH", (bed_->dir() + "/nowhere").c_str(), 1);
  model::RecordingApp app;
  const auto r = upd::run_update(app, DEB_URL, digest_);
  ::setenv("PATH", path_.c_str(), 1);
  // PATH is put back before the first assertion, because a failing ASSERT returns from the test at
  // once and would leave the later tests without their opener.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_TRUE(app.exit_requests().empty());
  const auto entries = tmp_entries();
  // The file is saved before the opener is started, so a failed start leaves the folder and the
  // verified package in place, unlike the earlier refusals, which leave nothing.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(entries[0] / DEB_NAME));
}
