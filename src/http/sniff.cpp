/*
 * Guesses a media type from the first bytes of the data, trying signatures in a fixed order and
 * returning at the first match. HTML and XML are looked for after leading white space, the other
 * signatures at the very first byte. Data that matches none is text unless it holds a binary byte,
 * so empty data is plain text.
 */
#include "internal/sniff.h"

#include <array>

#include "platform/strings.h"

namespace davsite::platform::http {
namespace {

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isTT(unsigned char c) { return c == ' ' || c == '>'; }

// Case-insensitive HTML tag prefix followed by a space or ">".
bool htmlSig(std::string_view data, std::string_view sig) {
  // The extra byte is the one that must end the tag, so a tag cut off right after its name does
  // not match.
  if (data.size() < sig.size() + 1) return false;
  return EqualFold(data.substr(0, sig.size()), sig) && isTT(static_cast<unsigned char>(data[sig.size()]));
}

// data without its leading white space.
std::string_view skipWS(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

bool prefix(std::string_view data, std::string_view sig) { return data.starts_with(sig); }

// Bytes that mark data as binary rather than text.
bool isBinary(unsigned char c) {
  // Tab, LF, FF, CR and ESC (0x1B) are left out and pass as text, as do bytes from 0x80 up, so
  // UTF-8 does.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  static constexpr std::array<std::string_view, 17> kHTML = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  const std::string_view text = skipWS(data);
  for (std::string_view sig : kHTML) {
    if (htmlSig(text, sig)) return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (prefix(data, "%PDF-")) return "application/pdf";
  if (prefix(data, "%!PS-Adobe-")) return "application/postscript";
  if (prefix(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (prefix(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (prefix(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // The length is given because a view made from the bare literal would end at its first zero
  // byte, be empty and match everything.
  if (prefix(data, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (prefix(data, "BM")) return "image/bmp";
  if (prefix(data, "GIF87a") || prefix(data, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
  if (data.size() >= 12 && prefix(data, "RIFF") && data.substr(8, 4) == "WEBP") return "image/webp";
  if (prefix(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (prefix(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (prefix(data, "wOFF")) return "font/woff";
  if (prefix(data, "wOF2")) return "font/woff2";
  if (prefix(data, "OggS")) return "application/ogg";
  if (prefix(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (prefix(data, "PK\x03\x04")) return "application/zip";
  if (prefix(data, "Rar!\x1A\x07")) return "application/x-rar-compressed";
  if (prefix(data, std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  for (const char c : data) {
    if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace davsite::platform::http
