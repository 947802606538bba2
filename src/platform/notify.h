// Tells the service manager about the process's state (the sd_notify protocol): one datagram
// with "KEY=value" lines to the AF_UNIX socket that $NOTIFY_SOCKET names (a path, or an
// abstract name after "@"). Without NOTIFY_SOCKET, as outside systemd, nothing is sent.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string_view>

#include "platform/errors.h"

namespace davsite::platform {

// Sends state ("READY=1", "STOPPING=1") to the service manager; nullptr when sent or when
// there is no manager to tell.
error NotifyServiceManager(std::string_view state);

}  // namespace davsite::platform
