/*
 * Reads and checks the environment settings in a fixed order and stops at the first that fails,
 * passing its error on. Only the log level and format end up in the result.
 */
#include "server/settings.h"

#include <cstdlib>
#include <string_view>

#include "components/images/images.h"
#include "components/images/settings.h"
#include "filesystem/store/settings.h"
#include "server/server.h"

namespace davsite::server {
namespace {

// The value of name, or the empty text when it is unset.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view{};
}

}  // namespace

platform::Result<RunSettings> RunSettingsFromEnv() {
  RunSettings settings;
  // Empty counts as unset and leaves the default from RunSettings.
  if (const std::string_view level = env("LOG_LEVEL"); !level.empty()) {
    auto parsed = platform::log::ParseLevel(level);
    if (!parsed) return std::unexpected(platform::Wrap("LOG_LEVEL: {w}", parsed.error()));
    settings.level = *parsed;
  }
  if (const std::string_view format = env("LOG_FORMAT"); !format.empty()) {
    auto parsed = platform::log::ParseFormat(format);
    if (!parsed) return std::unexpected(platform::Wrap("LOG_FORMAT: {w}", parsed.error()));
    settings.format = *parsed;
  }
  // From here on values are parsed only for their errors and then dropped. Server's constructor
  // and registerOther read the proxies, limits and formats again and fall back silently, so a bad
  // value has to be reported here.
  if (auto proxies = TrustedProxiesFromEnv(); !proxies) return std::unexpected(proxies.error());
  if (auto store = filesystem::StoreSettingsFromEnv(); !store) return std::unexpected(store.error());
  if (auto limits = images::LimitsFromEnv(); !limits) return std::unexpected(limits.error());
  if (auto formats = images::FormatsFromEnv(); !formats) return std::unexpected(formats.error());
  return settings;
}

}  // namespace davsite::server
