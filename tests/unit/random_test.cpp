// Random bytes from a device, and the fallback to the C library's generator.
#include "product/core/common/random.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(RandomBytes, ZeroLengthTouchesNothing) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_TRUE(Common::GetRandomBytes(buffer, 0));
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[3], 4);
}

TEST(RandomBytes, SixteenBytesAreFilled) {
  // Sixteen bytes that all stay as they were would mean nothing was written.
  std::vector<uint8_t> a(16, 0xAA), b(16, 0xAA);
  EXPECT_TRUE(Common::GetRandomBytes(a.data(), 16));
  EXPECT_TRUE(Common::GetRandomBytes(b.data(), 16));
  EXPECT_NE(a, std::vector<uint8_t>(16, 0xAA));
  EXPECT_NE(a, b);
}

class RandomDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("random-test-" + std::to_string(::getpid()))).string();
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  std::string path_;
};

TEST_F(RandomDeviceTest, BytesComeFromTheDevice) {
  std::ofstream(path_, std::ios::binary) << std::string(64, '\x5A');
  Common::detail::RandomDevice device(path_.c_str());
  std::vector<uint8_t> buffer(16, 0);
  Common::detail::FillRandom(device, buffer.data(), 16);
  EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x5A));
  device.Close();
}

TEST_F(RandomDeviceTest, AMissingDeviceIsTriedOnceAndTheBufferStillFills) {
  Common::detail::RandomDevice device(path_.c_str());
  std::vector<uint8_t> buffer(16, 0x5A);
  Common::detail::FillRandom(device, buffer.data(), 16);
  EXPECT_EQ(device.OpenAttempts(), 1);
  EXPECT_NE(buffer, std::vector<uint8_t>(16, 0x5A));
  // The device appears later: it is not tried again, the bytes still come from rand().
  std::ofstream(path_, std::ios::binary) << std::string(64, '\x5A');
  Common::detail::FillRandom(device, buffer.data(), 16);
  EXPECT_EQ(device.OpenAttempts(), 1);
  EXPECT_NE(buffer, std::vector<uint8_t>(16, 0x5A));
}

TEST_F(RandomDeviceTest, ADeviceThatDeliversNothingFallsBack) {
  std::ofstream(path_, std::ios::binary) << "\x5A\x5A";  // two bytes, then nothing
  Common::detail::RandomDevice device(path_.c_str());
  std::vector<uint8_t> buffer(16, 0);
  Common::detail::FillRandom(device, buffer.data(), 16);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(buffer[1], 0x5A);
  EXPECT_NE(std::vector<uint8_t>(buffer.begin() + 2, buffer.end()), std::vector<uint8_t>(14, 0));
  device.Close();
}

}  // namespace
