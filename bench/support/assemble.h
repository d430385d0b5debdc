// Benchmarks that run script loops: a chunk assembled from a listing by the test suite's assembler.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The chunk of `listing`, or nothing when the assembler fails. `tag` keeps the scratch files of concurrent
// benchmark programs apart.
inline std::vector<uint8_t> AssembleListing(const std::string& listing, const std::string& tag) {
  const std::string stem = "/tmp/qz_" + tag + "_bench_" + std::to_string(getpid());
  std::ofstream(stem + ".qzs") << listing;
  const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzasm.py -o " + stem + ".qzb " +
                          stem + ".qzs";
  std::vector<uint8_t> bytes;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(stem + ".qzb", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove((stem + ".qzs").c_str());
  std::remove((stem + ".qzb").c_str());
  return bytes;
}
