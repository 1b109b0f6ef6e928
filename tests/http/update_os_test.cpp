// The platform layer of the update installation against the real system: a
// new file is written once and never over another, and a detached start
// reports a failed exec through its pipe and success by the pipe's close.
#include "http/update_os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace os = http::update::os;

namespace {

class UpdateOs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = os::make_private_folder(os::temp_folder(), "survane-update-os-test-");
    ASSERT_TRUE(f.has_value()) << f.error();
    folder_ = *f;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(UpdateOs, WritesANewFileOnlyOnce) {
  const std::vector<std::uint8_t> bytes = {'p', 'k', 'g', 0, 1, 2};
  const auto written = os::write_new_file(folder_, "survane.deb", bytes);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, folder_ / "survane.deb");
  std::ifstream in(*written, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), std::string("pkg\0\1\2", 6));
  struct stat st {};
  ASSERT_EQ(::stat(written->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto again = os::write_new_file(folder_, "survane.deb", bytes);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), EEXIST);

  const auto no_folder = os::write_new_file(folder_ / "missing", "x", bytes);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), ENOENT);
}

TEST_F(UpdateOs, SpawnDetachedReportsHowTheStartWent) {
  // Executable but no program: execv fails with ENOEXEC in the grandchild,
  // which only the pipe can tell.
  const auto not_a_program = folder_ / "not-a-program";
  std::ofstream(not_a_program) << std::string("\x7f\x01\x02\x03", 4);
  ASSERT_EQ(::chmod(not_a_program.c_str(), 0700), 0);
  const auto not_executable = folder_ / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(not_executable.c_str(), 0600), 0);

  struct Case {
    std::string program;
    int error;  // 0: started
  };
  const std::vector<Case> cases = {
      {"/bin/true", 0},
      {"true", 0},
      {"survane-no-such-program", ENOENT},
      {not_a_program.string(), ENOEXEC},
      {not_executable.string(), EACCES},
  };
  for (const auto& c : cases) {
    const auto r = os::spawn_detached(c.program, "arg");
    if (c.error == 0) {
      EXPECT_TRUE(r.has_value()) << c.program << ": " << (r.has_value() ? 0 : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.program;
      EXPECT_EQ(r.error(), c.error) << c.program;
    }
  }
}

}  // namespace
