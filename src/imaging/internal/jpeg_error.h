// The libjpeg error manager shared by the decoder and the encoder: libjpeg's default
// handler ends the process, so a fatal error instead formats its message and jumps back to
// the setjmp point of the caller, which reports the message as an error value.
//
// Thread-safety: one manager per decode or encode call.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace davsite::imaging {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// error_exit handler: keeps the message and longjmps to ErrorManager::jump.
[[noreturn]] inline void failJpeg(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace davsite::imaging
