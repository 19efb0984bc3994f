// Reading whole files from paths that may name anything: only regular files
// within the reader's bound are read, and nothing else makes the reader wait
// or read without end. Writing replaces a file as writing it in place would:
// its permissions and a link to it stay.
#include "platform/core/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvo::core::readFile;

class ReadFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("korvo-read-file-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text)
    {
        const fs::path path = dir_ / name;
        EXPECT_TRUE(korvo::core::writeFileAtomically(path, std::string_view(text)));
        return path;
    }

    fs::path dir_;
};

TEST_F(ReadFileTest, ReadsARegularFileWithinTheBound)
{
    const fs::path path = write("four.txt", "four");
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(readFile(path, bytes, 4, &error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "four");
    // Through a symbolic link the file it names is read.
    fs::create_symlink(path, dir_ / "link");
    bytes.clear();
    EXPECT_TRUE(readFile(dir_ / "link", bytes, 4, &error)) << error;
    EXPECT_EQ(bytes.size(), 4u);
}

// Every path that is not a regular file within the bound is refused at once,
// with a reason that names the path, and the output is left alone.
TEST_F(ReadFileTest, RefusesWhatIsNotARegularFileWithinTheBound)
{
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A sparse file far larger than the bound costs nothing to make, and
    // must cost nothing to refuse.
    const fs::path sparse = dir_ / "sparse.trak";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);
        ::close(fd);
    }
    const fs::path five = write("five.txt", "fives");
    fs::create_symlink(fifo, dir_ / "link to pipe");

    struct Case {
        const char* what;
        fs::path path;
        std::size_t bound;
        const char* reason;
    };
    const std::size_t mebibytes64 = std::size_t(64) << 20;
    const Case cases[] = {
        {"a pipe without a writer", fifo, mebibytes64, "not a regular file"},
        {"a link to a pipe", dir_ / "link to pipe", mebibytes64, "not a regular file"},
        {"a device that never ends", "/dev/zero", mebibytes64, "not a regular file"},
        {"a folder", dir_, mebibytes64, "directory"},
        {"a sparse file over the bound", sparse, mebibytes64, "larger than 64 MiB"},
        {"a file one byte over the bound", five, 4, "larger than 4 bytes"},
        {"a missing file", dir_ / "absent", mebibytes64, "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes{1, 2, 3};
        std::string error;
        EXPECT_FALSE(readFile(c.path, bytes, c.bound, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << error;
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

// The temporary file renamed over the old one had the permissions of a new
// file, so a private file (0600) became readable by everyone on its next
// save, and a link to the file was replaced by a file while the file it named
// kept the old text.
TEST_F(ReadFileTest, AReplacedFileKeepsItsPermissionsAndALinkToItStays)
{
    const fs::path priv = write("private.plist", "one");
    ASSERT_EQ(::chmod(priv.c_str(), 0600), 0);
    fs::create_directories(dir_ / "elsewhere");
    const fs::path target = write("elsewhere/linked.plist", "one");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const fs::path link = dir_ / "link.plist";
    fs::create_symlink("elsewhere/linked.plist", link);

    struct Case {
        const char* what;
        fs::path written;
        fs::path changed;
        fs::perms perms;
    };
    const Case cases[] = {
        {"a private file", priv, priv, fs::perms(0600)},
        {"a link", link, target, fs::perms(0640)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(korvo::core::writeFileAtomically(c.written, std::string_view("two"), &error)) << error;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(readFile(c.changed, bytes, 16, &error)) << error;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "two");
        EXPECT_EQ(fs::status(c.changed).permissions(), c.perms);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "elsewhere/linked.plist");
    // Nothing is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "elsewhere"), fs::directory_iterator()), 1);

    // Another user's link (where one can be made: as the superuser) is
    // replaced, and the file it names is left alone.
    const fs::path foreign = dir_ / "foreign.plist";
    fs::create_symlink("elsewhere/linked.plist", foreign);
    if (::lchown(foreign.c_str(), 65534, 65534) == 0) {
        ASSERT_TRUE(korvo::core::writeFileAtomically(foreign, std::string_view("three")));
        EXPECT_FALSE(fs::is_symlink(foreign));
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(readFile(target, bytes, 16));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "two");
    }
}

// The temporary file's name is longer than the file's own: a valid name near
// the longest a folder takes (a long preset name cut to fit, 80 characters of
// a script of three bytes each) could not be written.
TEST_F(ReadFileTest, ANameNearTheLongestAFolderTakesIsWritten)
{
    std::string cjk;
    for (int i = 0; i < 80; ++i)
        cjk += "\u8A9E";
    std::string ascii(249, 'a'); // with ".plist": 255 bytes, the longest
    ascii += ".plist";
    std::vector<std::string> names{ascii, cjk};
    names.back() += ".trak";
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        std::string error;
        ASSERT_TRUE(korvo::core::writeFileAtomically(dir_ / name, std::string_view("one"), &error)) << error;
        ASSERT_TRUE(korvo::core::writeFileAtomically(dir_ / name, std::string_view("two"), &error)) << error;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(readFile(dir_ / name, bytes, 16, &error)) << error;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "two");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    // Cut at the start of a character.
    const std::string temp = korvo::core::temporaryFileName(cjk + cjk, "1.23");
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ((temp.size() - std::string(".").size() - std::string(".1.23.tmp").size()) % 3, 0u);
}

} // namespace
