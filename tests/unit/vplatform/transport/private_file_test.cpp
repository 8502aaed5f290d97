// Private files: what openPrivateFile refuses and why, without ever blocking, and
// the SDR cache across runs, which reads its file through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "vplatform/private_file.hpp"
#include "vplatform/sdr_cache.hpp"

namespace {

using vplatform::PrivateFileRules;

// A private folder of its own for each test, removed with what it holds.
class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, so this must be a writable array and not
        // a pointer to a literal. The folder it makes has mode 0700, which the folder check
        // accepts.
        char dir[] = "/tmp/gsensor-private-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    // The mode is set with chmod after writing because the umask trims the mode of a newly created
    // file: under a umask of 022, 0666 would come out as 0644 and the "open" case would test
    // nothing.
    std::string file(const std::string &name, const std::string &text, mode_t mode = 0600) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // Opens as the caller would, on another thread, so that an open that blocks
    // fails the test instead of hanging it.
    static std::string reasonOf(const std::string &path, PrivateFileRules rules = {}) {
        // The async policy forces a real thread. Under the default policy the call may be deferred
        // until get(), and the wait below would then time nothing. Path and rules are captured by
        // value, so the thread works on its own copies.
        auto result = std::async(std::launch::async, [path, rules] {
            std::string why;
            const int fd = vplatform::openPrivateFile(path, rules, &why);
            if (fd >= 0) {
                char c = 0;
                // Reading one byte shows that the descriptor is usable and not just non-negative.
                // An empty file would give "opened, unreadable", so each file expected to open
                // holds at least one byte.
                const ssize_t n = read(fd, &c, 1);
                close(fd);
                return n == 1 ? std::string("opened") : std::string("opened, unreadable");
            }
            return why;
        });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << " blocked the open";
            std::_Exit(1);  // a thread stuck in open() cannot be joined
        }
        return result.get();
    }

    std::string dir_;
};

// Each path differs from an acceptable file in one respect, so the reason text shows which check
// refused it.
TEST_F(PrivateFileTest, OnlyARegularFileOfThisUserInAFolderOfThisUserOpens) {
    const std::string good = file("good", "x");
    const std::string open = file("open", "x", 0666);
    const std::string readable = file("readable", "x", 0644);
    const std::string fifo = dir_ + "/fifo";
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait here
    // without end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir_ + "/link";
    // The target is the file that opens in the first case, so a refusal can only come from the
    // link itself.
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so the write bits for others need a chmod of their own.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::ofstream(shared + "/planted") << "x";
    // The file itself is private. Only its folder can be the reason for refusal, and the same file
    // opens once the folder check is off.
    ASSERT_EQ(chmod((shared + "/planted").c_str(), 0600), 0);
    const std::string linkedFolder = dir_ + "/linked";
    // The folder behind this link is private, and its file opens by the direct path in the last
    // but one case. What is refused is the way through the link.
    ASSERT_EQ(symlink(sub.c_str(), linkedFolder.c_str()), 0);
    std::ofstream(sub + "/inside") << "x";
    ASSERT_EQ(chmod((sub + "/inside").c_str(), 0600), 0);

    // 077 covers every group and other bit: 0644 & 077 is 044, so the file that opens under the
    // default rules is refused under these.
    PrivateFileRules secret;
    secret.forbiddenMode = 077;
    PrivateFileRules anywhere;
    anywhere.privateFolder = false;
    struct Case {
        std::string path;
        PrivateFileRules rules;
        std::string reason;
    };
    const Case cases[] = {
        {good, {}, "opened"},
        {readable, {}, "opened"},  // the default rules forbid writing only
        {readable, secret, "may be read or changed by others (mode 0644)"},
        {open, {}, "may be changed by others (mode 0666)"},
        {fifo, {}, "a FIFO, not a regular file"},
        {link, {}, "a symbolic link, not a regular file"},
        {sub, {}, "a directory, not a regular file"},
        {"/dev/null", anywhere, "a device, not a regular file"},
        {dir_ + "/missing", {}, "no such file"},
        {dir_ + "/no/such/folder/file", {}, "no such file"},
        {shared + "/planted", {}, "the folder " + shared + " may be changed by others (mode 0777)"},
        {shared + "/planted", anywhere, "opened"},
        {linkedFolder + "/inside",
         {},
         "the folder " + linkedFolder + " is no directory of its own (a link or a file)"},
        {sub + "/inside", {}, "opened"},
        {"", {}, "no file name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reasonOf(c.path, c.rules), c.reason) << c.path;
}

// A FIFO, a link or a shared folder at the cache path: the run reads the BMC,
// says why it did not use the file, and is never held up by it.
TEST_F(PrivateFileTest, SdrCacheNeverBlocksOnWhatIsNoPrivateFile) {
    struct Case {
        const char *name;
        // Puts the obstacle at the cache path, and may change the folder around it. The lambdas
        // below capture nothing, so they convert to this plain function pointer.
        void (*plant)(const std::string &folder, const std::string &path);
        const char *reason;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string &, const std::string &p) { mkfifo(p.c_str(), 0600); },
         "a FIFO, not a regular file"},
        {"link",
         [](const std::string &, const std::string &p) { symlink("/etc/passwd", p.c_str()); },
         "a symbolic link, not a regular file"},
        {"folder open to others",
         [](const std::string &folder, const std::string &p) {
             std::ofstream(p) << "GSNSDRC1";
             // The file is made private so that the folder's mode, set next, is the only thing
             // left to object to.
             chmod(p.c_str(), 0600);
             chmod(folder.c_str(), 0777);
         },
         "may be changed by others (mode 0777)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/cache-" + c.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // The path is derived from the same BMC name that is given as the identity below, so the
        // cache looks exactly where the obstacle is planted.
        const std::string path = vplatform::sdrCachePath(folder, "bmc.example:623");
        c.plant(folder, path);
        std::vector<std::string> notes;
        vplatform::SdrCacheOptions options;
        options.path = path;
        options.identity = "bmc.example:623";
        // The callback writes into notes by reference. notes is declared before the cache and so
        // outlives it.
        options.note = [&notes](const std::string &text) { notes.push_back(text); };
        auto cache = vplatform::withSdrCache(vplatform::virtualBmcTransport(), options);
        auto answered = std::async(std::launch::async, [&cache] {
            uint8_t answer[300] = {};
            uint32_t length = 0;
            // Get SDR Repository Info: the first SDR request of a run checks the copy.
            return cache->exchange(0x0A, 0x20, nullptr, 0, answer, &length) == 0 && length > 0;
        });
        if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the cache blocked on " << path;
            std::_Exit(1);
        }
        // An unusable cache file must not cost the caller the answer: the request still succeeds
        // with data from the virtual BMC.
        EXPECT_TRUE(answered.get());
        ASSERT_FALSE(notes.empty());
        EXPECT_NE(notes[0].find("miss " + path + " ("), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find(c.reason), std::string::npos) << notes[0];
        chmod(folder.c_str(), 0700);
    }
}

}  // namespace
