// The SDR repository cache across runs (vplatform/sdr_cache.hpp).
//
// File layout, little-endian:
//   "GSNSDRC1"                          magic and format version, 8 bytes
//   u32 payload length, payload, u32 FNV-1a of the payload
//   payload: u16 n + identity, u8 n + Get SDR Repository Info answer,
//            u8 n + Get Device ID answer, u16 first record ID, u16 record count,
//            per record: u16 record ID, u16 next record ID, u16 n + record bytes
// A file that fails any check is ignored and replaced; it is never partly used.
#include "vplatform/sdr_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
#include "ipmi/sdr_layout.hpp"
#include "ipmi_transport.h"
#include "sdr_read_ahead.hpp"
#include "vplatform/private_file.hpp"

namespace vplatform {
namespace {

namespace ipmi = gsensor::ipmi;
namespace repo = gsensor::ipmi::sdr_repository;
namespace sdr = gsensor::sdr;
using ipmi::CompletionCode;

// An array of exactly eight characters without a terminating zero, so sizeof gives the length used
// in the file.
constexpr char kMagic[8] = {'G', 'S', 'N', 'S', 'D', 'R', 'C', '1'};
// Checked against the size from fstat before the buffer is allocated, so an oversized file is
// never read into memory.
constexpr size_t kMaxFileBytes = 1u << 20;
// Bounds the walk in wholeChain(), which would otherwise not end on a chain that loops.
constexpr size_t kMaxRecords = 4096;
// The length byte in a record's header counts the bytes after the header, so 255 is the most that
// can follow it.
constexpr size_t kMaxRecordBytes = sdr::kHeaderBytes + 255;
constexpr mode_t kPrivateDirectory = 0700;
constexpr mode_t kPrivateFile = 0600;

uint16_t le16(const uint8_t *p) {
    return gsensor::detail::le16(p);
}

// Each byte is mixed in before the multiplication, which wraps modulo 2^32 by design. The writer
// and the reader must compute it alike, or each stored file is refused as a checksum mismatch.
uint32_t fnv1a(const Bytes &b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

struct Record {
    uint16_t next = sdr::kLastRecordId;
    Bytes bytes;  // the whole record, header included
};

// The map orders records by ID, not by their place in the repository. That order is given only by
// firstId and the next IDs.
struct Repository {
    std::string identity;
    Bytes info;      // Get SDR Repository Info answer, completion code first
    Bytes deviceId;  // Get Device ID answer, completion code first
    uint16_t firstId = 0;
    std::map<uint16_t, Record> records;
};

// The fields that change when the repository does: record count and the most
// recent addition and erase timestamps.
bool sameRepository(const Bytes &a, const Bytes &b) {
    return detail::sameRepositoryInfo(a, b);
}

// Device ID, manufacturer and product: who answers at that address.
bool sameDevice(const Bytes &a, const Bytes &b) {
    namespace id = ipmi::device_id;
    // A failed or cut answer is too short and counts as another device, so a copy is not used when
    // nobody can be identified.
    if (a.size() < id::kMinimumAnswerBytes || b.size() < id::kMinimumAnswerBytes)
        return false;
    // One comparison covers the manufacturer and product fields up to the product's second byte.
    // Other bytes, such as the firmware revision, are not compared, so a firmware update alone
    // does not discard the copy.
    return a[id::kDeviceIdByte] == b[id::kDeviceIdByte] &&
           std::equal(a.begin() + id::kManufacturerByte, a.begin() + id::kProductByte + 2,
                      b.begin() + id::kManufacturerByte);
}

// The records along the chain from the first one, when it is whole: every record
// complete and the chain ending at 0xFFFF after as many records as the BMC counts.
bool wholeChain(const Repository &r) {
    if (r.info.size() < repo::kInfoAnswerBytes)
        return false;
    // The BMC's own count is the yardstick: with a count of 3, a chain 1, 2, 0xFFFF walks only 2
    // records and is refused.
    const size_t count = le16(r.info.data() + repo::kInfoCountByte);
    size_t walked = 0;
    uint16_t id = r.firstId;
    while (walked <= kMaxRecords) {
        auto it = r.records.find(id);
        if (it == r.records.end())
            return false;
        const Bytes &b = it->second.bytes;
        // The stored length must agree with the record's own length byte, and the ID in its header
        // with the ID it is filed under.
        if (b.size() < sdr::kHeaderBytes || b.size() != sdr::kHeaderBytes + b[sdr::kLengthOffset] ||
            le16(b.data()) != id)
            return false;
        ++walked;
        // The second comparison refuses records that the chain never reaches, which would
        // otherwise lie unnoticed in the map.
        if (it->second.next == sdr::kLastRecordId)
            return walked == count && walked == r.records.size();
        id = it->second.next;
    }
    return false;
}

// --- file ---------------------------------------------------------------------

void put16(Bytes &b, uint16_t v) {
    // The low byte goes first: 0x1234 is stored as 34 12.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Lays out the payload first, because its length and checksum frame it. The field order must match
// the reads in decode(); a change here needs one there and a new magic. A payload of 100 bytes
// gives a file of 8 + 4 + 100 + 4 = 116 bytes.
Bytes encode(const Repository &r) {
    Bytes payload;
    put16(payload, static_cast<uint16_t>(r.identity.size()));
    payload.insert(payload.end(), r.identity.begin(), r.identity.end());
    payload.push_back(static_cast<uint8_t>(r.info.size()));
    payload.insert(payload.end(), r.info.begin(), r.info.end());
    payload.push_back(static_cast<uint8_t>(r.deviceId.size()));
    payload.insert(payload.end(), r.deviceId.begin(), r.deviceId.end());
    put16(payload, r.firstId);
    put16(payload, static_cast<uint16_t>(r.records.size()));
    for (const auto &[id, rec] : r.records) {
        put16(payload, id);
        put16(payload, rec.next);
        put16(payload, static_cast<uint16_t>(rec.bytes.size()));
        payload.insert(payload.end(), rec.bytes.begin(), rec.bytes.end());
    }
    // The checksum covers the payload only; the magic and the length are checked on their own when
    // the file is read.
    Bytes file(kMagic, kMagic + sizeof kMagic);
    put32(file, static_cast<uint32_t>(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    put32(file, fnv1a(payload));
    return file;
}

// Reads bounded fields off a byte string; any overrun marks it failed.
class Reader {
public:
    // Keeps only the pointer, so the bytes must outlive the reader.
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return off_ == n_; }
    // take() moves off_ past the field first, so the field lies just behind it. After an overrun
    // the value is 0, and the caller learns of it through ok().
    uint8_t u8() { return take(1) ? p_[off_ - 1] : 0; }
    uint16_t u16() { return take(2) ? le16(p_ + off_ - 2) : 0; }
    Bytes bytes(size_t n) { return take(n) ? Bytes(p_ + off_ - n, p_ + off_) : Bytes{}; }

private:
    bool take(size_t n) {
        // Written as a subtraction because off_ never exceeds n_, whereas off_ + n could wrap.
        // With 10 bytes and off_ at 8, asking for 4 fails since 4 > 2. The failure sticks, so even
        // a shorter read that would fit fails afterwards, and the caller may check once at the
        // end.
        if (!ok_ || n > n_ - off_) {
            ok_ = false;
            return false;
        }
        off_ += n;
        return true;
    }
    const uint8_t *p_;
    size_t n_;
    size_t off_ = 0;
    bool ok_ = true;
};

// Checks the frame from the outside in: magic, length, checksum, and only then the fields. On
// failure the result is empty and *why holds a short reason, so `why` must not be null.
std::optional<Repository> decode(const Bytes &file, std::string *why) {
    constexpr size_t kFrame = sizeof kMagic + 4 + 4;
    // The size test also keeps the subtraction of kFrame below from wrapping on a very short file.
    if (file.size() < kFrame || !std::equal(kMagic, kMagic + sizeof kMagic, file.begin())) {
        *why = "not a cache file";
        return std::nullopt;
    }
    uint32_t length = 0;
    // Builds the number from its last byte down, so the first byte in the file ends up lowest.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | file[sizeof kMagic + static_cast<size_t>(i)];
    if (length != file.size() - kFrame) {
        *why = "truncated";
        return std::nullopt;
    }
    const Bytes payload(file.begin() + sizeof kMagic + 4, file.end() - 4);
    uint32_t stored = 0;
    for (int i = 3; i >= 0; --i)
        stored = (stored << 8) | file[file.size() - 4 + static_cast<size_t>(i)];
    if (stored != fnv1a(payload)) {
        *why = "checksum mismatch";
        return std::nullopt;
    }
    Reader in(payload.data(), payload.size());
    Repository r;
    const Bytes identity = in.bytes(in.u16());
    r.identity.assign(identity.begin(), identity.end());
    r.info = in.bytes(in.u8());
    r.deviceId = in.bytes(in.u8());
    r.firstId = in.u16();
    const size_t count = in.u16();
    // The count comes from the file, so the loop also stops at the first overrun instead of
    // running through up to 65535 empty records.
    for (size_t i = 0; i < count && in.ok(); ++i) {
        const uint16_t id = in.u16();
        Record rec;
        rec.next = in.u16();
        const size_t n = in.u16();
        if (n > kMaxRecordBytes) {
            *why = "record too long";
            return std::nullopt;
        }
        rec.bytes = in.bytes(n);
        // An ID that occurs twice keeps only its later record.
        r.records[id] = std::move(rec);
    }
    // Bytes left over after the last record are refused as well as missing ones, so the payload
    // must fit its fields exactly.
    if (!in.ok() || !in.atEnd() || !wholeChain(r)) {
        *why = "inconsistent";
        return std::nullopt;
    }
    return r;
}

// A regular file of ours in a folder of ours that nobody else may write, at
// most kMaxFileBytes.
std::optional<Bytes> readPrivateFile(const std::string &path, std::string *why) {
    // The descriptor belongs to this function from here on, and the single close() below serves
    // both outcomes.
    const int fd = openPrivateFile(path, PrivateFileRules{}, why);
    if (fd < 0) {
        // Compares with the exact text that openPrivateFile() gives for ENOENT; if that wording
        // changes, this must change with it.
        if (*why == "no such file")
            *why = "no cache file";
        return std::nullopt;
    }
    struct stat st {};
    std::optional<Bytes> content;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) > kMaxFileBytes) {
        *why = "larger than a cache file";
    } else {
        Bytes b(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read may return fewer bytes than asked for, so it is repeated until the size from
        // fstat is reached. A file that shrank meanwhile ends the loop early and is reported as
        // unreadable.
        while (got < b.size()) {
            const ssize_t n = read(fd, b.data() + got, b.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got == b.size())
            content = std::move(b);
        else
            *why = "unreadable";
    }
    close(fd);
    return content;
}

// Creates `dir` (and a missing parent) private to this user; an existing one must be
// a directory of ours, and loses any group or other permissions.
bool privateDirectory(const std::string &dir) {
    if (dir.empty())
        return false;
    // Other errors, EEXIST among them, are left to the lstat() check below, which decides whether
    // the directory will do.
    if (mkdir(dir.c_str(), kPrivateDirectory) != 0 && errno == ENOENT) {
        const size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        // Only one missing level is made up for. For /home/u/.cache/gsensor it creates .cache, but
        // a missing /home/u makes this mkdir fail and ends the attempt.
        if (mkdir(dir.substr(0, slash).c_str(), kPrivateDirectory) != 0 && errno != EEXIST)
            return false;
        mkdir(dir.c_str(), kPrivateDirectory);
    }
    struct stat st {};
    // lstat() does not follow a link, so a symbolic link to a directory is refused here.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // For example, mode 0755 has 055 in these bits and is set to 0700, while 0700 is left as it
    // is.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), kPrivateDirectory) != 0)
        return false;
    return true;
}

// Writes the file whole or not at all: a private temporary file, then a rename.
bool writeAtomically(const std::string &path, const Bytes &content, std::string *why) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || !privateDirectory(path.substr(0, slash))) {
        *why = "cache directory is not private";
        return false;
    }
    // The temporary file lies in the target's own directory, since rename() replaces a file in one
    // step only within one file system.
    std::string temp = path + ".XXXXXX";
    // mkstemp() writes the chosen name into the string itself, and the rename and the unlink below
    // use that name.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, kPrivateFile) == 0;
    size_t put = 0;
    // write() may take fewer bytes than offered, so the rest is offered again; anything but
    // progress ends the attempt.
    while (ok && put < content.size()) {
        const ssize_t n = write(fd, content.data() + put, content.size() - put);
        if (n <= 0)
            ok = false;
        else
            put += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    // close() stands first so that the descriptor is closed even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

// --- transport ----------------------------------------------------------------

class SdrCacheTransport final : public Transport {
public:
    SdrCacheTransport(std::unique_ptr<Transport> inner, SdrCacheOptions options)
        : inner_(std::move(inner)), options_(std::move(options)) {
        recording_.identity = options_.identity;
    }

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        // Held across the inner exchange, so the state and the copy change for one request at a
        // time. The private methods rely on it and must call pass(), not exchange(), because the
        // mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        if (netFn == ipmi::netfn::kStorage) {
            switch (cmd) {
                case ipmi::cmd::kGetSdrRepositoryInfo:
                case ipmi::cmd::kReserveSdrRepository:
                case ipmi::cmd::kGetSdr:
                    return sdrRead(cmd, req, reqLen, resp, respLen);
                case ipmi::cmd::kAddSdr:
                case ipmi::cmd::kPartialAddSdr:
                case ipmi::cmd::kDeleteSdr:
                case ipmi::cmd::kClearSdrRepository:
                    // The repository changes under the cache: drop it and stand aside.
                    state_ = State::Bypass;
                    // Done before the request is forwarded, so the file goes even if the BMC then
                    // refuses the change. Nothing leads out of Bypass, so this transport caches
                    // nothing more.
                    removeSdrCache(options_.path);
                    note("dropped " + options_.path + " (repository changed by a request)");
                    break;
                default:
                    break;
            }
        }
        Bytes a;
        const int rc = pass(netFn, cmd, req, reqLen, &a);
        // A Get Device ID answer that passes by anyway is remembered, which can save an extra
        // exchange when the cache file is written.
        if (rc == 0 && netFn == ipmi::netfn::kApp && cmd == ipmi::cmd::kGetDeviceId && !a.empty() &&
            ipmi::isOk(a[ipmi::kCompletionCodeByte]))
            recording_.deviceId = a;
        return deliver(rc, a, resp, respLen);
    }

    int exchangeAt(const Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        // The BMC's LUN 0 is where unrouted requests go too, so both share one copy. Other routes
        // go to the inner transport without touching the cache or its lock.
        if (route.atBmc() && route.lun == 0)
            return exchange(netFn, cmd, req, reqLen, resp, respLen);
        return inner_->exchangeAt(route, netFn, cmd, req, reqLen, resp, respLen);
    }

private:
    // Unchecked lasts until the first SDR read. Hit answers from copy_; Miss passes requests on
    // and records the Get SDR answers; Bypass passes them on and records nothing. A later
    // revalidation can turn Hit into Miss or Bypass.
    enum class State { Unchecked, Hit, Miss, Bypass };

    void note(const std::string &text) const {
        if (options_.note)
            options_.note(text);
    }

    int pass(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, Bytes *answer) {
        // The inner transport writes into a buffer of full size, and the length is capped as well,
        // so a too large count cannot make the copy read past it. After a failure *answer is
        // empty.
        uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE] = {};
        uint32_t n = 0;
        const int rc = inner_->exchange(netFn, cmd, req, reqLen, buffer, &n);
        answer->clear();
        if (rc == 0)
            answer->assign(buffer, buffer + std::min<uint32_t>(n, IPMI_TRANSPORT_MAX_RESPONSE));
        return rc;
    }

    static int deliver(int rc, const Bytes &a, uint8_t *resp, uint32_t *respLen) {
        // On failure resp and *respLen stay as the caller left them.
        if (rc != 0)
            return rc;
        const size_t n = std::min<size_t>(a.size(), IPMI_TRANSPORT_MAX_RESPONSE);
        // An empty answer may have no data pointer, and memcpy must not be given a null one even
        // for zero bytes.
        if (n != 0)
            std::memcpy(resp, a.data(), n);
        *respLen = static_cast<uint32_t>(n);
        return 0;
    }

    // Decides between the cached copy and the BMC with the first SDR request of
    // the run. When that request is Get SDR Repository Info, its own answer serves
    // for the check, so a run without a usable copy sends no extra request for it.
    int check(uint8_t cmd, Bytes *infoAnswer) {
        Bytes info;
        const int rc =
            pass(ipmi::netfn::kStorage, ipmi::cmd::kGetSdrRepositoryInfo, nullptr, 0, &info);
        // Set before the answer is judged, so that an error completion code from the BMC still
        // reaches the library.
        if (cmd == ipmi::cmd::kGetSdrRepositoryInfo)
            *infoAnswer = info;
        if (rc != 0 || info.size() < repo::kInfoAnswerBytes ||
            !ipmi::isOk(info[ipmi::kCompletionCodeByte])) {
            state_ = State::Bypass;  // the BMC cannot tell whether a copy is current
            note("off: no SDR repository information from the BMC");
            return rc;
        }
        recording_.info = info;
        // Stays the reason for the miss unless a later test replaces it; an empty path never gets
        // further than this text.
        std::string why = "no cache file";
        std::optional<Bytes> file;
        if (!options_.path.empty())
            file = readPrivateFile(options_.path, &why);
        std::optional<Repository> cached;
        if (file)
            cached = decode(*file, &why);
        // The identity is compared because different identities can map to one file name, see
        // sdrCachePath().
        if (cached && cached->identity != options_.identity) {
            why = "written for " + cached->identity;
            cached.reset();
        }
        if (cached && !sameRepository(cached->info, info)) {
            why = "repository changed";
            cached.reset();
        }
        // Asked last, so the extra exchange is spent only on a copy that has passed all other
        // tests.
        if (cached) {
            Bytes device;
            const int deviceRc =
                pass(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, nullptr, 0, &device);
            // Kept even if the device turns out to be another one, since the copy then read afresh
            // must carry the ID of the BMC that answers now.
            if (deviceRc == 0 && !device.empty() && ipmi::isOk(device[ipmi::kCompletionCodeByte]))
                recording_.deviceId = device;  // who answers now keys the new copy
            if (deviceRc != 0 || !sameDevice(cached->deviceId, device)) {
                why = "another BMC answers";
                cached.reset();
            } else {
                recording_.deviceId = device;
            }
        }
        if (!cached) {
            note("miss " + options_.path + " (" + why + ")");
            // Sets the state itself: Hit when the whole repository could be read, Miss otherwise.
            readAhead(info);
            return 0;
        }
        cached->info = info;  // answer the run with what the BMC said in it
        copy_ = std::move(*cached);
        state_ = State::Hit;
        note("hit " + options_.path);
        return 0;
    }

    int sdrRead(uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                uint32_t *respLen) {
        if (state_ == State::Unchecked) {
            Bytes infoAnswer;
            const int rc = check(cmd, &infoAnswer);
            // The check has already sent this very request, so its answer or failure is handed
            // over instead of asking again. After a Hit the copy answers below.
            if (cmd == ipmi::cmd::kGetSdrRepositoryInfo && state_ != State::Hit)
                return deliver(rc, infoAnswer, resp, respLen);
        }
        if (state_ == State::Hit) {
            // A repository info request after a whole walk is taken as the start of a new one, so
            // the copy is confirmed with the BMC before it is used again.
            if (cmd == ipmi::cmd::kGetSdrRepositoryInfo && walked_) {
                const int rc = revalidate();
                // With rc 0 the state is now Miss or Bypass, so the nested call goes straight to
                // the BMC and does not come back here.
                if (rc != 0 || state_ != State::Hit)
                    return rc != 0 ? rc : sdrRead(cmd, req, reqLen, resp, respLen);
            }
            return deliver(0, answerFromCopy(cmd, req, reqLen), resp, respLen);
        }

        Bytes a;
        const int rc = pass(ipmi::netfn::kStorage, cmd, req, reqLen, &a);
        // Only a walk served by the BMC is recorded. In Bypass a copy could not be checked later,
        // so nothing is kept.
        if (rc == 0 && state_ == State::Miss && cmd == ipmi::cmd::kGetSdr)
            record(req, reqLen, a);
        return deliver(rc, a, resp, respLen);
    }

    Bytes answerFromCopy(uint8_t cmd, const uint8_t *req, uint32_t reqLen) {
        if (cmd == ipmi::cmd::kGetSdrRepositoryInfo)
            return reqLen == 0 ? copy_.info : Bytes{toByte(CompletionCode::RequestLength)};
        if (cmd == ipmi::cmd::kReserveSdrRepository) {
            if (reqLen != 0)
                return Bytes{toByte(CompletionCode::RequestLength)};
            reservation_ = static_cast<uint16_t>(reservation_ + 1 == 0 ? 1 : reservation_ + 1);
            return Bytes{toByte(CompletionCode::Ok), static_cast<uint8_t>(reservation_),
                         static_cast<uint8_t>(reservation_ >> 8)};
        }
        if (reqLen != repo::kRequestBytes || req == nullptr)
            return Bytes{toByte(CompletionCode::RequestLength)};
        uint16_t id = le16(req + repo::kRequestRecordId);
        // ID 0x0000 asks for the first record whatever its real ID is, and the map holds real IDs
        // only.
        if (id == sdr::kFirstRecordId)
            id = copy_.firstId;
        auto it = copy_.records.find(id);
        if (it == copy_.records.end())
            return Bytes{toByte(CompletionCode::NotPresent)};
        const Bytes &b = it->second.bytes;
        const size_t offset = req[repo::kRequestOffset];
        // An offset equal to the size is allowed and gives an answer with no record bytes.
        if (offset > b.size())
            return Bytes{toByte(CompletionCode::ParameterOutOfRange)};
        size_t count = req[repo::kRequestCount];
        // The completion code and the next record ID come before the record bytes and take their
        // share of the largest answer.
        const size_t room = IPMI_TRANSPORT_MAX_RESPONSE - repo::kRecordDataByte;
        if (count == repo::kReadWholeRecord)
            count = std::min(b.size() - offset, room);
        // A whole-record read is cut to the room above, but an explicit count that cannot fit gets
        // an error code.
        if (count > room)
            return Bytes{toByte(CompletionCode::CannotReturnBytes)};
        // A read past the end is shortened: offset 48 and count 16 on a 60-byte record give 12
        // bytes. As 48 + 12 = 60, this read also finishes the record, and on the last record it
        // marks the walk as done.
        count = std::min(count, b.size() - offset);
        if (offset + count == b.size() && it->second.next == sdr::kLastRecordId)
            walked_ = true;  // the library's walk is through; its next one starts afresh
        Bytes a{toByte(CompletionCode::Ok), static_cast<uint8_t>(it->second.next),
                static_cast<uint8_t>(it->second.next >> 8)};
        a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                 b.begin() + static_cast<std::ptrdiff_t>(offset + count));
        return a;
    }

