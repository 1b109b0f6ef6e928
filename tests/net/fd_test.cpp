// The descriptor owner closes exactly once: on drop, on reset, after a
// move only in its new owner, and never after release.
#include "net/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>

#include <functional>
#include <string>
#include <vector>

namespace {

bool open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Fd, ClosesOnceWhoeverOwnsItLast) {
  struct Case {
    std::string what;
    // Runs on a fresh descriptor; gives what must still be open afterwards.
    std::function<bool(int)> run;
    bool open_after;
  };
  const std::vector<Case> cases = {
      {"dropped",
       [](int fd) {
         { net::Fd f(fd); }
         return false;
       },
       false},
      {"reset to nothing",
       [](int fd) {
         net::Fd f(fd);
         f.reset();
         return f.valid();
       },
       false},
      {"released",
       [](int fd) {
         net::Fd f(fd);
         return f.release() == fd && !f.valid();
       },
       true},
      {"moved, the new owner alive",
       [](int fd) {
         net::Fd a(fd);
         net::Fd b(std::move(a));
         const bool ok = !a.valid() && b.get() == fd && open_fd(fd);
         (void)b.release();
         return ok;
       },
       true},
      {"move-assigned over another descriptor, which closes",
       [](int fd) {
         int p[2];
         if (::pipe(p) != 0) return false;
         ::close(p[1]);
         net::Fd a(fd);
         net::Fd b(p[0]);
         b = std::move(a);
         const bool ok = !open_fd(p[0]) && b.get() == fd;
         (void)b.release();
         return ok;
       },
       true},
  };
  for (const auto& c : cases) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[1]);
    const bool result = c.run(p[0]);
    EXPECT_EQ(open_fd(p[0]), c.open_after) << c.what;
    if (c.open_after) {
      EXPECT_TRUE(result) << c.what;
    }
    if (open_fd(p[0])) ::close(p[0]);
  }
}

// close() hands back what close(2) said, so a writer sees a late write
// error, and leaves nothing to close again.
TEST(Fd, CloseReportsTheResult) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[1]);
  net::Fd open_one(p[0]);
  EXPECT_EQ(open_one.close(), 0);
  EXPECT_FALSE(open_one.valid());
  EXPECT_FALSE(open_fd(p[0]));
  EXPECT_EQ(open_one.close(), 0) << "nothing held";

  ASSERT_EQ(::pipe(p), 0);
  ::close(p[1]);
  ::close(p[0]);
  net::Fd gone(p[0]);  // closed behind the owner's back
  errno = 0;
  EXPECT_EQ(gone.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(gone.valid());
}
