#pragma once
// Processes that a test's child wrote to a file as "{pid} {pid}", and whether
// they have ended: a zombie has, and so has a process that is gone.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

inline bool process_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Both processes named in the file end within two seconds.
inline void expect_written_processes_end(const std::string& pid_file) {
  pid_t child = 0;
  pid_t background = 0;
  std::istringstream(read_file(pid_file)) >> child >> background;
  ASSERT_GT(background, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((process_runs(child) || process_runs(background)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(process_runs(child));
  EXPECT_FALSE(process_runs(background));
}
