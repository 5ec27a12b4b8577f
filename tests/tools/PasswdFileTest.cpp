/*
 * Tests the password-file helpers: which user names and texts may be written, finding a user's
 * record and reporting lines that can hold none, making the temporary file, resolving links to the
 * file to edit, installing the new file with the old one kept as a backup, and locking. Record
 * tests work on strings; the file tests each get a fresh temporary directory. The fixture seeds
 * "pw" and "pw.tmp" with different contents so the install and lock tests can tell from contents
 * and inodes which file ended up where.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "PasswdFile.h"
#include "TestUtil.h"

namespace {

// lstat, so a link's own inode is reported rather than its target's; 0 when the name is missing.
ino_t inode_of(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// lstat, so a dangling link still counts as existing.
bool exists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

// A directory holding a password file "pw" with the old contents and its
// temporary file "pw.tmp" with the new ones.
class PasswdFileInstall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        pw_ = dir_.join("pw");
        tmp_ = dir_.join("pw.tmp");
        bak_ = dir_.join("pw.bak");
        write_file(pw_, "ann:old:\n", 0640);
        write_file(tmp_, "ann:new:\n", 0640);
    }
    // A member, so the directory is made before SetUp runs; SetUp only checks that it was.
    TempDir dir_{"vexa-pwfile"};
    std::string pw_, tmp_, bak_;
};

}  // namespace

// A 255-character name passes and 256 fails; an inner blank passes, but leading or trailing
// blanks, ':', CR, LF and the empty name fail. A null text counts as acceptable, a null name does
// not.
TEST(PasswdFile, TakesOnlyNamesThatTheServerReadsBackAsThemselves) {
    struct Case { std::string name; bool ok; };
    const Case users[] = {{"ann", true},        {"seventeen-chars-x", true}, {std::string(255, 'u'), true},
                          {"Ann Smith", true},  {std::string(256, 'u'), false}, {"a:b", false},
                          {"x\nroot", false},   {"x\rroot", false},      {" ann", false},
                          {"ann\t", false},     {"", false}};
    for (const auto& c : users) EXPECT_EQ(pw_user_name_ok(c.name.c_str()), c.ok ? YES : NO) << c.name;
    EXPECT_EQ(pw_user_name_ok(nullptr), NO);
    const Case texts[] = {{"Ann Smith: room 4", true}, {"a\nroot:x:", false}, {"a\rb", false},
                          {"", true}};
    for (const auto& c : texts) EXPECT_EQ(pw_text_ok(c.name.c_str()), c.ok ? YES : NO) << c.name;
    EXPECT_EQ(pw_text_ok(nullptr), YES);
}

TEST(PasswdFile, FindsTheRecordTheServerTakesAndTellsLinesItCannotUse) {
    struct Case {
        const char* why;
        std::string data;
        std::string record;  // the user's record with its line end, as it stands in the data
        std::string told;    // "line:why;" for each line that holds no record that can match
    };
    // Appended so the wanted record is not the last line and its line end must be found.
    const std::string tail = "bob:h:\n";
    const Case cases[] = {
        {"plain", "ann:h:Ann\n" + tail, "ann:h:Ann\n", ""},
        {"blanks around the name", "cy:h:\n \tann \t:h:Ann\n" + tail, " \tann \t:h:Ann\n", ""},
        {"a CR ends a line", "cy:h:\rann:h:Ann\r\n" + tail, "ann:h:Ann\r\n", ""},
        {"the last line, without its end", "cy:h:\nann:h", "ann:h", ""},
        {"the first of two", "ann:h:1\nann:h:2\n", "ann:h:1\n", ""},
        {"a line without ':' is no record of ann", "ann\nann:h:2\n", "ann:h:2\n", "1:no ':' after the user name;"},
        {"the name is read whole", "anne:h:\nan:h:\n", "", ""},
        {"no record", "# staff\n\n  \n:h:\n" + std::string(300, 'u') + ":h:\ndee:" + std::string(400, 'h') + "\nlast",
         "",
         "1:no ':' after the user name;4:no user name before the ':';5:a user name longer than 255 characters;"
         "6:an encrypted password longer than 383 characters;7:no ':' after the user name;"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        PwRecordPlace place;
        std::string told;
        // The call succeeds even when no record is found; only the reported lines and place.found
        // differ.
        ASSERT_TRUE(pw_find_record(c.data, "ann", &place, [&told](long line, const char* why) {
            told += std::to_string(line) + ":" + why + ";";
        })) << c.why;
        EXPECT_EQ(place.found, !c.record.empty()) << c.why;
        if (place.found) {
            // end includes the line end and text_end stops before the first CR or LF, e.g.
            // "ann:h:Ann\r\n" ends its text before "\r\n".
            EXPECT_EQ(c.data.substr(place.start, place.end - place.start), c.record) << c.why;
            EXPECT_EQ(c.data.substr(place.start, place.text_end - place.start),
                      c.record.substr(0, c.record.find_first_of("\r\n"))) << c.why;
        }
        EXPECT_EQ(told, c.told) << c.why;
    }
}

TEST(PasswdFile, TakesTheTextAfterThePasswordFieldFromTheRecordReader) {
    // What -passwd keeps of a record: its bytes after the ':' that ends the
    // password field as the server's reader reads it, up to the line end.
    struct Case { std::string data; const char* rest; };
    // Blanks after the second ':' are kept, as in "\t Ann "; a CR ends the record, so
    // "ann:h\rbob..." has no text after its password field.
    const Case cases[] = {
        {"ann:h:Ann Smith\n", "Ann Smith"},
        {"ann:h:Ann:room 4\n", "Ann:room 4"},
        {" ann \t: h :\t Ann \r\n", "\t Ann "},
        {"ann::Ann\n", "Ann"},
        {"ann:h:\n", ""},
        {"ann:h\n", ""},
        {"ann:h", ""},
        {"ann:h\rbob:x:Bob\n", ""},
        {"ann:" + std::string(400, 'h') + ":Ann\n", "Ann"},
        {"cy:h:Cy\nann:h:Ann", "Ann"},
    };
    for (const auto& c : cases) {
        PwRecordPlace place;
        ASSERT_TRUE(pw_find_record(c.data, "ann", &place)) << c.data;
        ASSERT_TRUE(place.found) << c.data;
        // rest never passes text_end, even when nothing follows the password field.
        ASSERT_LE(place.rest, place.text_end) << c.data;
        EXPECT_EQ(c.data.substr(place.rest, place.text_end - place.rest), c.rest) << c.data;
    }
}

TEST(PasswdFile, MakesANewTemporaryFileWithoutFollowingAnOldOne) {
    TempDir dir("vexa-pwtmp");
    ASSERT_TRUE(dir.made());
    const std::string victim = dir.join("victim"), tmp = dir.join("pw.tmp");
    write_file(victim, "keep me\n", 0644);
    ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
    // Mask 022 would turn 0606 into 0604 if it applied, so getting 0606 shows the mode is set
    // exactly.
    const mode_t mask = umask(022);
    FILE* fp = pw_create_temp(tmp.c_str(), 0606);
    ASSERT_NE(fp, nullptr);
    fputs("new\n", fp);
    EXPECT_EQ(fclose(fp), 0);
    // umask returns the mask in force, so 022 shows the call left the mask as it found it.
    EXPECT_EQ(umask(mask), 022) << "the mask is put back";
    // The link at the temporary name was not followed: its target is unchanged and the name is now
    // a regular file.
    EXPECT_EQ(read_file(victim), "keep me\n");
    struct stat st;
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0606u) << "exactly the password file's bits";
    EXPECT_EQ(read_file(tmp), "new\n");

    // An old temporary name that cannot be removed is no temporary file.
    const std::string busy = dir.join("busy.tmp");
    // A non-empty directory cannot be removed, so no temporary file is made and the result is
    // null.
    ASSERT_EQ(mkdir(busy.c_str(), 0755), 0);
    write_file(busy + "/x", "");
    EXPECT_EQ(pw_create_temp(busy.c_str(), 0600), nullptr);
}

TEST(PasswdFile, EditsTheFileThatALinkLeadsTo) {
    TempDir dir("vexa-pwlink");
    ASSERT_TRUE(dir.made());
    ASSERT_EQ(mkdir(dir.join("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.join("other").c_str(), 0755), 0);
    write_file(dir.join("real/pw"), "");
    struct Link { const char* name; std::string to; };
    const Link links[] = {{"other/pw", "../real/pw"},        // from the link's own directory
                          {"chain", dir.join("other/pw")},   // a link to a link
                          {"dangling", "real/nowhere"},      // the missing file is named
                          {"loop1", "loop2"}, {"loop2", "loop1"}};
    for (const Link& l : links) ASSERT_EQ(symlink(l.to.c_str(), dir.join(l.name).c_str()), 0) << l.name;
    struct Case { std::string name; std::string want; };
    // Relative link targets are joined to the link's directory without folding "..", so other/pw
    // gives other/../real/pw; a dangling link gives its missing target, a missing name gives
    // itself, and a loop gives "" with ELOOP.
    const Case cases[] = {
        {dir.join("real/pw"), dir.join("real/pw")},
        {dir.join("other/pw"), dir.join("other/../real/pw")},
        {dir.join("chain"), dir.join("other/../real/pw")},
        {dir.join("dangling"), dir.join("real/nowhere")},
        {dir.join("missing"), dir.join("missing")},
        {dir.join("loop1"), ""},
    };
    for (const Case& c : cases) {
        // Cleared so an ELOOP seen afterwards can only come from this call.
        errno = 0;
        EXPECT_EQ(pw_edited_file(c.name.c_str()), c.want) << c.name;
        if (c.want.empty()) {
            EXPECT_EQ(errno, ELOOP);
        }
    }
}

// The backup takes the old inode (a link, not a copy) and pw takes the temporary file's inode (a
// rename), replacing the stale backup.
TEST_F(PasswdFileInstall, KeepsTheOldFileAsALinkAndRenamesTheNewOneOverIt) {
    write_file(bak_, "stale backup\n");
    const ino_t old = inode_of(pw_);
    const ino_t fresh = inode_of(tmp_);
    ASSERT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), bak_.c_str(), 0640), PW_INSTALLED);
    EXPECT_EQ(read_file(pw_), "ann:new:\n");
    EXPECT_EQ(read_file(bak_), "ann:old:\n");
    EXPECT_EQ(inode_of(bak_), old) << "the backup is the old file itself";
    EXPECT_EQ(inode_of(pw_), fresh);
    EXPECT_FALSE(exists(tmp_));
}

// pw keeps its old contents after each failure, and the temporary file survives a backup that
// cannot be removed.
TEST_F(PasswdFileInstall, EveryFailedStepLeavesThePasswordFileAsItWas) {
    // The backup name is a directory that cannot be removed.
    ASSERT_EQ(mkdir(bak_.c_str(), 0755), 0);
    write_file(bak_ + "/x", "");
    EXPECT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), bak_.c_str(), 0640), PW_BACKUP_NOT_REMOVED);
    EXPECT_EQ(read_file(pw_), "ann:old:\n");
    EXPECT_TRUE(exists(tmp_));

    // Neither a link nor a copy can be made where the backup should go.
    const std::string nowhere = dir_.join("missing/pw.bak");
    EXPECT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), nowhere.c_str(), 0640), PW_BACKUP_NOT_MADE);
    EXPECT_EQ(read_file(pw_), "ann:old:\n");

    // The new file cannot be renamed into place.
    const std::string other_bak = dir_.join("other.bak");
    const std::string gone = dir_.join("gone.tmp");
    // other.bak holds the old contents even though the rename failed, so the backup is made before
    // the rename.
    EXPECT_EQ(pw_install(pw_.c_str(), gone.c_str(), other_bak.c_str(), 0640), PW_NOT_REPLACED);
    EXPECT_EQ(read_file(pw_), "ann:old:\n");
    EXPECT_EQ(read_file(other_bak), "ann:old:\n");
}

// The state letter of a process ('S' sleeping, ...), '?' when it is gone.
char process_state(pid_t pid) {
    // The state letter follows the last ") ", because the command name in parentheses may itself
    // hold ") "; '?' when none is found.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(") ");
    return paren == std::string::npos ? '?' : stat[paren + 2];
}

TEST_F(PasswdFileInstall, AWaitingRunLocksTheFileThatReplacedTheOneItWaitedFor) {
    const int held = pw_lock_file(pw_.c_str());
    ASSERT_GE(held, 0);
    // A new open gives a separate open file description, so flock conflicts with held even within
    // this process; non-blocking, so it reports instead of waiting.
    auto try_lock = [&]() {
        int fd = open(pw_.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return got;
    };
    EXPECT_FALSE(try_lock());

    // A second run waits for the lock; the first replaces the file and ends.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        // The forked descriptor shares held's lock; kept open, the parent's close would not free
        // the lock and the child would wait forever.
        close(held);  // the first run's lock is not this one's
        close(report[0]);
        const int fd = pw_lock_file(pw_.c_str());
        struct stat st {};
        const bool ok = fd >= 0 && fstat(fd, &st) == 0;
        // The locked file's inode goes back through the pipe, 0 when locking or fstat failed.
        const ino_t locked = ok ? st.st_ino : 0;
        _exit(write(report[1], &locked, sizeof locked) == sizeof locked ? 0 : 1);
    }
    close(report[1]);
    // Waits up to 200 × 10 ms = 2 s for the child to sleep in its lock wait.
    for (int tries = 0; tries < 200 && process_state(waiter) != 'S'; tries++) usleep(10000);
    EXPECT_EQ(process_state(waiter), 'S') << "the second run waits";
    // The file is replaced while the child waits; closing held then lets the child lock, and it
    // must report the new file's inode.
    ASSERT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), bak_.c_str(), 0640), PW_INSTALLED);
    const ino_t replaced = inode_of(pw_);
    close(held);

    ino_t locked = 0;
    EXPECT_EQ(read(report[0], &locked, sizeof locked), static_cast<ssize_t>(sizeof locked));
    close(report[0]);
    int status = -1;
    EXPECT_EQ(waitpid(waiter, &status, 0), waiter);
    // Status 0 means the child wrote its whole report.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(locked, replaced) << "the new file is locked, not the one replaced";

    // A file that cannot be opened is no lock.
    EXPECT_EQ(pw_lock_file(dir_.join("missing").c_str()), -1);
}
