// A file written piece by piece through the replace-by-rename writer, and the spool a long run's
// data waits in: what the name holds after a writer that seeks back, after one that fails, and
// what a spool leaves in its folder.
#include "FileTarget.h"
#include "ReplaceFile.h"
#include "SpoolFile.h"
#include "TestFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writers as a zip's is: pieces, a seek back over what was written to fix a header, a seek to
// the end; and the ones that stop.
TEST(StreamedWrite, TheNameHoldsWhatTheWriterLeftOrWhatItHeld) {
    const struct {
        const char* Name;
        platform::ContentWriter Writer;
        std::string Expected; // what the name holds afterwards
        bool Written;
    } cases[] = {
        {"pieces",
         [](platform::ContentSink& sink) {
             return sink.Write("head", 4) && sink.Write("-body", 5) ? 0 : errno;
         },
         "head-body", true},
        {"a seek back overwrites, a seek to the end goes on",
         [](platform::ContentSink& sink) {
             const bool done = sink.Write("XXXX-body", 9) && sink.Seek(0) &&
                               sink.Write("head", 4) && sink.Position() == 4 &&
                               sink.Seek(sink.Size()) && sink.Write("-tail", 5);
             return done ? 0 : errno;
         },
         "head-body-tail", true},
        {"a seek past the end is refused",
         [](platform::ContentSink& sink) {
             return sink.Write("ab", 2) && sink.Seek(3) ? 0 : errno;
         },
         "old", false},
        {"a writer that fails leaves the old file",
         [](platform::ContentSink& sink) {
             sink.Write("partial", 7);
             return ENOSPC;
         },
         "old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TemporaryFolder folder;
        const std::string path = folder.Path + "/file";
        WriteBytes(path, "old");
        const std::string problem = platform::WriteUserFile(path, c.Writer);
        EXPECT_EQ(problem.empty(), c.Written) << problem;
        EXPECT_EQ(ReadBytes(path), c.Expected);
        // No temporary file is left beside it either way.
        EXPECT_EQ(Entries(folder.Path), std::vector<std::string>{"file"});
    }
}

TEST(StreamedWrite, ASpoolGivesBackWhatWasAppendedAndLeavesNoEntry) {
    const TemporaryFolder folder;
    const platform::FileHandle handle(open(folder.Path.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(handle.Get(), 0);
    platform::SpoolFile spool(handle.Get());
    // More than one block of 64 KiB, in pieces that straddle the blocks' ends.
    std::string all;
    for (int piece = 0; piece < 3000; ++piece) {
        const std::string text = "piece " + std::to_string(piece) + " of the run's data\n";
        ASSERT_TRUE(spool.Append(text.data(), text.size()));
        all += text;
    }
    EXPECT_EQ(spool.Size(), all.size());
    EXPECT_TRUE(Entries(folder.Path).empty());
    std::string back(all.size(), '\0');
    EXPECT_EQ(spool.ReadAt(0, back.data(), back.size()), static_cast<long long>(all.size()));
    EXPECT_EQ(back, all);
    // A read across the end gives what there is; one past it nothing.
    std::string tail(100, '\0');
    EXPECT_EQ(spool.ReadAt(all.size() - 10, tail.data(), tail.size()), 10);
    EXPECT_EQ(tail.substr(0, 10), all.substr(all.size() - 10));
    EXPECT_EQ(spool.ReadAt(all.size(), tail.data(), tail.size()), 0);
    // Appending after a read goes on where it was.
    ASSERT_TRUE(spool.Append("end", 3));
    std::string last(3, '\0');
    EXPECT_EQ(spool.ReadAt(all.size(), last.data(), 3), 3);
    EXPECT_EQ(last, "end");
}

} // namespace