    // --- read-ahead -------------------------------------------------------------

    // Reads the whole repository at the BMC's largest read and answers the
    // library from it; when the BMC does not allow that, the library's own
    // requests go to the BMC as they are (State::Miss).
    void readAhead(const Bytes &info) {
        // The callback runs while exchange() holds the lock, hence pass() and not the public
        // method.
        const detail::ReadAheadResult r = detail::readRepositoryAhead(
            [this](uint8_t cmd, const Bytes &request, Bytes *answer) {
                return pass(ipmi::netfn::kStorage, cmd, request.data(),
                            static_cast<uint32_t>(request.size()), answer);
            },
            info);
        if (!r.complete || r.records.empty()) {
            // Falls back to recording the library's own requests, from which tryWrite() can still
            // build a file.
            state_ = State::Miss;
            note("read-ahead stopped (" + (r.complete ? std::string("no records") : r.why) +
                 "); the library reads the BMC");
            return;
        }
        Repository copy;
        copy.identity = options_.identity;
        // Takes the repository info that came with the read-ahead result, as wholeChain() compares
        // the records with its count.
        copy.info = r.info;
        copy.deviceId = recording_.deviceId;
        // The read-ahead list starts with the repository's first record; the empty list was ruled
        // out above.
        copy.firstId = r.records.front().id;
        for (const detail::ReadAheadRecord &rec : r.records)
            copy.records[rec.id] = Record{rec.next, rec.bytes};
        if (!wholeChain(copy)) {
            state_ = State::Miss;
            note("read-ahead stopped (inconsistent records); the library reads the BMC");
            return;
        }
        recording_.info = r.info;
        copy_ = std::move(copy);
        state_ = State::Hit;
        // The copy is new, so the library's next info request needs no revalidation before this
        // copy has been walked.
        walked_ = false;
        note("read ahead " + std::to_string(copy_.records.size()) + " records in " +
             std::to_string(r.exchanges) + " exchanges, reads of " +
             (r.largestRead == repo::kReadWholeRecord ? std::string("whole records")
                                                      : std::to_string(r.largestRead) + " bytes"));
        // Comes after the switch to Hit: a file that cannot be written costs only the next run its
        // copy, and this run is answered all the same.
        writeCopy();
    }

