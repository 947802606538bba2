// The renderer's output buffer: appends to a std::string without the string's own
// per-call bookkeeping. While writing, the string is kept sized to its whole capacity and
// the buffer tracks how much of it is written; release() trims the string to the written
// text before anyone else (a render hook) sees it, and resume() takes it back as it then
// is. The destructor trims as well, so the string never ends in unwritten bytes, even
// when an exception leaves the renderer.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace davsite::markdown::internal {

class HtmlOut {
 public:
  explicit HtmlOut(std::string& s) : s_(s) { resume(); }
  ~HtmlOut() { release(); }
  HtmlOut(const HtmlOut&) = delete;
  HtmlOut& operator=(const HtmlOut&) = delete;

  [[gnu::always_inline]] void append(const char* d, size_t n) {
    if (n > static_cast<size_t>(end_ - at_)) grow(n);
    if (n) std::memcpy(at_, d, n);
    at_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) {
    if (at_ == end_) grow(1);
    *at_++ = c;
  }
  HtmlOut& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  HtmlOut& operator+=(char c) {
    push_back(c);
    return *this;
  }

  // Trims the string to the written text and returns it; the buffer is idle until resume().
  std::string& release() {
    if (open_) {
      s_.resize(static_cast<size_t>(at_ - begin_));
      open_ = false;
    }
    return s_;
  }
  // Goes on writing after the string's current text.
  void resume() {
    size_t len = s_.size();
    size_t cap = s_.capacity();
    if (cap < len + 64) cap = len + 64;
    open(len, cap);
  }

 private:
  void open(size_t len, size_t size) {
    s_.resize_and_overwrite(size, [](char*, size_t k) { return k; });
    begin_ = s_.data();
    at_ = begin_ + len;
    end_ = begin_ + s_.size();
    open_ = true;
  }
  [[gnu::noinline]] void grow(size_t n) {
    size_t len = static_cast<size_t>(at_ - begin_);
    size_t want = 2 * s_.size();
    if (want < len + n + 64) want = len + n + 64;
    open(len, want);
  }

  std::string& s_;
  char* begin_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
  bool open_ = false;
};

}  // namespace davsite::markdown::internal
