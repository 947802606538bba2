#include <gtest/gtest.h>

#include "platform/url.h"

namespace davsite::platform::url {
namespace {

TEST(URLJoin, JoinAndEscape) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"https://h/remote.php/dav/files/test/website", "about/a.md",
       "https://h/remote.php/dav/files/test/website/about/a.md"},
      {"https://h/site/", "/about/", "https://h/site/about/"},
      {"https://h/site//", "//x", "https://h/site//x"},
      {"https://h/site", "", "https://h/site/"},
      {"https://h/site", "a b/ü?#%.md", "https://h/site/a%20b/%C3%BC%3F%23%25.md"},
      {"http://127.0.0.1:8080", "/a", "http://127.0.0.1:8080/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeURLPath(Join(c.base, c.path)), c.want) << c.base << " + " << c.path;
}

// The base is taken as written: escaped or not it names the same folder, and it is
// escaped exactly once; the content path is plain text.
TEST(URLJoin, JoinEscapedTakesTheBaseAsWritten) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"https://h/dav/Meine%20Seite", "a b.md", "https://h/dav/Meine%20Seite/a%20b.md"},
      {"https://h/dav/Meine Seite", "a b.md", "https://h/dav/Meine%20Seite/a%20b.md"},
      {"https://h/dav/web%73ite/", "/about/", "https://h/dav/website/about/"},
      {"https://h/dav/files/me%40example.org/site", "x", "https://h/dav/files/me@example.org/site/x"},
      {"https://h/dav/50%25%20off//", "50% off", "https://h/dav/50%25%20off/50%25%20off"},
      {"https://h/dav/a%2Fb", "c", "https://h/dav/a%2Fb/c"},  // an escaped "/" stays one segment
      {"https://h/dav/100%", "c", "https://h/dav/100%25/c"},  // a "%" that escapes nothing is text
      {"https://h/dav/%C3%BC", "\xC3\xBC", "https://h/dav/%C3%BC/%C3%BC"},
      {"https://u:p%40ss@h:8443/site", "", "https://u:p%40ss@h:8443/site/"},
      {"http://127.0.0.1:8080", "/a", "http://127.0.0.1:8080/a"},
      {"https://h/site", "a b/\xC3\xBC?#%.md", "https://h/site/a%20b/%C3%BC%3F%23%25.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinEscaped(c.base, c.path), c.want) << c.base << " + " << c.path;
}

TEST(URLJoin, PathOfAnHrefOrURL) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"http://h:1/a/b/", "/a/b/"}, {"https://u@h/a?x=1#f", "/a"}, {"http://h", "/"},
      {"http://h?x", "/"},          {"/a/b%20c", "/a/b%20c"},      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PathOf(c.url), c.want) << c.url;
}

TEST(URLJoin, RedactDropsUserInformation) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://user:s3cret@host/dav/", "https://host/dav/"},
      {"https://user@host:8443/dav", "https://host:8443/dav"},
      {"http://u:p%40ss@127.0.0.1:80", "http://127.0.0.1:80"},
      {"http://u:p@ss@host/x", "http://host/x"},  // an unescaped "@" in the password
      {"https://u:p@host?q=a@b", "https://host?q=a@b"},
      {"https://host/folder/a@b.md", "https://host/folder/a@b.md"},
      {"https://host#frag@x", "https://host#frag@x"},
      {"https://host", "https://host"},
      {"host/path@x", "host/path@x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.url), c.want) << c.url;
}

TEST(URLJoin, BaseName) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/site/about/", "about"}, {"/site/a.md", "a.md"}, {"", "."}, {"/", "/"}, {"///", "/"}, {"a", "a"}, {"/x//", "x"},
      {"http://h/s/b c", "b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace davsite::platform::url
