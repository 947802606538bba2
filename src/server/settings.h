// The process's settings that main checks before anything starts, so that a bad value ends
// the process at once with status 2 instead of a site that fails every request.
//
//   LOG_LEVEL        debug (default), info, warn or error
//   LOG_FORMAT       text (default) or json
//   TRUSTED_PROXIES  see TrustedProxiesFromEnv (server.h)
//   SITE_NAME        the site's name in the header and the titles (any text)
// and, through the content store's settings, WEBDAV_URL, REFRESH_PERIOD and LOCAL_CACHE_SIZE
// (filesystem/store/settings.h). PORT is not checked: an unusable value means 8080.
//
// Thread-safety: reads the environment; call at start.
#pragma once

#include "platform/errors.h"
#include "platform/log.h"

namespace davsite::server {

struct RunSettings {
  platform::log::Level level = platform::log::Level::Debug;
  platform::log::Format format = platform::log::Format::Text;
};

// Checks every setting above; fails with the first bad one, naming the variable and value.
platform::Result<RunSettings> RunSettingsFromEnv();

}  // namespace davsite::server
