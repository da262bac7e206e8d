#pragma once
// The effective user id, asked of the kernel once: neither program ever
// changes it, and the calls that check file owners would otherwise ask at
// every call.
#include <sys/types.h>
#include <unistd.h>

inline uid_t effective_uid() {
  static const uid_t uid = ::geteuid();
  return uid;
}
