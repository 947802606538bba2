// The content file system over a local folder: reading, listing and describing, every edit
// seen at once, and no path that leads out of the folder.
#include "filesystem/local/local.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "filesystem/file_record.h"
#include "support/process.h"

namespace davsite::filesystem {
namespace {

namespace stdfs = std::filesystem;
using testsupport::WriteFile;

// Each test gets its own fixture object, so SetUp builds the tree anew and edits or links made by
// one test never reach the next. top_ holds both the served folder and its neighbours, which lets
// a test tell a file that is out of reach from one that does not exist.
class LocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The served folder sits next to a secret that no path may reach.
    root_ = top_.path() / "site";
    WriteFile(root_ / "about" / "index.md", "# About\n");
    WriteFile(root_ / "about" / "cover.JPG", "jpegbytes");
    WriteFile(root_ / "about" / ".attachments.7" / "a b.png", "png");
    WriteFile(root_ / "work" / "index.en.md", "# Work\n");
    // A plain file whose name could pass for a folder: it serves as a path component in
    // "notes/index.md" and as a listing entry without a content type.
    WriteFile(root_ / "notes", "no extension");
    WriteFile(top_.path() / "secret.txt", "secret");
    WriteFile(top_.path() / "outside" / "index.md", "# Outside\n");
    fs_ = std::make_unique<LocalFS>(root_.string());
  }

  // Returns the names in the order ReadDir gave them, unsorted here, so comparing the result with
  // a vector checks the order too. A failed listing records a test failure and yields an empty
  // vector. The message calls error() only when the check fails, because an expected that holds a
  // value has none.
  std::vector<std::string> names(std::string_view dir) {
    std::vector<std::string> out;
    auto entries = fs_->ReadDir(dir);
    EXPECT_TRUE(entries.has_value()) << platform::Text(entries.error());
    if (entries) {
      for (const auto& e : *entries) out.push_back(e->Name());
    }
    return out;
  }

  // Declared first and so destroyed last: fs_ is gone before the folder it works in.
  testsupport::TempDir top_{"davsite-local"};
  stdfs::path root_;
  std::unique_ptr<LocalFS> fs_;
};

// Doubled slashes and "." components make no difference to the file that is found.
TEST_F(LocalTest, ReadsFilesWithOrWithoutLeadingSlash) {
  for (const char* path : {"about/index.md", "/about/index.md", "about//index.md", "about/./index.md"}) {
    auto got = fs_->Read(path);
    ASSERT_TRUE(got.has_value()) << path << ": " << platform::Text(got.error());
    EXPECT_EQ(*got, "# About\n") << path;
  }
  EXPECT_EQ(*fs_->Read("about/.attachments.7/a b.png"), "png");
}

