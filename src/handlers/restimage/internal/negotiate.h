// Choosing the format of an image answer from the request's "Accept" header and the
// formats the site may answer.
//
// A client gets WebP or AVIF only when its "Accept" names the type itself ("image/webp",
// "image/avif") with a quality above 0: "image/*" and "*/*" are sent by clients that read
// neither. Of the configured formats the first such one wins, in the site's order, not the
// client's; JPEG, which every client reads, is the answer when none is named (whether or
// not it is listed).
//
// Thread-safety: pure functions.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_HANDLERS_RESTIMAGE
#error "internal to davsite_handlers_restimage: include it from the module's own sources only"
#endif

#include <string_view>

#include "components/images/images.h"

namespace davsite::restimage {

// Returns the format to answer a request whose "Accept" is accept in.
imaging::OutputFormat ChooseFormat(std::string_view accept, const images::Formats& formats);

// Returns true when the answer depends on "Accept" under formats: a format other than JPEG
// comes before JPEG in the list (or JPEG is not listed).
bool VariesByAccept(const images::Formats& formats);

}  // namespace davsite::restimage
