// Root reads folders whatever their mode: while a permission_bits_hold lives, the calling thread
// lacks the two capabilities that override permission bits (a no-op for other users), so a
// mode-0 folder is as unreadable to that thread as to any user. Other threads keep theirs.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class permission_bits_hold {
 public:
  permission_bits_hold() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~permission_bits_hold() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  permission_bits_hold(const permission_bits_hold&) = delete;
  permission_bits_hold& operator=(const permission_bits_hold&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};
