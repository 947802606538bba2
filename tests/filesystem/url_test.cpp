#include <gtest/gtest.h>

#include "filesystem/webdav/webdav.h"

namespace davsite::filesystem {
namespace {

// Joining and escaping are the url module's (and tested there); the client puts every
// content path under its base URL with them.
TEST(WebDavURL, ContentPathsGoUnderTheBaseURLEscaped) {
  const struct {
    const char* base;
    const char* path;
    const char* want;
  } cases[] = {
      {"https://h/remote.php/dav/files/test/website", "about/a.md",
       "https://h/remote.php/dav/files/test/website/about/a.md"},
      {"https://h/site", "a b/ü?#%.md", "https://h/site/a%20b/%C3%BC%3F%23%25.md"},
      // A base as cloud suites show it, escaped, is not escaped a second time.
      {"https://h/remote.php/dav/files/me%40x.org/Meine%20Seite/", "about/a.md",
       "https://h/remote.php/dav/files/me@x.org/Meine%20Seite/about/a.md"},
  };
  for (const auto& c : cases) {
    WebDavOptions opts;
    opts.base_url = c.base;
    WebDavClient client(opts);
    EXPECT_EQ(client.URLFor(c.path), c.want) << c.base << " + " << c.path;
  }
}

}  // namespace
}  // namespace davsite::filesystem