    void writeCopy() {
        if (options_.path.empty())
            return;
        // A file without a device ID would fail sameDevice() when loaded, so the BMC is asked now,
        // and nothing is written if it does not say.
        if (copy_.deviceId.empty()) {
            Bytes device;
            if (pass(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, nullptr, 0, &device) != 0 ||
                device.empty() || !ipmi::isOk(device[ipmi::kCompletionCodeByte]))
                return;
            copy_.deviceId = device;
            recording_.deviceId = device;
        }
        written_ = true;
        std::string why;
        if (writeAtomically(options_.path, encode(copy_), &why))
            note("written " + options_.path);
        else
            note("not written " + options_.path + " (" + why + ")");
    }

    // A new walk of the library after a whole one (a long-lived process
    // rebuilding its tables): the BMC is asked whether the repository changed,
    // and a changed one is read again.
    int revalidate() {
        // Cleared first, so further info requests are answered from the copy until another walk
        // has been completed.
        walked_ = false;
        Bytes info;
        const int rc =
            pass(ipmi::netfn::kStorage, ipmi::cmd::kGetSdrRepositoryInfo, nullptr, 0, &info);
        if (rc != 0)
            return rc;
        if (info.size() < repo::kInfoAnswerBytes || !ipmi::isOk(info[ipmi::kCompletionCodeByte])) {
            // Returning 0 with the state changed makes sdrRead() send the library's request to the
            // BMC.
            state_ = State::Bypass;
            note("off: no SDR repository information from the BMC");
            return 0;
        }
        if (sameRepository(copy_.info, info)) {
            // The answers agree on count and timestamps only; taking the new one keeps its other
            // fields current.
            copy_.info = info;
            return 0;
        }
        note("repository changed; read again");
        // The outdated file goes before the new read, so it does not remain if that read fails.
        if (!options_.path.empty())
            removeSdrCache(options_.path);
        // If the read-ahead falls back to Miss, pieces of the old repository must not mix with new
        // ones, and written_ must not block the recording.
        partial_.clear();
        written_ = false;
        readAhead(info);
        return 0;
    }

