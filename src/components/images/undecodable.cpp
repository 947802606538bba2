/*
 * Keeps the first undecodable-data error for each source fingerprint and answers later requests
 * with it, marked as already reported. Note stores the error and Find looks it up. The mark is a
 * wrapper type, so AlreadyReported tests the type and Reported leaves a marked or null error as it
 * is.
 */
#include "internal/undecodable.h"

#include "components/images/images.h"

namespace davsite::images {
namespace {

class UndecodableData final : public platform::ErrorValue {
 public:
  explicit UndecodableData(std::string text) : platform::ErrorValue(std::move(text)) {}
};

// The same error, once more: its text and cause are those of the first.
class ReportedAgain final : public platform::ErrorValue {
 public:
  explicit ReportedAgain(const platform::error& first) : platform::ErrorValue(platform::Text(first), first) {}
};

}  // namespace

platform::error UndecodableError(std::string text) { return std::make_shared<UndecodableData>(std::move(text)); }

platform::error Reported(const platform::error& err) {
  if (!err || AlreadyReported(err)) return err;
  return std::make_shared<ReportedAgain>(err);
}

bool AlreadyReported(const platform::error& err) { return platform::As<ReportedAgain>(err) != nullptr; }

platform::error Undecodable::Find(const std::optional<SourceID>& id) const {
  if (!id) return nullptr;
  auto known = known_.Find(id->fingerprint);
  return known ? Reported(*known) : nullptr;
}

platform::error Undecodable::Note(const std::optional<SourceID>& id, const platform::error& err) {
  if (!id || platform::As<UndecodableData>(err) == nullptr || AlreadyReported(err)) return err;
  // Makes the look-up and the insert one step: of two threads noting the same fingerprint
  // together, the later finds the entry and gets a marked error.
  std::lock_guard lock(noteMu_);
  if (known_.Find(id->fingerprint)) return Reported(err);
  known_.Put(id->fingerprint, err, 64);
  return err;
}

}  // namespace davsite::images
