// Titles: the title of each version of a Markdown file, so that listing the pages needs no
// page text once their titles are known.
//
// A version is the file's path, size and modification time as its folder listing reports
// them. A title (or the knowledge that the file has none) is kept in process and, when a
// Valkey client is given, in Valkey under "pagetitle:" followed by the path, holding the
// version it was found for; an entry for another version counts as absent and is replaced
// when the new version's title is found. Stored titles expire after kTitleTTLSeconds, so
// titles of removed pages do not stay.
//
// A title is remembered only when the text it was found in has the listed size: a listing
// and a content that the cache refreshed at different moments may describe different
// versions, and a title must never be kept for a version it was not found in.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/memo.h"
#include "platform/times.h"

namespace davsite::valkey {
class Client;
}

namespace davsite::page {

// The Valkey key prefix of stored titles.
inline constexpr std::string_view kTitlePrefix = "pagetitle:";
// The expiry of a stored title: as long as a stored content's.
inline constexpr std::int64_t kTitleTTLSeconds = 90000;

// One version of a Markdown file.
struct FileVersion {
  std::string path;
  std::int64_t size = 0;
  platform::Time modTime;
};

// A title as found: nullopt when the text has no title line.
using FoundTitle = std::optional<std::string>;

class Titles {
 public:
  // valkey may be null: titles are then kept in process only.
  explicit Titles(std::shared_ptr<valkey::Client> valkey);

  // The title found earlier for version, if any (in process first, then in Valkey).
  // Valkey is asked within ctx's deadline.
  std::optional<FoundTitle> Find(const platform::Context& ctx, const FileVersion& version) const;
  // Remembers title as found in a text of textBytes bytes of version (see above).
  void Remember(const platform::Context& ctx, const FileVersion& version, std::size_t textBytes,
                const FoundTitle& title) const;

  // The stored form of a title of version, and back (nullopt: not for this version, or
  // malformed). Exposed for tests.
  static std::string Encode(const FileVersion& version, const FoundTitle& title);
  static std::optional<FoundTitle> Decode(const FileVersion& version, std::string_view stored);

 private:
  static constexpr std::size_t kEntries = 4096;
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  std::shared_ptr<valkey::Client> valkey_;
  std::unique_ptr<platform::Memo<FoundTitle>> known_;
};

}  // namespace davsite::page
