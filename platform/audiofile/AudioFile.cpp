/*
 * Reads and writes AIFF, AIFC, CAF and WAVE files through libsndfile, exchanging one float buffer
 * per channel with the caller. open() and create() build a State and install it only once
 * libsndfile has accepted the file; read() and write() then interleave through scratch vectors
 * held there, and close() or discard() ends the session. The descriptor is opened and closed here,
 * not by libsndfile, which lets close() check, sync and rename the file after libsndfile has
 * finished with it. A file that replaces an existing one is written under a temporary name and
 * takes the old one's place only if every step of close() succeeded. The helpers at the top
 * translate formats, channel labels and error codes in both directions.
 */
#include "platform/audiofile/AudioFile.h"

#include "platform/core/File.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

namespace korvo::file {

namespace {

// How often, in the file's own time, the header of a file being written is
// brought up to date: a rewrite costs a few kilobytes at the file's start.
constexpr std::int64_t kHeaderUpdatesPerSecond = 4;

// --- channel labels and libsndfile's channel map --------------------------------

struct LabelMap {
    // Two entries may share a label, as left and right do, so a lookup by label depends on the
    // order of the table while a lookup by sf does not.
    ChannelLabel label;
    int sf;
};
// The first entry of a label is what is written; reading also accepts the others.
constexpr std::array<LabelMap, 25> labelMap{{
    {channelLabel::left, SF_CHANNEL_MAP_LEFT},
    {channelLabel::right, SF_CHANNEL_MAP_RIGHT},
    {channelLabel::center, SF_CHANNEL_MAP_CENTER},
    {channelLabel::lfeScreen, SF_CHANNEL_MAP_LFE},
    {channelLabel::leftSurround, SF_CHANNEL_MAP_REAR_LEFT},
    {channelLabel::rightSurround, SF_CHANNEL_MAP_REAR_RIGHT},
    {7, SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER},
    {8, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER},
    {9, SF_CHANNEL_MAP_REAR_CENTER},
    {10, SF_CHANNEL_MAP_SIDE_LEFT},
    {11, SF_CHANNEL_MAP_SIDE_RIGHT},
    {12, SF_CHANNEL_MAP_TOP_CENTER},
    {13, SF_CHANNEL_MAP_TOP_FRONT_LEFT},
    {14, SF_CHANNEL_MAP_TOP_FRONT_CENTER},
    {15, SF_CHANNEL_MAP_TOP_FRONT_RIGHT},
    {16, SF_CHANNEL_MAP_TOP_REAR_LEFT},
    {17, SF_CHANNEL_MAP_TOP_REAR_CENTER},
    {18, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
    {channelLabel::mono, SF_CHANNEL_MAP_MONO},
    {200, SF_CHANNEL_MAP_AMBISONIC_B_W},
    {201, SF_CHANNEL_MAP_AMBISONIC_B_X},
    {202, SF_CHANNEL_MAP_AMBISONIC_B_Y},
    {203, SF_CHANNEL_MAP_AMBISONIC_B_Z},
    {channelLabel::left, SF_CHANNEL_MAP_FRONT_LEFT},
    {channelLabel::right, SF_CHANNEL_MAP_FRONT_RIGHT},
}};

// Takes the first match, so left is written as SF_CHANNEL_MAP_LEFT although the table also lists
// FRONT_LEFT for it. A label without an entry gives SF_CHANNEL_MAP_INVALID, on which
// setClientChannelLayout() leaves the file's map alone.
int sfForLabel(ChannelLabel label)
{
    for (const auto& m : labelMap)
        if (m.label == label)
            return m.sf;
    return SF_CHANNEL_MAP_INVALID;
}

ChannelLabel labelForSf(int sf)
{
    // The front centre has no row in the table, so it is folded into the plain centre label here;
    // when written again it comes out as SF_CHANNEL_MAP_CENTER.
    if (sf == SF_CHANNEL_MAP_FRONT_CENTER)
        return channelLabel::center;
    for (const auto& m : labelMap)
        if (m.sf == sf)
            return m.label;
    return channelLabel::unknown;
}

// The channel count a layout describes; 0 when it cannot tell.
std::uint32_t channelsOf(const ChannelLayout& layout)
{
    if (layout.tag == layoutTag::useChannelDescriptions)
        return layout.descriptionCount;
    // Each set bit stands for one channel, so a bitmap of 0x3F describes six.
    if (layout.tag == layoutTag::useChannelBitmap)
        return std::uint32_t(std::popcount(layout.bitmap));
    return layoutTag::channelCountOf(layout.tag);
}

// The labels of a layout in channel order, where they are known; empty otherwise.
std::vector<ChannelLabel> labelsOf(const ChannelLayout& layout)
{
    std::vector<ChannelLabel> labels;
    switch (layout.tag) {
    case layoutTag::useChannelDescriptions:
        for (const auto& d : layout.descriptionSpan())
            labels.push_back(d.label);
        break;
    case layoutTag::useChannelBitmap:
        // Bit n stands for label n + 1, and channels follow in rising bit order: a bitmap of 0x3
        // gives labels 1 and 2.
        for (std::uint32_t bit = 0; bit < 18; ++bit)
            if (layout.bitmap & (1u << bit))
                labels.push_back(bit + 1);
        // With bits 0 and 20 set, the loop finds one label but the layout has two channels. A
        // partial list would put labels on the wrong channels, so none is returned.
        if (labels.size() != channelsOf(layout))
            labels.clear(); // bits beyond the named speakers
        break;
    case layoutTag::mono:
        labels = {channelLabel::mono};
        break;
    case layoutTag::stereo:
    case layoutTag::binaural:
        labels = {channelLabel::left, channelLabel::right};
        break;
    case layoutTag::ambisonicBFormat:
        // The four B-format components in the order W, X, Y, Z, under the numbers they have in
        // labelMap.
        labels = {200, 201, 202, 203};
        break;
    // Other tags may still have a channel count, but their labels are not known here; callers
    // notice this by comparing the list's size with the channel count.
    default:
        break;
    }
    return labels;
}

// Copies a layout with its trailing descriptions into bytes that State can own. The source must
// really hold descriptionCount descriptions, since that count decides how much is read.
std::vector<std::uint8_t> copyLayout(const ChannelLayout& layout)
{
    const std::size_t size = ChannelLayout::sizeFor(layout.descriptionCount);
    // At least a whole ChannelLayout is allocated even if fewer descriptions make sizeFor()
    // smaller, so the bytes can be used through a ChannelLayout pointer; what the copy does not
    // fill stays zero.
    std::vector<std::uint8_t> bytes(std::max(size, sizeof(ChannelLayout)), 0);
    std::memcpy(bytes.data(), &layout, size);
    return bytes;
}

// Builds a layout with one description per label, in channel order. Fields other than the label
// stay zero from the allocation.
std::vector<std::uint8_t> layoutFromLabels(const std::vector<ChannelLabel>& labels)
{
    const std::size_t size = ChannelLayout::sizeFor(std::uint32_t(labels.size()));
    std::vector<std::uint8_t> bytes(std::max(size, sizeof(ChannelLayout)), 0);
    auto* layout = reinterpret_cast<ChannelLayout*>(bytes.data());
    layout->tag = layoutTag::useChannelDescriptions;
    layout->descriptionCount = std::uint32_t(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        layout->descriptions[i].label = labels[i];
    return bytes;
}

// --- formats ------------------------------------------------------------------

// True when the file's samples are stored as they are written (linear PCM), so
// that a header rewritten while writing describes every frame on disk. An
// encoder (lossless) keeps what it made elsewhere until the file is closed.
bool storesSamplesAsWritten(int sfFormat)
{
    switch (sfFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return true;
    default: return false;
    }
}

// The name must be a single path component: a slash or ".." would lead out of the folder given to
// create(), and an embedded null would cut the path short in the system calls.
bool validName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Must be given errno right after the failed call, before another call can change it. Codes
// without a case of their own count as an I/O failure.
Status statusForErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return error::fileNotFound;
    case EEXIST: return error::duplicateFileName;
    case EACCES:
    case EPERM:
    case EROFS: return error::permissions;
    case EISDIR:
    case ENAMETOOLONG:
    case EINVAL: return error::badArgument;
    default: return error::ioFailure;
    }
}

// Takes both the result of sf_close() and that of sf_error(); with a null handle the latter tells
// why the last sf_open_fd() failed.
Status statusForSf(int code)
{
    switch (code) {
    case SF_ERR_NO_ERROR: return status::ok;
    case SF_ERR_UNRECOGNISED_FORMAT: return error::unsupportedFileType;
    case SF_ERR_MALFORMED_FILE: return error::invalidFile;
    case SF_ERR_UNSUPPORTED_ENCODING: return error::unsupportedDataFormat;
    default: return error::ioFailure;
    }
}

// libsndfile's format for a file type and stream description; 0 when not offered.
// `extensible`: a WAVE file that must be able to name its channels.
int sfFormatFor(FileType type, const StreamDescription& f, bool extensible)
{
    int major = 0;
    switch (type) {
    case FileType::aiff:
    case FileType::aifc: major = SF_FORMAT_AIFF; break;
    case FileType::caf: major = SF_FORMAT_CAF; break;
    case FileType::wave: major = extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV; break;
    default: return 0;
    }
    if (f.formatID == format::appleLossless) {
        // Lossless data is offered in CAF only. A packet size of 0 means the caller left it open;
        // otherwise it must be the 4096 frames that describe() reports.
        if (type != FileType::caf || (f.framesPerPacket != 0 && f.framesPerPacket != 4096))
            return 0;
        // The flags hold the source's bit depth as 1 to 4, for 16, 20, 24 and 32 bits; describe()
        // turns the codec back into the same numbers.
        switch (f.formatFlags) {
        case 1: return major | SF_FORMAT_ALAC_16;
        case 2: return major | SF_FORMAT_ALAC_20;
        case 3: return major | SF_FORMAT_ALAC_24;
        case 4: return major | SF_FORMAT_ALAC_32;
        default: return 0;
        }
    }
    if (f.formatID != format::linearPCM || (f.formatFlags & formatFlags::isNonInterleaved))
        return 0;
    const bool isFloat = f.formatFlags & formatFlags::isFloat;
    const std::uint32_t bits = f.bitsPerChannel;
    // Byte order has no meaning for one-byte samples, so the flag is ignored for them and cannot
    // make an 8-bit WAVE request fail below.
    const bool bigEndian = bits > 8 && (f.formatFlags & formatFlags::isBigEndian);
    // Fields left at 0 are not checked; those given must agree with packed interleaved samples.
    // Stereo at 16 bits needs 2 * 16 / 8 = 4 bytes per frame, so 8 bytes, as with padded samples,
    // is refused. So is a depth such as 20 bits, which is not a whole number of bytes.
    if (bits == 0 || bits % 8 != 0 || (f.bytesPerFrame && f.bytesPerFrame != f.channelsPerFrame * bits / 8) ||
        (f.framesPerPacket && f.framesPerPacket != 1))
        return 0;
    int sub = 0;
    if (isFloat) {
        sub = bits == 32 ? SF_FORMAT_FLOAT : bits == 64 ? SF_FORMAT_DOUBLE : 0;
    } else {
        // Unsigned integers are refused except at 8 bits, where the file type picks the signedness
        // below, whatever the flag says.
        if (!(f.formatFlags & formatFlags::isSignedInteger) && bits != 8)
            return 0;
        switch (bits) {
        // WAVE stores 8-bit samples unsigned, the other types here signed.
        case 8: sub = type == FileType::wave ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8; break;
        case 16: sub = SF_FORMAT_PCM_16; break;
        case 24: sub = SF_FORMAT_PCM_24; break;
        case 32: sub = SF_FORMAT_PCM_32; break;
        default: return 0;
        }
    }
    if (!sub)
        return 0;
    // What each type holds: AIFF big-endian integers (libsndfile writes the plain AIFF
    // form only with the file's own byte order); AIFC big- or little-endian integers
    // and big-endian floats; WAVE little-endian data; CAF any.
    switch (type) {
    case FileType::aiff:
        // Little-endian integers are turned down rather than silently swapped, so a file has the
        // byte order that was asked for.
        if (isFloat || (bits > 8 && !bigEndian))
            return 0;
        return major | sub | SF_ENDIAN_FILE;
    case FileType::aifc:
        if (isFloat)
            return bigEndian ? major | sub | SF_ENDIAN_FILE : 0;
        if (bits == 8)
            return 0;
        return major | sub | (bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    case FileType::wave:
        if (bigEndian)
            return 0;
        return major | sub | SF_ENDIAN_FILE;
    case FileType::caf: return major | sub | (bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    default: return 0;
    }
}

// True when the data of an open file is big-endian.
bool dataIsBigEndian(SNDFILE* sf)
{
    // The command tells whether the data's byte order differs from the machine's. On a
    // little-endian machine a needed swap means big-endian data; on a big-endian one no swap means
    // the same.
    const bool swap = sf_command(sf, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    return (std::endian::native == std::endian::little) == swap;
}

// Bits of an integer sample as stored (0 for float data and codecs not integer-based).
std::uint32_t integerBits(int sfFormat)
{
    switch (sfFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return 16;
    case SF_FORMAT_ALAC_20: return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return 32;
    default: return 0;
    }
}

// Describes what the file holds, not what the caller asked for: create() calls it too, after
// libsndfile has settled the format.
StreamDescription describe(const SF_INFO& info, bool bigEndian)
{
    StreamDescription d;
    d.sampleRate = info.samplerate;
    d.channelsPerFrame = std::uint32_t(info.channels);
    const int sub = info.format & SF_FORMAT_SUBMASK;
    auto pcm = [&](std::uint32_t bits, std::uint32_t flags) {
        d.formatID = format::linearPCM;
        d.formatFlags = flags | formatFlags::isPacked | (bigEndian && bits > 8 ? formatFlags::isBigEndian : 0);
        d.bitsPerChannel = bits;
        d.framesPerPacket = 1;
        // One packet is one interleaved frame: stereo at 24 bits gives 2 * 24 / 8 = 6 bytes for
        // both.
        d.bytesPerFrame = d.bytesPerPacket = d.channelsPerFrame * bits / 8;
    };
    switch (sub) {
    case SF_FORMAT_PCM_U8: pcm(8, 0); break;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: pcm(integerBits(info.format), formatFlags::isSignedInteger); break;
    case SF_FORMAT_FLOAT: pcm(32, formatFlags::isFloat); break;
    case SF_FORMAT_DOUBLE: pcm(64, formatFlags::isFloat); break;
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        d.formatID = format::appleLossless;
        // Relies on the four ALAC codes being consecutive in libsndfile: 16 bits gives 1, 20 gives
        // 2, 24 gives 3 and 32 gives 4.
        d.formatFlags = std::uint32_t(sub - SF_FORMAT_ALAC_16 + 1);
        d.framesPerPacket = 4096;
        break;
    default:
        break; // another codec: read as float all the same, but not described here
    }
    return d;
}

FileType typeOfOpenFile(int fd, int sfFormat)
{
    switch (sfFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return FileType::wave;
    case SF_FORMAT_CAF: return FileType::caf;
    case SF_FORMAT_AIFF: {
        char head[12] = {};
        // libsndfile reports AIFF for both variants, so the form type at bytes 8 to 11 of the file
        // decides. pread() leaves the descriptor's offset alone, which libsndfile relies on for
        // its own reading. A failed or short read counts as plain AIFF.
        if (pread(fd, head, sizeof head, 0) == sizeof head && std::memcmp(head + 8, "AIFC", 4) == 0)
            return FileType::aifc;
        return FileType::aiff;
    }
    default: return FileType::unknown;
    }
}

} // namespace

// The views refer to string literals, so they stay valid for the life of the program; a status not
// listed gets a general text.
std::string_view errorText(Status s)
{
    switch (s) {
    case status::ok: return "no error";
    case error::duplicateFileName: return "a file of that name already exists";
    case error::fileNotFound: return "no such file or folder";
    case error::badArgument: return "bad argument";
    case error::unsupportedFileType: return "unsupported file type";
    case error::unsupportedDataFormat: return "unsupported data format";
    case error::invalidFile: return "not a valid audio file";
    case error::permissions: return "not permitted";
    case error::invalidPacketOffset: return "position outside the file";
    case error::unsupportedProperty: return "not possible on this file";
    case error::notOpen: return "no file is open";
    case error::ioFailure: return "input/output error";
    default: return "unspecified error";
    }
}

// ---------------------------------------------------------------------------

struct AudioFile::State {
    // Null once the file was closed or discarded. The State itself stays until the next successful
    // open or until the object goes, so sf, not the State, tells whether a file is open.
    SNDFILE* sf = nullptr;
    // Owned here and closed separately from sf. State has no destructor that would close it, so
    // each error path after opening must do so.
    int fd = -1;
    bool writable = false;
    FileType type = FileType::unknown;
    std::filesystem::path path;
    // Empty when the file is written under its final name; close(), discard() and the clean-up in
    // create() use this to tell which name is on disk.
    std::filesystem::path tempPath; // replaceExisting: where the file is written until close
    SF_INFO info{};
    StreamDescription fileFormat{};
    std::uint32_t intBits = 0; // integer samples: their bits; 0: float path
    // Frames read or written so far, or the target of the last seek(); counted here instead of
    // being asked of libsndfile.
    std::int64_t position = 0;
    // From the header when reading; when writing it grows with each write().
    std::int64_t length = 0;
    // Writing linear PCM: the header is rewritten once this many frames were
    // written after the frames it counts (0: only when the file is closed).
    std::int64_t headerInterval = 0;
    // Together with length this tells write() how many frames the header on disk does not cover
    // yet.
    std::int64_t headerFrames = 0; // the frames the header on disk counts
    std::vector<std::uint8_t> layout;       // file layout (stored or kept here)
    std::vector<std::uint8_t> clientLayout; // client layout
    std::vector<float> floats;              // interleaving scratch
    std::vector<int> ints;

    std::uint32_t channels() const { return std::uint32_t(info.channels); }
};

AudioFile::AudioFile() = default;

// A file still open is finished as by close(), so a replacing file takes over its target here too.
// The status is lost: call close() to learn it, or discard() to drop what was written.
AudioFile::~AudioFile()
{
    if (isOpen())
        close();
}

AudioFile::AudioFile(AudioFile&&) noexcept = default;

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close its file.
    if (this != &other) {
        // Replacing the State alone would leak the descriptor and leave the file unfinished, so
        // the current file is closed first; its status is dropped.
        if (isOpen())
            close();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool AudioFile::isOpen() const noexcept { return state_ && state_->sf; }
bool AudioFile::isWritable() const noexcept { return isOpen() && state_->writable; }
FileType AudioFile::fileType() const noexcept { return isOpen() ? state_->type : FileType::unknown; }

const std::filesystem::path& AudioFile::path() const noexcept
{
    // Returned by reference when there was no State yet. After close() the State remains, so the
    // path of the closed file can still be asked for.
    static const std::filesystem::path none;
    return state_ ? state_->path : none;
}

Status AudioFile::open(const std::filesystem::path& path)
{
    // The current file is closed even if opening the new one then fails.
    if (isOpen())
        close();
    auto st = std::make_unique<State>();
    st->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (st->fd < 0)
        return statusForErrno(errno);
    // SF_FALSE leaves the descriptor to this class: sf_close() does not close it, so both the
    // failure path below and close() must.
    st->sf = sf_open_fd(st->fd, SFM_READ, &st->info, SF_FALSE);
    if (!st->sf) {
        const Status s = statusForSf(sf_error(nullptr));
        ::close(st->fd);
        return s;
    }
    st->path = path;
    st->type = typeOfOpenFile(st->fd, st->info.format);
    st->fileFormat = describe(st->info, dataIsBigEndian(st->sf));
    st->intBits = integerBits(st->info.format);
    st->length = st->info.frames;
    // Asks for one map entry per channel; a file without a map leaves layout empty, and
    // channelLayout() then returns null. Values the table does not know become the unknown label,
    // so the count still matches the channels.
    std::vector<int> map(std::size_t(std::max(st->info.channels, 1)), 0);
    if (sf_command(st->sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) == SF_TRUE) {
        std::vector<ChannelLabel> labels;
        for (int m : map)
            labels.push_back(labelForSf(m));
        st->layout = layoutFromLabels(labels);
    }
    state_ = std::move(st);
    return status::ok;
}

// Arguments are checked before anything touches the disk, so a refused format or layout neither
// leaves an empty file behind nor harms an existing one.
Status AudioFile::create(const std::filesystem::path& folder, std::string_view name, FileType type,
                         const StreamDescription& format, const ChannelLayout* layout, CreateMode mode)
{
    if (isOpen())
        close();
    if (!validName(name))
        return error::badArgument;
    if (type != FileType::aiff && type != FileType::aifc && type != FileType::caf && type != FileType::wave)
        return error::unsupportedFileType;
    const double rate = format.sampleRate;
    // The rate must be a whole number because SF_INFO keeps it as an int: 44100 passes, 44100.5
    // does not. Written as a negated range, the first test also refuses NaN.
    if (!(rate >= 1 && rate <= 1e6) || std::floor(rate) != rate || format.channelsPerFrame == 0 ||
        format.channelsPerFrame > 1024)
        return error::unsupportedDataFormat;
    auto st = std::make_unique<State>();
    st->info.samplerate = int(rate);
    st->info.channels = int(format.channelsPerFrame);
    // With more than two channels or a given layout, WAVE becomes the extensible form, the one
    // that has room for a speaker assignment.
    st->info.format = sfFormatFor(type, format, format.channelsPerFrame > 2 || layout);
    if (!st->info.format || !sf_format_check(&st->info))
        return error::unsupportedDataFormat;
    // A layout whose channel count cannot be told yields 0 and is refused here as well.
    if (layout && channelsOf(*layout) != format.channelsPerFrame)
        return error::badArgument;

    st->path = folder / std::string(name);
    if (mode == CreateMode::exclusive) {
        // O_EXCL makes the check for an existing file and the creation one step, so a file that
        // appears in between is not overwritten but reported as a duplicate.
        st->fd = ::open(st->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (st->fd < 0)
            return statusForErrno(errno);
    } else {
        std::error_code ec;
        // A directory would also give EEXIST below, and the whole file would be written to a
        // temporary before the rename in close() failed.
        if (std::filesystem::is_directory(st->path, ec))
            return error::badArgument;
        // Nothing to keep whole: the file is written in place, under its own
        // name (a take cut short by a kill is then found where it was asked for).
        st->fd = ::open(st->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only an existing file leads on to the temporary name; a missing folder or lacking
        // permission ends here.
        if (st->fd < 0 && errno != EEXIST)
            return statusForErrno(errno);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && st->fd < 0; ++attempt) {
            // The temporary lies in the same folder, so the rename in close() stays on one file
            // system and swaps the files in a single step. A name already taken is answered with
            // another random number, up to 100 times.
            st->tempPath = folder / core::temporaryFileName(name, std::to_string(random()));
            st->fd = ::open(st->tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (st->fd < 0 && errno != EEXIST)
                return statusForErrno(errno);
        }
        if (st->fd < 0)
            return error::ioFailure;
    }
    // The file created above, whichever name it got: the only one to remove on failure, so a file
    // waiting to be replaced stays as it was.
    const std::filesystem::path& written = st->tempPath.empty() ? st->path : st->tempPath;
    st->sf = sf_open_fd(st->fd, SFM_WRITE, &st->info, SF_FALSE);
    if (!st->sf) {
        const Status s = statusForSf(sf_error(nullptr));
        ::close(st->fd);
        ::unlink(written.c_str());
        // The arguments already passed the checks, so a failure that is not I/O is reported as a
        // format the library will not write.
        return s == error::ioFailure ? s : error::unsupportedDataFormat;
    }
    st->writable = true;
    st->type = type;
    st->fileFormat = describe(st->info, dataIsBigEndian(st->sf));
    st->intBits = integerBits(st->info.format);
    if (st->intBits)
        sf_command(st->sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (storesSamplesAsWritten(st->info.format))
        st->headerInterval = std::max<std::int64_t>(1, st->info.samplerate / kHeaderUpdatesPerSecond);
    state_ = std::move(st);
    if (layout) {
        // Needs state_ in place, since it works on an open file. It fills both layouts, so the
        // client's copy is cleared afterwards.
        const Status s = setClientChannelLayout(*layout);
        state_->clientLayout.clear(); // given at creation: the file's layout, not the client's
        if (s != status::ok)
            return s;
    }
    return status::ok;
}

// Ends the session and returns the first error met; later steps still run, so the descriptor is
// released in any case. For a writable file the status matters: only here does it become known
// whether a replacement took place.
Status AudioFile::close()
{
    if (!isOpen())
        return error::notOpen;
    State& st = *state_;
    // Must come first: libsndfile writes its last data and the final header through the
    // descriptor, which the checks below then look at.
    Status result = statusForSf(sf_close(st.sf));
    st.sf = nullptr;
    // A file written in place that was removed meanwhile (its folder deleted)
    // took every write and is gone: not a success.
    struct stat written {};
    // A link count of 0 means that the open file no longer has a name. A temporary needs no such
    // test, since the rename fails by itself if the name is gone.
    if (st.writable && st.tempPath.empty() && result == status::ok && ::fstat(st.fd, &written) == 0 &&
        written.st_nlink == 0)
        result = error::fileNotFound;
    // A replacing file must be on disk before it takes the old file's place.
    if (!st.tempPath.empty() && ::fsync(st.fd) != 0 && result == status::ok)
        result = statusForErrno(errno);
    if (::close(st.fd) != 0 && result == status::ok)
        result = statusForErrno(errno);
    st.fd = -1;
    if (!st.tempPath.empty()) {
        if (result == status::ok) {
            // Replaces the old file in one step: whoever opens the path finds either the old file
            // or the complete new one.
            if (::rename(st.tempPath.c_str(), st.path.c_str()) != 0)
                result = statusForErrno(errno);
        }
        // After an error at any step the temporary is removed and the old file stays in place.
        if (result != status::ok)
            ::unlink(st.tempPath.c_str());
    }
    return result;
}

// Drops what was written. A file written in place is deleted; when replacing, only the temporary
// goes and the existing file stays. A file opened for reading is just closed, not deleted.
Status AudioFile::discard()
{
    if (!isOpen())
        return error::notOpen;
    State& st = *state_;
    if (!st.writable)
        return close();
    sf_close(st.sf);
    st.sf = nullptr;
    ::close(st.fd);
    st.fd = -1;
    const std::filesystem::path& written = st.tempPath.empty() ? st.path : st.tempPath;
    // A file someone else has already removed counts as discarded.
    if (::unlink(written.c_str()) != 0 && errno != ENOENT)
        return statusForErrno(errno);
    return status::ok;
}

StreamDescription AudioFile::fileDataFormat() const noexcept
{
    return isOpen() ? state_->fileFormat : StreamDescription{};
}

StreamDescription AudioFile::clientDataFormat() const noexcept
{
    if (!isOpen())
        return {};
    // The client side has the file's own rate and channel count, since neither rate conversion nor
    // mixing happens here.
    return canonicalFormat(state_->info.samplerate, state_->channels());
}

Status AudioFile::setClientDataFormat(const StreamDescription& format)
{
    if (!isOpen())
        return error::notOpen;
    const StreamDescription client = clientDataFormat();
    // Accepts just the format that clientDataFormat() returns, so this confirms an agreement and
    // changes nothing. The packed flag is ignored because it makes no difference for 32-bit
    // floats. Four bytes per frame at any channel count means one channel per buffer, as read()
    // and write() demand.
    const bool same = format.formatID == client.formatID &&
                      (format.formatFlags & ~formatFlags::isPacked) == (client.formatFlags & ~formatFlags::isPacked) &&
                      format.bitsPerChannel == 32 && format.bytesPerFrame == 4 && format.framesPerPacket == 1 &&
                      format.channelsPerFrame == client.channelsPerFrame && format.sampleRate == client.sampleRate;
    return same ? status::ok : error::unsupportedDataFormat;
}

// The pointer leads into the State, so it must not be kept beyond the next open(), create() or the
// end of the object. Null means that the file names no channels.
const ChannelLayout* AudioFile::channelLayout() const noexcept
{
    if (!isOpen() || state_->layout.empty())
        return nullptr;
    return reinterpret_cast<const ChannelLayout*>(state_->layout.data());
}

std::size_t AudioFile::channelLayoutSize() const noexcept
{
    const ChannelLayout* l = channelLayout();
    return l ? ChannelLayout::sizeFor(l->descriptionCount) : 0;
}

// The next setClientChannelLayout() replaces the bytes behind this pointer.
const ChannelLayout* AudioFile::clientChannelLayout() const noexcept
{
    if (!isOpen() || state_->clientLayout.empty())
        return nullptr;
    return reinterpret_cast<const ChannelLayout*>(state_->clientLayout.data());
}

// Only labels the channels: read() and write() keep buffer c on file channel c whatever the
// layouts say, so nothing is reordered.
Status AudioFile::setClientChannelLayout(const ChannelLayout& layout)
{
    if (!isOpen())
        return error::notOpen;
    State& st = *state_;
    if (channelsOf(layout) != st.channels())
        return error::badArgument;
    st.clientLayout = copyLayout(layout);
    // A file being read keeps its own layout, and one being written keeps the first it was given;
    // later calls change the client's side only.
    if (!st.writable || !st.layout.empty())
        return status::ok;
    // The file has no layout yet: this one becomes the file's. It is written into the
    // file when every channel has a label the file can name, and kept here otherwise.
    st.layout = st.clientLayout;
    const auto labels = labelsOf(layout);
    if (labels.size() != st.channels())
        return status::ok;
    std::vector<int> map;
    for (ChannelLabel label : labels) {
        const int sf = sfForLabel(label);
        // One label the file cannot name stops the whole map, as a map must cover each channel.
        // That is not an error: st.layout is already set, so channelLayout() still reports the
        // layout while the file is open.
        if (sf == SF_CHANNEL_MAP_INVALID)
            return status::ok;
        map.push_back(sf);
    }
    sf_command(st.sf, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int)));
    return status::ok;
}

// `frames` is the wish on entry and the result on return. Fewer frames, or 0, with an ok status
// means the end of the file.
Status AudioFile::read(std::uint32_t& frames, BufferList& buffers)
{
    const std::uint32_t wanted = frames;
    // Cleared before the checks, so each failure reports 0 frames.
    frames = 0;
    if (!isOpen())
        return error::notOpen;
    State& st = *state_;
    if (st.writable)
        return error::unsupportedProperty;
    const std::uint32_t channels = st.channels();
    if (buffers.count != channels)
        return error::badArgument;
    std::uint32_t capacity = wanted;
    for (const AudioBuffer& b : buffers.span()) {
        if (!b.data || b.channels != 1)
            return error::badArgument;
        // The smallest buffer limits the read: 1024 frames wanted with one buffer of 2048 bytes
        // gives 512.
        capacity = std::min<std::uint32_t>(capacity, b.byteSize / sizeof(float));
    }
    const std::size_t samples = std::size_t(capacity) * channels;
    sf_count_t got = 0;
    if (st.intBits) {
        st.ints.resize(samples);
        got = sf_readf_int(st.sf, st.ints.data(), capacity);
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* out = buffers.channel(c);
            // libsndfile delivers integers left-aligned in 32 bits, so one divisor, 2^31, fits
            // each depth: the 16-bit sample 16384 arrives as 0x40000000 and becomes 0.5. This is
            // the exact counterpart of the scaling in write().
            for (sf_count_t i = 0; i < got; ++i)
                out[i] = float(double(st.ints[std::size_t(i) * channels + c]) / 2147483648.0);
        }
    } else {
        st.floats.resize(samples);
        got = sf_readf_float(st.sf, st.floats.data(), capacity);
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* out = buffers.channel(c);
            for (sf_count_t i = 0; i < got; ++i)
                out[i] = st.floats[std::size_t(i) * channels + c];
        }
    }
    // A short count alone is the normal end of the file; only together with an error from
    // libsndfile is it a failure.
    if (got < 0 || (got < capacity && sf_error(st.sf) != SF_ERR_NO_ERROR))
        return error::ioFailure;
    frames = std::uint32_t(got);
    st.position += got;
    for (AudioBuffer& b : buffers.span())
        b.byteSize = frames * std::uint32_t(sizeof(float));
    return status::ok;
}

// Appends frames from one buffer per channel. All buffers are checked before the first sample is
// taken, and a call with 0 frames is checked too before it succeeds.
Status AudioFile::write(std::uint32_t frames, const BufferList& buffers)
{
    if (!isOpen())
        return error::notOpen;
    State& st = *state_;
    if (!st.writable)
        return error::permissions;
    const std::uint32_t channels = st.channels();
    if (buffers.count != channels)
        return error::badArgument;
    for (const AudioBuffer& b : buffers.span())
        if (!b.data || b.channels != 1 || b.byteSize < frames * sizeof(float))
            return error::badArgument;
    if (frames == 0)
        return status::ok;
    const std::size_t samples = std::size_t(frames) * channels;
    sf_count_t put = 0;
    if (st.intBits) {
        // Round at the file's resolution, then hand the value over left-aligned in 32 bits.
        const double scale = double(std::int64_t(1) << (st.intBits - 1));
        // Two's complement has one step less above zero than below. At 16 bits the scale is 32768,
        // so 1.0 is held at 32767 while -1.0 reaches -32768.
        const double top = scale - 1;
        const int shift = int(32 - st.intBits);
        st.ints.resize(samples);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* in = buffers.channel(c);
            for (std::uint32_t i = 0; i < frames; ++i) {
                // Computed in double because a float cannot hold each 32-bit step. Rounding comes
                // before the clamp, so a value just under 1.0 that rounds up to 32768 is still
                // caught.
                const double v = std::clamp(std::nearbyint(double(in[i]) * scale), -scale, top);
                // At 16 bits 0.5 becomes 16384 and, shifted by 16, 0x40000000; -32768 becomes
                // 0xFFFF8000 and then 0x80000000. Shifting the unsigned value lets the upper sign
                // bits drop out.
                st.ints[std::size_t(i) * channels + c] =
                    int(std::uint32_t(std::int64_t(v)) << shift); // two's complement, shifted into place
            }
        }
        put = sf_writef_int(st.sf, st.ints.data(), frames);
    } else {
        st.floats.resize(samples);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* in = buffers.channel(c);
            for (std::uint32_t i = 0; i < frames; ++i)
                st.floats[std::size_t(i) * channels + c] = in[i];
        }
        put = sf_writef_float(st.sf, st.floats.data(), frames);
    }
    // Frames that were taken count even if the write fell short and the call then reports a
    // failure.
    if (put > 0) {
        st.position += put;
        st.length = std::max(st.length, st.position);
        // A file that is never closed (the program killed or crashed) then
        // still opens with what reached the disk.
        if (st.headerInterval > 0 && st.length - st.headerFrames >= st.headerInterval) {
            sf_command(st.sf, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            // At 44100 Hz with blocks of 512 frames the first update comes with block 22, at 11264
            // frames, and the count starts again from there.
            st.headerFrames = st.length;
        }
    }
    return put == sf_count_t(frames) ? status::ok : error::ioFailure;
}

Status AudioFile::tell(std::int64_t& frame) const
{
    if (!isOpen())
        return error::notOpen;
    frame = state_->position;
    return status::ok;
}

Status AudioFile::seek(std::int64_t frame)
{
    if (!isOpen())
        return error::notOpen;
    State& st = *state_;
    // Refused while writing, so that writing only appends and length stays equal to position.
    if (st.writable)
        return error::unsupportedProperty;
    // The position just behind the last frame is allowed; a read from there returns 0 frames.
    if (frame < 0 || frame > st.length)
        return error::invalidPacketOffset;
    const sf_count_t at = sf_seek(st.sf, frame, SEEK_SET);
    if (at < 0)
        return error::unsupportedProperty;
    // Takes the position libsndfile reports, so that tell() agrees with where the next read
    // starts.
    st.position = at;
    return status::ok;
}

Status AudioFile::lengthInFrames(std::int64_t& frames) const
{
    if (!isOpen())
        return error::notOpen;
    frames = state_->length;
    return status::ok;
}

// Asks the linked libsndfile which container formats it knows and returns the matching types in
// the fixed order of the list below. It tells nothing about sample formats, which create() checks
// for each file.
std::vector<FileType> writableFileTypes()
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<FileType> types;
    for (FileType type : {FileType::aiff, FileType::aifc, FileType::caf, FileType::wave}) {
        int major = 0;
        switch (type) {
        // Both types are the same container to libsndfile, so they are offered together or not at
        // all.
        case FileType::aiff:
        case FileType::aifc: major = SF_FORMAT_AIFF; break;
        case FileType::caf: major = SF_FORMAT_CAF; break;
        case FileType::wave: major = SF_FORMAT_WAV; break;
        default: continue;
        }
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            // The field goes in as an index into libsndfile's list and comes back as the format
            // code, hence a fresh info for each query.
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
                (info.format & SF_FORMAT_TYPEMASK) == major) {
                types.push_back(type);
                break;
            }
        }
    }
    return types;
}

} // namespace korvo::file
