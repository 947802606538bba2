#include "filesystem/errors.h"

namespace davsite::filesystem {

platform::error NewHttpStatusError(int status) { return std::make_shared<HttpStatusError>(status); }

platform::error NewSourceError(std::string op, std::string path, platform::error cause) {
  return std::make_shared<SourceError>(std::move(op), std::move(path), std::move(cause));
}

bool IsNotExist(const platform::error& err) {
  for (platform::error e = err; e; e = e->Unwrap()) {
    auto source = std::dynamic_pointer_cast<const SourceError>(e);
    if (!source) continue;
    auto status = std::dynamic_pointer_cast<const HttpStatusError>(source->cause());
    if (status && status->status() == 404) return true;
  }
  return false;
}

}  // namespace davsite::filesystem
