// Whether the tag readers of this thread read embedded pictures. `Meta::load` turns them off for
// the length of one load when its caller does not keep the cover (the library's scans): PICTURE
// blocks, "APIC" frames and Base64 pictures are then passed over unread instead of copied and
// decoded, and a damaged picture no longer spoils the rest of the tag.
#pragma once

namespace Audio_file::Picture_switch {

namespace detail {
inline thread_local bool off = false;
}  // namespace detail

inline bool on() noexcept { return !detail::off; }

// Pictures stay unread on this thread while it lives.
class pictures_off {
 public:
  pictures_off() noexcept : saved_(detail::off) { detail::off = true; }
  ~pictures_off() { detail::off = saved_; }
  pictures_off(const pictures_off&) = delete;
  pictures_off& operator=(const pictures_off&) = delete;

 private:
  bool saved_;
};

}  // namespace Audio_file::Picture_switch
