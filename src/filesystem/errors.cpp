/*
 * Builds the source's error values and sorts errors into kinds for callers. Both tests look
 * through wrapping, so adding context to an error does not change its kind.
 */
#include "filesystem/errors.h"

#include "platform/context.h"

namespace davsite::filesystem {

platform::error NewHttpStatusError(int status) { return std::make_shared<HttpStatusError>(status); }

platform::error NewSourceError(std::string op, std::string path, platform::error cause) {
  return std::make_shared<SourceError>(std::move(op), std::move(path), std::move(cause));
}

bool IsNotExist(const platform::error& err) {
  for (platform::error e = err; e; e = e->Unwrap()) {
    auto source = std::dynamic_pointer_cast<const SourceError>(e);
    if (!source) continue;
    // Only the direct cause of a SourceError counts: a bare 404 status does not match, while a
    // SourceError nested in another is reached by a later turn of the loop.
    auto status = std::dynamic_pointer_cast<const HttpStatusError>(source->cause());
    if (status && status->status() == 404) return true;
  }
  return false;
}

const platform::error ErrCircuitOpen = platform::New("webdav: circuit open");
const platform::error ErrTooManyWaiting = platform::New("webdav: too many requests waiting");

bool IsUnavailable(const platform::error& err) {
  return platform::Is(err, ErrCircuitOpen) || platform::Is(err, ErrTooManyWaiting) ||
         platform::Is(err, platform::ErrDeadlineExceeded);
}

}  // namespace davsite::filesystem