// "notes/index.md" runs through a regular file rather than a folder, and still has to count as
// missing instead of as some other failure.
TEST_F(LocalTest, WhatCannotBeReadFails) {
  // Missing files are "does not exist", as the WebDAV source reports them.
  for (const char* path : {"about/missing.md", "missing/index.md", "notes/index.md"}) {
    auto got = fs_->Read(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_TRUE(IsNotExist(got.error())) << path << ": " << platform::Text(got.error());
    // rfind with position 0 can only match at the start, so this is a prefix test: the text begins
    // with the step, the path just as the caller spelled it, and 404. Anything may follow.
    EXPECT_EQ(platform::Text(got.error()).rfind(std::string("ReadStream ") + path + ": 404", 0), 0u);
  }
  // A folder is no file, and a named pipe is neither read nor waited on.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  // The empty path is the served folder itself. Opening a pipe for reading normally blocks until a
  // writer appears, and none does here, so a read that waited would hang the test.
  for (const char* path : {"about", "", "pipe"}) {
    auto got = fs_->Read(path);
    ASSERT_FALSE(got.has_value()) << path;
    // All three exist, so reporting them as missing would be wrong.
    EXPECT_FALSE(IsNotExist(got.error())) << path;
  }
}

// One LocalFS serves the whole test, so an answer kept from an earlier call would show up as old
// text or an old list of names.
TEST_F(LocalTest, EditsShowAtOnce) {
  EXPECT_EQ(*fs_->Read("about/index.md"), "# About\n");
  WriteFile(root_ / "about" / "index.md", "# About again, longer\n");
  EXPECT_EQ(*fs_->Read("about/index.md"), "# About again, longer\n");
  EXPECT_EQ(names(""), (std::vector<std::string>{"about", "notes", "work"}));
  WriteFile(root_ / "lisbon" / "index.md", "# Lisbon\n");
  EXPECT_EQ(names(""), (std::vector<std::string>{"about", "lisbon", "notes", "work"}));
  stdfs::remove_all(root_ / "work");
  EXPECT_EQ(names("/"), (std::vector<std::string>{"about", "lisbon", "notes"}));
}

TEST_F(LocalTest, ListingsAreSortedRecordsInTheSourcesForm) {
  // 2024-05-01T10:00:00.25Z
  const timespec when[2] = {{1714557600, 250000000}, {1714557600, 250000000}};
  // utimensat takes the access time first and the modification time second; the listing is checked
  // against the second.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "about" / "cover.JPG").c_str(), when, 0), 0);
  for (const char* dir : {"about", "/about", "about/", "/about/"}) {
    auto entries = fs_->ReadDir(dir);
    ASSERT_TRUE(entries.has_value()) << dir;
    ASSERT_EQ(entries->size(), 3u) << dir;
    std::vector<File> got;
    // Turned into plain File records, the entries can be compared whole, as is done with cover
    // below.
    for (const auto& e : *entries) got.push_back(ParseToFile(*e));
    // The leading dot neither hides the entry nor changes the rule of the order: "." sorts before
    // the letters.
    EXPECT_EQ(got[0].name, ".attachments.7");
    EXPECT_TRUE(got[0].isDir);
    EXPECT_EQ(got[0].mode, kModeFolder);
    // Folders report 0, not the size the operating system gives for a directory.
    EXPECT_EQ(got[0].size, 0);
    EXPECT_EQ(got[0].contentType, "");
    // Paths in a listing start at the served folder with a slash, however dir was spelled, and
    // those of folders end with one.
    EXPECT_EQ(got[0].path, "/about/.attachments.7/");
    File cover;
    cover.name = "cover.JPG";
    cover.size = 9;
    cover.mode = kModeFile;
    // Seconds, then nanoseconds: the quarter second must survive, not be rounded away.
    cover.modTime = {1714557600, 250000000, 0};
    // The type is found although the extension is in capitals.
    cover.contentType = "image/jpeg";
    cover.path = "/about/cover.JPG";
    EXPECT_EQ(got[1], cover) << dir;
    EXPECT_EQ(got[2].name, "index.md");
    EXPECT_EQ(got[2].path, "/about/index.md");
    EXPECT_EQ(got[2].contentType, "");  // no type registered for .md, as for "notes"
  }
  auto top = fs_->ReadDir("");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(AsFileInfo((*top)[0])->Path(), "/about/");
  EXPECT_EQ(AsFileInfo((*top)[1])->Path(), "/notes");

  // Listing a file gives the same answer as listing something missing.
  for (const char* dir : {"missing", "about/index.md"}) {
    auto entries = fs_->ReadDir(dir);
    ASSERT_FALSE(entries.has_value()) << dir;
    EXPECT_TRUE(IsNotExist(entries.error())) << dir;
  }
}

// Unlike a listing, Stat keeps the caller's spelling of a file's path, with or without the leading
// slash. A folder's path gains a closing slash if it lacks one, so "about" and "about/" both
// report "about/". The empty path reports "/" and takes its name from the served folder, "site".
TEST_F(LocalTest, StatDescribesFilesFoldersAndTheFolderItself) {
  const struct Case {
    const char* path;
    const char* name;
    bool dir;
    const char* reported;
  } cases[] = {
      {"about/cover.JPG", "cover.JPG", false, "about/cover.JPG"},
      {"/about/cover.JPG", "cover.JPG", false, "/about/cover.JPG"},
      {"about", "about", true, "about/"},
      {"about/", "about", true, "about/"},
      {"", "site", true, "/"},
  };
  for (const Case& c : cases) {
    auto [info, err] = fs_->Stat(c.path);
    ASSERT_EQ(err, nullptr) << c.path << ": " << platform::Text(err);
    EXPECT_EQ(info->Name(), c.name) << c.path;
    EXPECT_EQ(info->IsDir(), c.dir) << c.path;
    EXPECT_EQ(AsFileInfo(info)->Path(), c.reported) << c.path;
  }
  auto [info, err] = fs_->Stat("about/none");
  // A failed Stat carries no info, so callers must look at err first.
  EXPECT_EQ(info, nullptr);
  EXPECT_TRUE(IsNotExist(err));
}

TEST_F(LocalTest, NoPathLeadsOutOfTheFolder) {
  stdfs::create_symlink(top_.path() / "secret.txt", root_ / "secret-abs.txt");
  stdfs::create_symlink("../secret.txt", root_ / "secret-rel.txt");
  // A relative link is resolved from the folder that holds it, so from "about" it takes two steps
  // up to reach the secret.
  stdfs::create_symlink("../../secret.txt", root_ / "about" / "secret.txt");
  stdfs::create_symlink("../outside", root_ / "outside");
  stdfs::create_symlink(top_.path() / "outside", root_ / "about" / "outside-abs");
  stdfs::create_symlink("nowhere", root_ / "dangling");
  // Covers ".." in the path itself, including one that leaves, comes back through "site" and
  // leaves again, then links to files, links to folders used midway, and a link to nothing.
  const char* escapes[] = {
      "..",
      "../secret.txt",
      "/../secret.txt",
      "about/../../secret.txt",
      "about/../../site/../secret.txt",
      "secret-abs.txt",
      "secret-rel.txt",
      "about/secret.txt",
      "outside",
      "outside/index.md",
      "about/outside-abs/index.md",
      "dangling",
  };
  for (const char* path : escapes) {
    auto read = fs_->Read(path);
    ASSERT_FALSE(read.has_value()) << path << " read " << *read;
    // Most of these targets do exist on disk, yet the error is the one for a missing file, so a
    // caller cannot tell the two apart.
    EXPECT_TRUE(IsNotExist(read.error())) << path << ": " << platform::Text(read.error());
    auto list = fs_->ReadDir(path);
    ASSERT_FALSE(list.has_value()) << path;
    EXPECT_TRUE(IsNotExist(list.error())) << path;
    auto [info, err] = fs_->Stat(path);
    EXPECT_EQ(info, nullptr) << path;
    EXPECT_TRUE(IsNotExist(err)) << path;
  }
  // Listings leave out the links that lead out or nowhere.
  EXPECT_EQ(names(""), (std::vector<std::string>{"about", "notes", "work"}));
  EXPECT_EQ(names("about"), (std::vector<std::string>{".attachments.7", "cover.JPG", "index.md"}));
  // A ".." that stays inside, and a relative link to a file inside, are fine.
  EXPECT_EQ(*fs_->Read("work/../about/index.md"), "# About\n");
  // The target climbs out of "work" but ends at site/about/index.md, so what counts is where a
  // link ends, not whether it contains "..".
  stdfs::create_symlink("../about/index.md", root_ / "work" / "about.md");
  EXPECT_EQ(*fs_->Read("work/about.md"), "# About\n");
  EXPECT_EQ(names("work"), (std::vector<std::string>{"about.md", "index.en.md"}));
  // A NUL byte cannot cut a path short.
  EXPECT_TRUE(IsNotExist(fs_->Read(std::string("about/index.md\0/x", 17)).error()));
}

TEST_F(LocalTest, CheckNamesAMissingFolder) {
  EXPECT_EQ(platform::ErrorOf(fs_->Check()), nullptr);
  // Constructing over a missing folder succeeds; only Check and the later operations report it.
  LocalFS missing((top_.path() / "none").string());
  const platform::error err = platform::ErrorOf(missing.Check());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(platform::Text(err), "Open " + (top_.path() / "none").string() + ": 404");
  EXPECT_TRUE(IsNotExist(missing.Read("index.md").error()));
}

TEST(LocalFolderFromURL, FileURLsOfAbsolutePaths) {
  const struct {
    const char* url;
    std::optional<std::string> folder;
  } cases[] = {
      {"file:///srv/site", "/srv/site"},
      {"file:///srv/site/", "/srv/site"},
      {"FILE:///srv/site", "/srv/site"},
      {"file://localhost/srv/site", "/srv/site"},
      {"file:///srv/my%20site", "/srv/my site"},
      {"file:///", "/"},
      {"file://otherhost/srv/site", std::nullopt},
      {"file://relative/path", std::nullopt},
      {"file:", std::nullopt},
      {"file:///srv/bad%zz", std::nullopt},
      {"file:///srv/nul%00", std::nullopt},
      {"https://host/remote.php/dav/files/test/website", std::nullopt},
      {"/srv/site", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalFolderFromURL(c.url), c.folder) << c.url;
}

}  // namespace
}  // namespace davsite::filesystem
