// A chunk that calls the string and math libraries, run by qzvm-run with both libraries opened; its printed
// output must equal the expected file. The chunk is assembled in both byte orders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The standard output of a shell command, and its exit status in *status.
std::string Output(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(StringMathListing, PrintsTheExpectedOutputInBothByteOrders) {
  const std::string listing = std::string(QZ_SOURCE_DIR) + "/tests/libs/listings/string_math.qzs";
  const std::string expected = ReadFile(std::string(QZ_SOURCE_DIR) + "/tests/libs/listings/string_math.out");
  const std::string runner = std::string(QZ_BINARY_DIR) + "/tools/qzvm-run/qzvm-run";
  ASSERT_FALSE(expected.empty());
  for (const char* order : {"", " --big-endian"}) {
    SCOPED_TRACE(order);
    const std::string chunk = ::testing::TempDir() + "string_math_" + std::to_string(getpid()) + ".qzb";
    const std::string assemble = "python3 " + std::string(QZ_SOURCE_DIR) + "/tests/support/qzasm.py" + order + " -o " +
                                 chunk + " " + listing;
    ASSERT_EQ(std::system(assemble.c_str()), 0);
    int status = 0;
    const std::string out = Output(runner + " --lib string --lib math " + chunk, &status);
    std::remove(chunk.c_str());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