    // Keeps the bytes of a Get SDR answer; writes the file once the walk is whole.
    void record(const uint8_t *req, uint32_t reqLen, const Bytes &a) {
        // Nothing is recorded when there is no path to write to or once a write has been tried.
        if (options_.path.empty() || reqLen != repo::kRequestBytes || req == nullptr ||
            a.size() < repo::kRecordDataByte || !ipmi::isOk(a[ipmi::kCompletionCodeByte]) ||
            written_)
            return;
        const uint16_t requested = le16(req + repo::kRequestRecordId);
        const size_t offset = req[repo::kRequestOffset];
        const Bytes data(a.begin() + repo::kRecordDataByte, a.end());
        // Filed under the ID as requested, so the first record is usually found under 0x0000 until
        // tryWrite() reads its real ID.
        Partial &p = partial_[requested];
        p.next = le16(a.data() + repo::kNextRecordByte);
        if (offset + data.size() > kMaxRecordBytes)
            return;
        // Reads may arrive in any order. Bytes 0-4 followed by bytes 10-14 make the buffer 15 long
        // with 5-9 still marked as not read.
        if (p.bytes.size() < offset + data.size()) {
            p.bytes.resize(offset + data.size());
            p.have.resize(offset + data.size(), false);
        }
        std::copy(data.begin(), data.end(), p.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        std::fill(p.have.begin() + static_cast<std::ptrdiff_t>(offset),
                  p.have.begin() + static_cast<std::ptrdiff_t>(offset + data.size()), true);
        // Each answer for the last record comes here, also when that record is read in pieces;
        // tryWrite() gives up until all is there.
        if (p.next == sdr::kLastRecordId)
            tryWrite();
    }

    void tryWrite() {
        // Works on a duplicate of the identity, info and device ID gathered so far, so a failed
        // attempt leaves the recording untouched.
        Repository r = recording_;
        r.records.clear();
        for (const auto &[requested, p] : partial_) {
            // The header must be complete first, because the length byte that gives the record's
            // total size lies in it.
            if (p.bytes.size() < sdr::kHeaderBytes ||
                !std::all_of(p.have.begin(), p.have.begin() + sdr::kHeaderBytes,
                             [](bool b) { return b; }))
                return;
            // For a 5-byte header and a length byte of 43 the record is 48 bytes; anything
            // received beyond that is cut off below.
            const size_t total = sdr::kHeaderBytes + p.bytes[sdr::kLengthOffset];
            if (p.bytes.size() < total ||
                !std::all_of(p.have.begin(), p.have.begin() + static_cast<std::ptrdiff_t>(total),
                             [](bool b) { return b; }))
                return;
            // The record's own ID replaces 0x0000 for the first record. For the others it must
            // equal the requested one, or no file is written.
            const uint16_t id = le16(p.bytes.data());
            if (requested == sdr::kFirstRecordId)
                r.firstId = id;
            else if (requested != id)
                return;
            r.records[id] = Record{
                p.next,
                Bytes(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(total))};
        }
        if (!wholeChain(r))
            return;
        if (r.deviceId.empty()) {
            Bytes device;
            if (pass(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, nullptr, 0, &device) != 0 ||
                device.empty() || !ipmi::isOk(device[ipmi::kCompletionCodeByte]))
                return;
            r.deviceId = device;
            recording_.deviceId = device;
        }
        // Set before the attempt, so a write that fails is not tried again for each further
        // answer.
        written_ = true;
        std::string why;
        if (writeAtomically(options_.path, encode(r), &why))
            note("written " + options_.path);
        else
            note("not written " + options_.path + " (" + why + ")");
    }

    // `have` runs parallel to `bytes` and tells bytes received from the zeros that resizing filled
    // in.
    struct Partial {
        uint16_t next = sdr::kLastRecordId;
        Bytes bytes;
        std::vector<bool> have;
    };

    std::unique_ptr<Transport> inner_;
    SdrCacheOptions options_;
    // Guards the state, the copies and the flags below.
    std::mutex mutex_;
    State state_ = State::Unchecked;
    Repository copy_;       // Hit: the copy that answers
    Repository recording_;  // Miss: what the walk has told so far
    // Keyed by requested ID, unlike the record maps above.
    std::map<uint16_t, Partial> partial_;
    uint16_t reservation_ = 0;
    // A write was tried, successful or not; revalidate() clears it when the repository has
    // changed.
    bool written_ = false;
    bool walked_ = false;  // Hit: the library has read the last record
};

}  // namespace

// Relative values are ignored, so the place never depends on the working directory. An unset,
// empty or relative XDG_CACHE_HOME falls back to HOME, and "" means that neither names a place.
std::string defaultSdrCacheDirectory() {
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/gsensor";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/gsensor";
    return "";
}

std::string sdrCachePath(const std::string &directory, const std::string &identity) {
    std::string name;
    for (char c : identity) {
        // Everything else becomes '_', '/' included, so the name stays a single path component.
        // "bmc 1:a" and "bmc_1_a" therefore share one file, and the identity stored inside tells
        // them apart.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    return directory + "/sdr-" + name + ".cache";
}

bool removeSdrCache(const std::string &path) {
    // A file that is already gone counts as removed.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::unique_ptr<Transport> withSdrCache(std::unique_ptr<Transport> inner, SdrCacheOptions options) {
    return std::make_unique<SdrCacheTransport>(std::move(inner), std::move(options));
}

}  // namespace vplatform
