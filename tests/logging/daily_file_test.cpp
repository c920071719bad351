/*
 * Tests a writer that queues lines and appends them to a file named for the day after a base path,
 * with the writing done behind the caller's push. finish drains the queue within a time limit,
 * after which push refuses. A full queue refuses new lines, a failing write drops its line, and a
 * folder that cannot be made fails open with a message naming it.
 */
#include "logging/daily_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "support/temp_folder.hpp"

namespace lorvanta::log {
namespace {

namespace fs = std::filesystem;

using lorvanta::testing::read_file;

class DailyFileTest : public ::testing::Test {
 protected:
  lorvanta::testing::TempFolder folder_{"lorvanta-log"};
  const fs::path& dir_ = folder_.path();
};

TEST_F(DailyFileTest, CreatesFoldersAndTodaysFileAtOnce) {
  const fs::path base = dir_ / "a" / "b" / "service.log";
  auto writer = DailyFileWriter::open(base);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const fs::path today = DailyFileWriter::file_for(base, std::chrono::system_clock::now());
  EXPECT_TRUE(fs::exists(today));
  // A dated name is the base file name, a dot, then the date, and 12 is the length of
  // "service.log.".
  EXPECT_EQ(today.filename().string().substr(0, 12), "service.log.");
  // Only the length is compared, so the test holds on any day; the sample date just gives a
  // ten-character date.
  EXPECT_EQ(today.filename().string().size(), std::string("service.log.2024-01-01").size());
  (*writer)->finish(std::chrono::seconds(5));
}

TEST_F(DailyFileTest, WritesQueuedLinesInOrderBeforeFinishing) {
  const fs::path base = dir_ / "x.log";
  auto writer = DailyFileWriter::open(base);
  ASSERT_TRUE(writer.has_value());
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE((*writer)->push(line));
    expected += line;
  }
  // finish comes before the read so that the queued lines are in the file when it is read.
  ASSERT_TRUE((*writer)->finish(std::chrono::seconds(30)));
  // Once finished, the writer takes no more lines.
  EXPECT_FALSE((*writer)->push("after the end\n"));
  EXPECT_EQ(read_file(DailyFileWriter::file_for(base, std::chrono::system_clock::now())), expected);
}

TEST_F(DailyFileTest, AppendsToAnExistingFile) {
  const fs::path base = dir_ / "x.log";
  const fs::path today = DailyFileWriter::file_for(base, std::chrono::system_clock::now());
  // The file exists before open, so the expected text proves open appends rather than truncates.
  std::ofstream(today) << "earlier\n";
  auto writer = DailyFileWriter::open(base);
  ASSERT_TRUE(writer.has_value());
  (*writer)->push("later\n");
  ASSERT_TRUE((*writer)->finish(std::chrono::seconds(30)));
  EXPECT_EQ(read_file(today), "earlier\nlater\n");
}

TEST_F(DailyFileTest, FullQueueDropsNewLinesAndAFailedWriteDropsTheLine) {
  // Today's file is a pipe that nobody reads: the writer blocks once the pipe
  // is full, so the queue fills up and stays full.
  const fs::path base = dir_ / "x.log";
  const fs::path today = DailyFileWriter::file_for(base, std::chrono::system_clock::now());
  ASSERT_EQ(::mkfifo(today.c_str(), 0600), 0);
  // O_NONBLOCK lets this read end open without waiting for a writer, and keeping it open lets the
  // writer open the FIFO for writing.
  const int reader = ::open(today.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Writes to the pipe after the reader closes raise SIGPIPE, which would end the test process;
  // with the signal ignored, they fail with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  auto writer = DailyFileWriter::open(base, 10);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const std::string line(1024, 'x');
  int accepted = 0;
  int refused = 0;
  // Each line is 1025 bytes, so 10000 of them far exceed what the pipe and queue can hold, and
  // every push is counted as accepted or refused.
  for (int i = 0; i < 10000; ++i) ((*writer)->push(line + "\n") ? accepted : refused)++;
  EXPECT_GT(refused, 0);
  EXPECT_LT(accepted, 1000);  // the pipe's buffer, one batch and the queue

  // With the reader gone every write fails; those lines are dropped and the writer finishes.
  ::close(reader);
  EXPECT_TRUE((*writer)->finish(std::chrono::seconds(30)));
}

TEST_F(DailyFileTest, FolderThatCannotBeCreatedIsAnError) {
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  auto writer = DailyFileWriter::open(dir_ / "plain" / "sub" / "x.log");
  ASSERT_FALSE(writer.has_value());
  // The error must name the path part that blocked the folder.
  EXPECT_NE(writer.error().find("plain"), std::string::npos) << writer.error();
}

}  // namespace
}  // namespace lorvanta::log
