// The C calls of gsensor-vplatform.h: each way of choosing the server, a status
// for each outcome with the reason beside it, and the messages for the user.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gsensor-vplatform.h"
#include "gsensor.h"
#include "library_state.hpp"
#include "platform_state.hpp"
#include "program_api.hpp"
#include "test_files.hpp"

namespace {

using gsensor_test::tempPath;

// Any leftover at the path is unlinked first, so a file or FIFO from an earlier run cannot pass
// its mode or type on to the new file. Returns the path for the caller to hand on.
std::string scratchFile(const std::string &name, const std::string &text, mode_t mode = 0600) {
    std::string path = tempPath(name);
    ::unlink(path.c_str());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set and before the caller has the file read. Binary mode keeps zero bytes and
    // "\r\n" as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // A stream creates its file with a mode that depends on the umask. The password cases need
    // exactly 0600 or 0640, so the mode is set explicitly.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null `value` unsets the variable, while "" sets it to an empty string; the tests use both.
    // The old value is copied into `old_` before the change, because the pointer from getenv may
    // not outlast setenv.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // `had_` tells a variable that was unset from one that was set but empty, so each goes back to
    // its own former state. Nested scopes for the same name unwind in reverse order.
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Held as a pointer, not copied: the name must outlive the object, as the string literals here
    // do. The value needs no such care, since setenv copies it.
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// Copies each message, so that the result stays usable after a later load. The index just past the
// last message must give null.
std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (size_t i = 0; i < gsensor_vplatform_message_count(); ++i)
        out.emplace_back(gsensor_vplatform_message(i));
    EXPECT_EQ(gsensor_vplatform_message(out.size()), nullptr);
    return out;
}

// `len` comes back in bytes, so it is divided by the entry size. A failed call counts as 0, which
// matches none of the counts expected after a successful load.
uint16_t activeSensorCount() {
    uint32_t len = 0;
    static ActiveSensorEntry table[GSENSOR_MAX_ACTIVE_SENSORS];
    if (GetActiveSensors(&len, sizeof table, nullptr, reinterpret_cast<uint8_t *>(table)) != 0)
        return 0;
    return static_cast<uint16_t>(len / sizeof(ActiveSensorEntry));
}

class ProgramApi : public gsensor_test::LibraryTest {};

TEST_F(ProgramApi, EachLoadServesItsServerOrSaysWhyNot) {
    const std::string two = scratchFile("two.profile",
                                        "full T1 number=1 type=1 event=1 reading=40\n"
                                        "full T2 number=2 type=1 event=1 reading=41\n");
    const std::string twice = scratchFile("twice.profile", "full A id=4\nfull B id=4\n");
    // The length is given because the bytes contain zeros: built from the literal alone, the
    // string would end after its first byte. The five bytes are a record header that announces an
    // empty body.
    const std::string dump = scratchFile("one.sdr", std::string("\x01\x00\x51\x01\x00", 5));
    ScopedEnv profile("GSENSOR_PROFILE", two.c_str());
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas cannot capture; the path reaches them as an
        // argument.
        int (*load)(const std::string &);
        std::string path;
        int status;
        std::string error;  // part of gsensor_vplatform_last_error()
        // Compared for successful loads only; the 0 in the failing rows is not looked at.
        uint16_t sensors;   // active sensors after a load that worked
    };
    // An empty path and a null one differ: "" is refused as an argument although GSENSOR_PROFILE
    // is set, while null falls back to that variable and so finds the two sensors of two.profile.
    const Case cases[] = {
        {"built-in", [](const std::string &) { return gsensor_vplatform_load_builtin(); }, "",
         GSENSOR_VPLATFORM_OK, "", 119},
        {"profile", [](const std::string &p) { return gsensor_vplatform_load_profile(p.c_str()); },
         two, GSENSOR_VPLATFORM_OK, "", 2},
        {"GSENSOR_PROFILE",
         [](const std::string &) { return gsensor_vplatform_load_profile(nullptr); }, "",
         GSENSOR_VPLATFORM_OK, "", 2},
        {"empty path",
         [](const std::string &p) { return gsensor_vplatform_load_profile(p.c_str()); }, "",
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "empty profile path", 0},
        {"missing profile",
         [](const std::string &p) { return gsensor_vplatform_load_profile(p.c_str()); },
         tempPath("missing.profile"), GSENSOR_VPLATFORM_ERR_NO_INPUT, "cannot read profile", 0},
        {"directory",
         [](const std::string &p) { return gsensor_vplatform_load_profile(p.c_str()); },
         testing::TempDir(), GSENSOR_VPLATFORM_ERR_NO_INPUT, "is a directory", 0},
        {"record ID twice",
         [](const std::string &p) { return gsensor_vplatform_load_profile(p.c_str()); }, twice,
         GSENSOR_VPLATFORM_ERR_BAD_INPUT, "profile line 2: record ID 0x0004 is already used", 0},
        {"malformed dump",
         [](const std::string &p) { return gsensor_vplatform_load_sdr_dump(p.c_str()); }, dump,
         GSENSOR_VPLATFORM_ERR_BAD_INPUT, "record 0x0001 is a full sensor record of 5 bytes", 0},
        {"no dump", [](const std::string &) { return gsensor_vplatform_load_sdr_dump(nullptr); },
         "", GSENSOR_VPLATFORM_ERR_ARGUMENT, "no SDR dump path given", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gsensor_test::resetLibraryState();
        vplatform::reset();
        // A marker server with a single record. A failed load must leave it in place, and a
        // successful one is told from it by its sensor count, 119 or 2.
        vplatform::VirtualServer before;
        before.fullSensor("BEFORE").number(9).type(1).readingType(1);
        vplatform::install(std::move(before));
        EXPECT_EQ(c.load(c.path), c.status);
        const std::string error = gsensor_vplatform_last_error();
        if (c.status == GSENSOR_VPLATFORM_OK) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(activeSensorCount(), c.sensors);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // The server in place stays.
            EXPECT_NE(vplatform::server().find("BEFORE"), nullptr);
        }
    }
    {
        // Hides the outer setting for this block only; its destructor puts the path of two.profile
        // back.
        ScopedEnv unset("GSENSOR_PROFILE", nullptr);
        EXPECT_EQ(gsensor_vplatform_load_profile(nullptr), GSENSOR_VPLATFORM_ERR_ARGUMENT);
        EXPECT_STREQ(gsensor_vplatform_last_error(), "no profile: GSENSOR_PROFILE is not set");
    }
}

