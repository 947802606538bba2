#include <gtest/gtest.h>

#include "filesystem/webdav/webdav.h"

namespace davsite::filesystem {
namespace {

TEST(WebDavURL, JoinAndEscape) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"https://h/remote.php/dav/files/test/website", "about/a.md", "https://h/remote.php/dav/files/test/website/about/a.md"},
      {"https://h/site/", "/about/", "https://h/site/about/"},
      {"https://h/site//", "//x", "https://h/site//x"},
      {"https://h/site", "", "https://h/site/"},
      {"https://h/site", "a b/ü?#%.md", "https://h/site/a%20b/%C3%BC%3F%23%25.md"},
      {"http://127.0.0.1:8080", "/a", "http://127.0.0.1:8080/a"},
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
