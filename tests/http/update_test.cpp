// Version keys, manifest reading and the status's JSON form; the network
// paths run in update_nstest.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "http/update.h"
#include "model/app.h"

namespace upd = http::update;

// Three parts a.b.c give a*10000 + b*100 + c, so "1.200.5" is 10000 + 20000 + 5 = 30005. Two parts
// need exactly four digits after the dot, read as one number: "35.1027" is 350000 + 1027, the same
// key as 35.10.27. Both spellings therefore compare on one scale. A sum or a part beyond 64 bits
// gives no key, since a wrapped value would order versions wrongly.
TEST(VersionKey, FormsAndRefusals) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> key;
  };
  const std::vector<Case> cases = {
      {"35.1027", 351027},
      {"35.1028", 351028},
      {" 35.1027\r\n", 351027},
      {"36.0.0", 360000},
      {"35.2.0", 350200},
      {"35.1.28", 350128},
      {"1.200.5", 30005},  // parts are not limited to two digits
      {"+1.+2.+3", 10203},
      {"35.0819", 350819},
      {"v36", std::nullopt},
      {"36", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"35.102", std::nullopt},  // second part of another length
      {"35.10277", std::nullopt},
      {"35.10a7", std::nullopt},
      {"1..3", std::nullopt},  // empty part
      {"1.2.-3", std::nullopt},
      {"1.2.3a", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551615.0.0", std::nullopt},  // a*10000 overflows
      {"1844674407370955.0.0", 18446744073709550000u},
      {"0.0.18446744073709551615", 18446744073709551615u},
      {"0.1.18446744073709551615", std::nullopt},
      {"18446744073709551616.1.1", std::nullopt},  // a part beyond 64 bits
  };
  for (const auto& c : cases) {
    // EXPECT_EQ carries on after a mismatch, so the trace is what ties a failure to its row.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(upd::version_key(c.text), c.key);
  }
}

// Line one of the manifest is the version, line two the URL, line three the digest; later lines
// are ignored. A blank or absent URL line falls back to `def`. An update is offered only for a
// greater key: "35.1.28" is 350128, below 351027, so it is not. "v36" has no key and is not
// offered either, yet its text still shows as `latest`.
TEST(UpdateStatus, FromManifestText) {
  const std::string def = "https://example.net/updates/survane/Pelandor_Setup.exe";
  const std::string digest(64, 'a');
  struct Case {
    // No manifest and an empty one give the same status, with `latest` left empty.
    std::optional<std::string> manifest;
    upd::UpdateStatus want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {false, "35.1027", "", def, ""}},
      {"35.1027", {false, "35.1027", "35.1027", def, ""}},
      {"35.1028", {true, "35.1027", "35.1028", def, ""}},
      {"36.0.0\r\nhttps://h/x.deb\r\n" + digest + "\r\n", {true, "35.1027", "36.0.0", "https://h/x.deb", digest}},
      {"35.1.28\n  \n" + digest + "\nmore\n", {false, "35.1027", "35.1.28", def, digest}},
      {"v36\nhttps://h/x.deb", {false, "35.1027", "v36", "https://h/x.deb", ""}},
      {"", {false, "35.1027", "", def, ""}},
      // No check of the URL or the digest here.
      {"99.0.0\nftp://h/x\nnot-hex", {true, "35.1027", "99.0.0", "ftp://h/x", "not-hex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest.value_or("(none)"));
    EXPECT_EQ(upd::status_from_manifest(c.manifest, def), c.want);
  }
}

TEST(UpdateStatus, JsonKeysInOrder) {
  std::string out;
  model::json::Writer w(out);
  // The quotes inside the URL check that string values are escaped, not copied raw into the
  // output.
  upd::write_json(w, upd::UpdateStatus{true, "35.1027", "36.0.0", "https://h/a \"b\".deb", "ab"});
  EXPECT_EQ(out,
            R"({"available":true,"current":"35.1027","latest":"36.0.0","url":"https://h/a \"b\".deb","sha256":"ab"})");
}

TEST(UpdateEndpoints, BuildValuesUnlessTheEnvironmentSaysOtherwise) {
  ::unsetenv("SURVANE_UPDATE_MANIFEST_URL");
  ::unsetenv("SURVANE_UPDATE_DOWNLOAD_URL");
  const auto built = upd::endpoints();
  EXPECT_EQ(built.manifest_url.rfind("https://", 0), 0u);
  EXPECT_TRUE(built.manifest_url.ends_with("/updates/survane/linux_version.txt")) << built.manifest_url;
  EXPECT_EQ(built.default_download_url.rfind("https://", 0), 0u);
  // The Debian package that the build makes, a name the installer check
  // accepts.
  const std::string name = built.default_download_url.substr(built.default_download_url.rfind('/') + 1);
  // `name` is what follows the last slash, so this pins the directory directly in front of it.
  EXPECT_TRUE(built.default_download_url.ends_with("/updates/survane/" + name)) << built.default_download_url;
  // 35.10.27 has the key 351027, the same as the running version "35.1027".
  EXPECT_TRUE(name.starts_with("sonavel-survane_35.10.27_")) << name;
  EXPECT_TRUE(name.ends_with(upd::INSTALLER_SUFFIX)) << name;

  ::setenv("SURVANE_UPDATE_MANIFEST_URL", "https://10.0.0.1/m.txt", 1);
  ::setenv("SURVANE_UPDATE_DOWNLOAD_URL", "", 1);  // empty keeps the build value
  // The same process has already read the build values, so this passes only if the environment is
  // read again on each call.
  const auto moved = upd::endpoints();
  ::unsetenv("SURVANE_UPDATE_MANIFEST_URL");
  ::unsetenv("SURVANE_UPDATE_DOWNLOAD_URL");
  EXPECT_EQ(moved.manifest_url, "https://10.0.0.1/m.txt");
  EXPECT_EQ(moved.default_download_url, built.default_download_url);
}

TEST(RunUpdate, OnlyHttpsIsDownloaded) {
  // Refused before any request, so no network is touched here.
  for (const char* url : {"http://10.0.0.1/x.deb", "HTTPS://10.0.0.1/x.deb", "https:/", "", "file:///tmp/x.deb"}) {
    SCOPED_TRACE(url);
    model::RecordingApp app;
    // The digest has the right length and alphabet, which leaves the URL as the reason for the
    // refusal.
    const auto r = upd::run_update(app, url, std::string(64, 'a'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "update URL must be https://");
    // A refused update must leave the application running.
    EXPECT_TRUE(app.exit_requests().empty());
  }
}

TEST(RunUpdate, ErrorTextIsTheSystemMessageOnly) {
  EXPECT_EQ(upd::update_error_text(ENOSPC), "No space left on device");
  EXPECT_EQ(upd::update_error_text(EACCES), "Permission denied");
}