// What the library will not take whole is told as messages, until the next load.
TEST_F(ProgramApi, WarningsOfTheLoadedServerAreMessages) {
    std::string dump;
    // Each record is five bytes with the ID low byte first: ID 600 is 0x0258, stored as 0x58 0x02.
    // The braces build the string from single characters, so zero bytes are kept. Of the 600
    // records 511 fit, which leaves the 89 in the message.
    for (int id = 1; id <= 600; ++id)
        dump += std::string{static_cast<char>(id & 0xFF), static_cast<char>(id >> 8), 0x51,
                            static_cast<char>(0xC0), 0x00};
    const std::string path = scratchFile("600.sdr", dump);
    ASSERT_EQ(gsensor_vplatform_load_sdr_dump(path.c_str()), GSENSOR_VPLATFORM_OK);
    const std::vector<std::string> got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("600 records: the SDR cache keeps 511, so the 89 records"),
              std::string::npos);
    EXPECT_EQ(vplatform::server().records().size(), 511u);
    ASSERT_EQ(gsensor_vplatform_load_builtin(), GSENSOR_VPLATFORM_OK);
    EXPECT_TRUE(messages().empty());
}

// The server of a program that loads none: GSENSOR_PROFILE's, else the built-in one.
TEST_F(ProgramApi, StartServerFollowsTheEnvironment) {
    const std::string two = scratchFile("start.profile", "full ONLY number=1 type=1 event=1\n");
    {
        ScopedEnv profile("GSENSOR_PROFILE", two.c_str());
        const vplatform::VirtualServer s = vplatform::detail::loadStartServer();
        ASSERT_EQ(s.records().size(), 1u);
        EXPECT_EQ(s.records()[0].name(), "ONLY");
    }
    {
        // An empty value counts as no profile at all and gives the built-in server, not an error.
        ScopedEnv profile("GSENSOR_PROFILE", "");
        EXPECT_NE(vplatform::detail::loadStartServer().find("SEL_FULLNESS"), nullptr);
    }
    {
        // The temporary path string is gone after this statement; that is harmless, as the
        // environment holds its own copy of the value.
        ScopedEnv profile("GSENSOR_PROFILE", tempPath("absent.profile").c_str());
        testing::internal::CaptureStderr();
        // A profile that is named but cannot be read gives an empty server rather than the
        // built-in one. The reason goes both to stderr and into the notices.
        EXPECT_TRUE(vplatform::detail::loadStartServer().records().empty());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("libgsensor-vplatform: GSENSOR_PROFILE=" + tempPath("absent.profile") +
                            ": cannot read profile"),
                  std::string::npos)
            << said;
        ASSERT_EQ(vplatform::notices().size(), 1u);
        EXPECT_NE(vplatform::notices()[0].find("serving an empty server"), std::string::npos);
    }
}

