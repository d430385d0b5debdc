// Chunks run by qzvm-run with system libraries opened: one that calls the string and math libraries, whose printed
// output must equal the expected file (assembled in both byte orders), and one that asks whether the platform is up.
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

// A chunk assembled from a listing of tests/libs/listings into a temporary file; removed by the caller.
std::string Assemble(const char* name) {
  const std::string chunk = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".qzb";
  const std::string listing = std::string(QZ_SOURCE_DIR) + "/tests/libs/listings/" + name + ".qzs";
  const std::string assemble = "python3 " + std::string(QZ_SOURCE_DIR) + "/tests/support/qzasm.py -o " + chunk + " " +
                               listing;
  return std::system(assemble.c_str()) == 0 ? chunk : std::string();
}

TEST(QzvmRun, StartsThePlatformOnlyForLibrariesThatReachIt) {
  const std::string runner = std::string(QZ_BINARY_DIR) + "/tools/qzvm-run/qzvm-run";
  const std::string chunk = Assemble("platform_up");
  ASSERT_FALSE(chunk.empty());
  const struct {
    const char* libraries;
    const char* printed;
  } cases[] = {
      {"", "0\n"},
      {"--lib string --lib math --lib dos --lib memblock", "0\n"},
      {"--lib string --lib display", "1\n"},
      {"--lib event", "1\n"},
      {"--lib all", "1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libraries);
    int status = 0;
    EXPECT_EQ(Output(runner + " " + c.libraries + " " + chunk, &status), c.printed);
    EXPECT_EQ(status, 0);
  }
  std::remove(chunk.c_str());
}

}  // namespace
