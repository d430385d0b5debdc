/*
 * Checks that a compressed applet is unpacked into a temporary file which then takes the place of
 * the original. The fixture has python's zlib write the input, so the inflater is tested against
 * an independent encoder. InflateCompressedApplet takes its input from the path in the
 * configuration record and the offset passed to it, and on success both the path and gAppletOffset
 * change. Shutting the player down removes the temporary file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/qzos.h"
#include "player/startup.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/applet_inflate.h"
#include "runtime/temp_dir.h"

namespace {

class AppletInflate : public ::testing::Test {
 protected:
  TempDir dir;
  qzMemoryPtr<qzCmdLineConfig> config = AllocRecord<qzCmdLineConfig>();
  void SetUp() override { qzosInit(); }
  void TearDown() override {
    // release() empties the holder as the record is handed over, so the fixture does not free it a
    // second time.
    ShutdownPlayer(0, nullptr, config.release(), nullptr);  // deletes the temporary files
    gAppletOffset = 0;
  }
  // A compressed applet made by python's zlib, appended behind `prefix` bytes.
  std::string MakeQzz(const std::string& content, std::size_t prefix, std::size_t cut = 0) {
    std::string src = dir.Write("content", content);
    std::string out = dir.File("applet.qzz");
    // The script writes the prefix, an eight-byte header of QZZ and five NULs, then the zlib
    // stream; with a prefix of 777 the stream starts at byte 785. Slicing to len(b) minus the cut
    // also works for 0, where b[:-0] would give nothing.
    std::string script =
        "import zlib\n"
        "c = open('" +
        src +
        "', 'rb').read()\n"
        "b = b'p' * " +
        std::to_string(prefix) +
        " + b'QZZ\\0\\0\\0\\0\\0' + zlib.compress(c)\n"
        "b = b[:len(b) - " +
        std::to_string(cut) +
        "]\n"
        "open('" +
        out + "', 'wb').write(b)\n";
    std::string py = dir.Write("make.py", script);
    EXPECT_EQ(std::system(("python3 '" + py + "'").c_str()), 0);
    return out;
  }
};

TEST_F(AppletInflate, TheInflatedFileBecomesTheAppletAndGoesAtShutdown) {
  // The NUL is added separately because converting a literal to a string stops at the first one.
  std::string content = "QZA" + std::string(1, '\0') + PatternBytes(70000);
  std::string qzz = MakeQzz(content, 777);
  std::strcpy(config->appletPath, qzz.c_str());
  gAppletOffset = 777;
  ASSERT_EQ(InflateCompressedApplet(config.get(), gAppletOffset, AddTempFile), 0);
  // The inflated file begins with the applet itself, so the old offset of 777 must not be applied
  // to it.
  EXPECT_EQ(gAppletOffset, 0u);
  std::string temp = config->appletPath;
  EXPECT_NE(temp, qzz);
  EXPECT_EQ(ReadWholeFile(temp), content);
  EXPECT_EQ(std::filesystem::status(temp).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ShutdownPlayer(0, nullptr, config.release(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(temp));
  // TearDown hands a record to ShutdownPlayer again, so the one released above needs a
  // replacement.
  config = AllocRecord<qzCmdLineConfig>();
}

TEST_F(AppletInflate, DamagedAppletsGiveZlibCodes) {
  // Dropping the last 20 bytes takes away the stream's end, including zlib's four-byte checksum.
  std::string qzz = MakeQzz(PatternBytes(5000), 0, 20);
  std::strcpy(config->appletPath, qzz.c_str());
  EXPECT_EQ(InflateCompressedApplet(config.get(), gAppletOffset, AddTempFile), kErrInvalidDeflateData);
  // After a failure the record still names the original file.
  EXPECT_EQ(std::string(config->appletPath), qzz);
  gAppletOffset = 3;  // no magic there
  EXPECT_EQ(InflateCompressedApplet(config.get(), gAppletOffset, AddTempFile), kErrUnknownCompressionFormat);
}

}  // namespace