// Options refused before any byte is sent, whatever the build.
TEST_F(ProgramApi, LanOptionsAreCheckedBeforeConnecting) {
    struct Case {
        const char *name;
        // Changes one field of options that are otherwise filled in, so the status and error
        // belong to that field.
        void (*set)(gsensor_vplatform_lan_options &);
        int status;
        const char *error;
    };
    // The values sit just outside their limits where there is one: cipher suite 18 against 17, a
    // user name of 17 bytes against 16. Cipher suite 0 lies within the range of IDs and is still
    // refused, with a message of its own.
    const Case cases[] = {
        {"no host", [](gsensor_vplatform_lan_options &o) { o.host = nullptr; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "no BMC host given"},
        {"host with a port", [](gsensor_vplatform_lan_options &o) { o.host = "bmc:623"; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "the port apart"},
        {"port", [](gsensor_vplatform_lan_options &o) { o.port = 70000; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "the port takes 1 to 65535"},
        {"privilege", [](gsensor_vplatform_lan_options &o) { o.privilege = 5; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "the privilege is"},
        {"cipher suite", [](gsensor_vplatform_lan_options &o) { o.cipher_suite = 18; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "the cipher suite ID takes 0 to 17"},
        {"cipher suite 0", [](gsensor_vplatform_lan_options &o) { o.cipher_suite = 0; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "unauthenticated and in the clear"},
        {"user", [](gsensor_vplatform_lan_options &o) { o.user = "seventeen-letters"; },
         GSENSOR_VPLATFORM_ERR_CREDENTIALS, "longer than the 16 bytes"},
        {"unfilled options", [](gsensor_vplatform_lan_options &o) { o.struct_size = 0; },
         GSENSOR_VPLATFORM_ERR_ARGUMENT, "gsensor_vplatform_lan_options_init"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gsensor_vplatform_lan_options o;
        gsensor_vplatform_lan_options_init(&o);
        o.host = "127.0.0.1";
        // Runs after the defaults and the host are set, so that a case can overwrite either, even
        // the size field that the init call fills.
        c.set(o);
        EXPECT_EQ(gsensor_vplatform_connect_lan(&o), c.status);
        EXPECT_NE(std::string(gsensor_vplatform_last_error()).find(c.error), std::string::npos)
            << gsensor_vplatform_last_error();
    }
    EXPECT_EQ(gsensor_vplatform_connect_lan(nullptr), GSENSOR_VPLATFORM_ERR_ARGUMENT);
#ifndef VPLATFORM_HAVE_FREEIPMI
    // Options that pass the checks get as far as the missing LAN support and end as unsupported.
    // The bad ones above keep their own status in either build.
    gsensor_vplatform_lan_options o;
    gsensor_vplatform_lan_options_init(&o);
    o.host = "127.0.0.1";
    EXPECT_EQ(gsensor_vplatform_connect_lan(&o), GSENSOR_VPLATFORM_ERR_UNSUPPORTED);
#endif
}

// The password comes from a private file or from the environment, and never
// blocks on what is no file.
TEST_F(ProgramApi, PasswordComesFromAPrivateFileOrTheEnvironment) {
    // The password ends before the "\r\n", and the second line is ignored.
    const std::string good = scratchFile("good.pw", "secret\r\nsecond line\n");
    const std::string open = scratchFile("open.pw", "secret\n", 0640);
    const std::string empty = scratchFile("empty.pw", "\n");
    // One byte over the limit of 20; the next file holds exactly 20 and has no line end, which is
    // accepted too.
    const std::string longer = scratchFile("long.pw", "twenty-one-characters\n");
    const std::string twenty = scratchFile("twenty.pw", "twenty-characters-ok");
    const std::string fifo = tempPath("fifo.pw");
    ::unlink(fifo.c_str());
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test. Its mode is 0600, so the refusal must come from the file type and not from the
    // permissions.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv variable("TEST_GSENSOR_PASSWORD", "from-env");
    ScopedEnv unset("TEST_GSENSOR_NO_PASSWORD", nullptr);
    struct Case {
        std::string file;  // "" for none
        const char *variable;
        int status;
        std::string password;  // or a part of the error
    };
    const Case cases[] = {
        {good, nullptr, GSENSOR_VPLATFORM_OK, "secret"},
        {twenty, nullptr, GSENSOR_VPLATFORM_OK, "twenty-characters-ok"},
        {"", "TEST_GSENSOR_PASSWORD", GSENSOR_VPLATFORM_OK, "from-env"},
        {"", "TEST_GSENSOR_NO_PASSWORD", GSENSOR_VPLATFORM_ERR_CREDENTIALS,
         "no password: TEST_GSENSOR_NO_PASSWORD is not set"},
        {open, nullptr, GSENSOR_VPLATFORM_ERR_CREDENTIALS,
         "password file " + open + ": may be read or changed by others (mode 0640)"},
        {fifo, nullptr, GSENSOR_VPLATFORM_ERR_CREDENTIALS, "a FIFO, not a regular file"},
        {tempPath("none.pw"), nullptr, GSENSOR_VPLATFORM_ERR_NO_INPUT, "no such file"},
        {empty, nullptr, GSENSOR_VPLATFORM_ERR_CREDENTIALS, "the password is empty"},
        {longer, nullptr, GSENSOR_VPLATFORM_ERR_CREDENTIALS, "longer than the 20 bytes"},
    };
    for (const Case &c : cases) {
        // The null check is needed because a null pointer cannot be appended to a std::string.
        SCOPED_TRACE(c.file + " " + (c.variable != nullptr ? c.variable : ""));
        gsensor_vplatform_lan_options o;
        gsensor_vplatform_lan_options_init(&o);
        // Points into `c.file`, which lives as long as `cases` and so outlasts the call.
        o.password_file = c.file.empty() ? nullptr : c.file.c_str();
        o.password_env = c.variable;
        // Filled beforehand, so a successful call must replace the old text rather than add to it
        // or leave it.
        std::string password = "stale";
        EXPECT_EQ(vplatform::detail::lanPassword(o, &password), c.status);
        if (c.status == GSENSOR_VPLATFORM_OK) {
            EXPECT_EQ(password, c.password);
        } else {
            EXPECT_NE(std::string(gsensor_vplatform_last_error()).find(c.password),
                      std::string::npos)
                << gsensor_vplatform_last_error();
            // The file with mode 0640 holds the same password as the good one, so a refused file
            // whose content was still handed out would show here.
            EXPECT_NE(password, "secret");
        }
    }
    EXPECT_STREQ(std::getenv("TEST_GSENSOR_PASSWORD"), "from-env");  // left as it was
}

// The text before the colon varies, so the answer must rest on the reason after it. A session
// timeout is a failure too, but says nothing about the credentials.
TEST(ProgramApiText, BmcRefusalsOfTheCredentialsAreTold) {
    EXPECT_TRUE(vplatform::detail::refusedCredentials("cannot open ...: password invalid"));
    EXPECT_TRUE(vplatform::detail::refusedCredentials("x: username invalid"));
    EXPECT_TRUE(vplatform::detail::refusedCredentials("x: privilege level insufficient"));
    EXPECT_FALSE(vplatform::detail::refusedCredentials("x: session timeout"));
    EXPECT_STREQ(gsensor_vplatform_status_text(GSENSOR_VPLATFORM_ERR_UNREACHABLE),
                 "BMC unreachable");
    // A status outside the known ones still gets a printable text, not null.
    EXPECT_STREQ(gsensor_vplatform_status_text(99), "unknown status");
}

}  // namespace
