// Running a peer program (python3, cmp, a shell one-liner) and reading what it prints, for judging files we wrote.
#pragma once

#include <cstdio>
#include <string>

// What the command prints on standard output (empty when it cannot run).
inline std::string RunPeer(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
