#include "platform/core/File.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvo::core {

namespace {

void setError(std::string* error, const std::string& what, const std::filesystem::path& path, int err)
{
    if (error)
        *error = what + " \"" + path.string() + "\": " + std::strerror(err);
}

// The file that writing `given` replaces. A symbolic link of the user's own
// is written through: the file it names (also one not there yet, in a folder
// that is). Someone else's link (one put in a shared folder) is replaced,
// never followed; so is a link whose file's folder is not there.
std::filesystem::path writtenFile(const std::filesystem::path& given)
{
    struct stat link {};
    if (::lstat(given.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != ::geteuid())
        return given;
    std::error_code ec;
    if (std::filesystem::path target = std::filesystem::canonical(given, ec); !ec)
        return target;
    // A link to a file not there: followed link by link to the name it ends at.
    std::filesystem::path at = given;
    for (int hop = 0; hop < 40; ++hop) {
        const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec)
            return given;
        at = next.is_absolute() ? next : at.parent_path() / next;
        if (std::filesystem::symlink_status(at, ec).type() == std::filesystem::file_type::symlink)
            continue;
        const std::filesystem::path name = at.filename();
        const std::filesystem::path folder =
            std::filesystem::canonical(at.parent_path().empty() ? "." : at.parent_path(), ec);
        return ec || name.empty() || name == "." || name == ".." ? given : folder / name;
    }
    return given;
}

class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now, reporting the result (a delayed write error shows here).
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// "64 MiB", or the byte count when it is not a whole number of MiB.
std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t mebibyte = std::size_t(1) << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t maxBytes,
              std::string* error)
{
    const auto fail = [&](const std::string& reason) {
        if (error)
            *error = "Cannot read \"" + path.string() + "\": " + reason;
        return false;
    };
    // Not blocking on the open: a pipe without a writer would wait for one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        setError(error, "Cannot open", path, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    const auto tooLarge = [&] { return fail("the file is larger than " + sizeText(maxBytes)); };
    if (st.st_size < 0 || std::uintmax_t(st.st_size) > maxBytes)
        return tooLarge();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(std::strerror(errno));

    // The size may change while the file is read: never more than the bound.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(st.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        if (n == 0)
            break;
        if (std::size_t(n) > maxBytes - bytes.size())
            return tooLarge();
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    out = std::move(bytes);
    return true;
}

std::string temporaryFileName(std::string_view base, std::string_view tag)
{
    constexpr std::size_t maxNameBytes = 255;
    const std::size_t room = maxNameBytes - std::min(maxNameBytes, tag.size() + 6); // "." "." ".tmp"
    std::size_t cut = std::min(base.size(), room);
    // Cut at the start of a character, not inside one.
    while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
        --cut;
    return "." + std::string(base.substr(0, cut)) + "." + std::string(tag) + ".tmp";
}

bool writeFileAtomically(const std::filesystem::path& given, std::span<const std::uint8_t> bytes, std::string* error)
{
    static std::atomic<unsigned> counter{0};
    const std::string givenBase = given.filename().string();
    if (givenBase.empty() || givenBase == "." || givenBase == "..") {
        setError(error, "Cannot write", given, EINVAL);
        return false;
    }
    // The file a link of the user's own names gets the new text, the link stays.
    const std::filesystem::path path = writtenFile(given);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const std::string base = path.filename().string();
    // The file replaced keeps its permissions.
    struct stat existing {};
    const bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    // A new hidden file beside the destination (same file system, so the rename
    // is atomic); O_EXCL never reuses someone else's file.
    std::filesystem::path temp;
    int fdValue = -1;
    for (int attempt = 0; attempt < 100 && fdValue < 0; ++attempt) {
        temp = folder / temporaryFileName(base, std::to_string(::getpid()) + "." +
                                                    std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
        fdValue = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdValue < 0 && errno != EEXIST)
            break;
    }
    if (fdValue < 0) {
        setError(error, "Cannot create a temporary file for", given, errno);
        return false;
    }
    Fd fd(fdValue);

    const auto fail = [&](const char* what, int err) {
        ::unlink(temp.c_str());
        setError(error, what, given, err);
        return false;
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("Cannot write", errno);
        }
        done += std::size_t(n);
    }
    if (replacing && ::fchmod(fd.get(), existing.st_mode & 0777) != 0)
        return fail("Cannot write", errno);
    if (::fsync(fd.get()) != 0)
        return fail("Cannot write", errno);
    if (fd.close() != 0)
        return fail("Cannot write", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail("Cannot replace", errno);
    return true;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error)
{
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        error);
}

std::optional<std::filesystem::path> setAsideUnreadableFile(const std::filesystem::path& given, std::string* error)
{
    // What the next write replaces goes aside: through a link of the user's
    // own, the file it names (the link stays for that write to go through).
    const std::filesystem::path path = writtenFile(given);
    for (int n = 1; n <= 100; ++n) {
        std::filesystem::path aside = path;
        aside += n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
        // A hard link never replaces a file of that name (EEXIST moves on);
        // the original name is then let go.
        if (::link(path.c_str(), aside.c_str()) != 0) {
            const int err = errno;
            if (err == EEXIST)
                continue;
            // A file system without hard links: renamed where the name is free.
            struct stat st {};
            if ((err == EPERM || err == ENOTSUP) && ::lstat(aside.c_str(), &st) != 0 && errno == ENOENT) {
                if (::rename(path.c_str(), aside.c_str()) == 0)
                    return aside;
                setError(error, "Cannot set aside", path, errno);
                return std::nullopt;
            }
            setError(error, "Cannot set aside", path, err);
            return std::nullopt;
        }
        if (::unlink(path.c_str()) != 0) {
            const int err = errno;
            ::unlink(aside.c_str());
            setError(error, "Cannot set aside", path, err);
            return std::nullopt;
        }
        return aside;
    }
    setError(error, "Cannot set aside", path, EEXIST);
    return std::nullopt;
}

} // namespace korvo::core
