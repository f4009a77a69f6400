// The stream buffer korvan12-cli writes its standard output and error through: every byte in
// order, however the text is cut into writes, and the errno of a write that fails.
#include "StandardStreams.h"

#include "TestFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(StandardStreams, EveryByteGoesInOrderWhateverThePieces) {
    const struct {
        const char* Name;
        std::vector<std::size_t> Pieces; // the sizes written one after another, then flushed
    } cases[] = {
        {"one line", {40}},
        {"single characters", {1, 1, 1}},
        {"up to the room held, then a character", {4095, 1, 1}},
        {"the room filled, then a character", {4096, 1}},
        {"past the room held", {4000, 200, 3}},
        {"longer than the room at once", {10, 70000, 10}},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.Path + "/" + c.Name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string expected;
        {
            TDescriptorBuffer buffer(fd);
            std::ostream out(&buffer);
            char next = 'a';
            for (const std::size_t size : c.Pieces) {
                std::string piece;
                for (std::size_t i = 0; i < size; ++i, next = next == 'z' ? 'a' : next + 1)
                    piece += next;
                if (size == 1)
                    out.put(piece[0]);
                else
                    out << piece;
                expected += piece;
            }
            out << std::flush;
            EXPECT_TRUE(out.good());
            EXPECT_EQ(buffer.Error(), 0);
            EXPECT_EQ(ReadBytes(path), expected) << "written at the flush";
        }
        ::close(fd);
        EXPECT_EQ(ReadBytes(path), expected);
    }
}

TEST(StandardStreams, AFailedWriteFailsTheStreamWithItsErrno) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        TDescriptorBuffer buffer(fd);
        std::ostream out(&buffer);
        out << "0.000000,244,0,0.0000,0\n" << std::flush;
        EXPECT_FALSE(out.good());
        EXPECT_EQ(buffer.Error(), ENOSPC);
    }
    ::close(fd);
}

} // namespace
