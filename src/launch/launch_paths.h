#pragma once
// The programs and the process file system the launcher uses. The program
// always uses the fixed ones; tests point them at fakes.
#include <string>

struct LaunchPaths {
  std::string soffice_program = "/usr/bin/soffice";
  std::string python_program = "/usr/bin/python3";
  std::string proc_root = "/proc";
};
